#pragma once
// Records that event frames fill in: receive queues, bus faults, transmit confirmations.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "device/link_error.hpp"
#include "protocol/frame.hpp"

namespace vornek {

inline constexpr std::size_t kRxQueueCapacity = 512;

struct RxMessage {
    Frame frame;  // payload = the message bytes as PASSTHRU_MSG.Data holds them
    std::uint32_t timestamp_us = 0;
    bool extended_id = false;
};

struct LossReason {
    enum class Kind : std::uint8_t {
        NotReadInTime,
        DeviceDropped,
        CanFifoOverrun,
        Iso15765Abandoned,
        None
    };
    Kind kind = Kind::None;
    std::uint16_t count = 0;  // DeviceDropped, CanFifoOverrun
    std::uint8_t reason = 0;  // Iso15765Abandoned
    std::uint8_t pair = 0;    // Iso15765Abandoned, counted from 0

    bool operator==(const LossReason&) const = default;
};

struct RxQueue {
    std::deque<RxMessage> messages;
    std::uint64_t last_rx_event = 0;
    LossReason loss_reason;
    bool overflowed = false;
};

struct BusFault {
    std::uint64_t event_no = 0;
    std::uint32_t timestamp_us = 0;
    std::uint8_t kind = 0;  // 1 CAN bus-off, 2 CAN error-passive, 3 TP2.0 failure
    std::uint8_t a = 0;
    std::uint8_t b = 0;
};

struct TxDone {
    std::uint16_t seq = 0;
    std::uint8_t status = 0;  // 0 transmitted, 9 no flow control, other: given up
};

struct RxBatch {
    std::vector<RxMessage> messages;
    LossReason loss_reason;
    bool overflowed = false;
    std::optional<LinkError> error;
};

// Texts for a loss (not None) and a bus fault.
std::string loss_reason_text(const LossReason& reason);
std::string bus_fault_text(const BusFault& fault);

}  // namespace vornek
