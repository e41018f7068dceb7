#pragma once
// One open link to a unit: transport, frame decoder, request/reply pairing and the
// per-channel records that event frames fill in.
//
// Not thread-safe: the holder uses it from one thread at a time. Only `closed` is
// shared; another thread may set it to end a call in flight within about 50 ms.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "device/events.hpp"
#include "device/link_error.hpp"
#include "device/transport.hpp"
#include "protocol/frame_decoder.hpp"

namespace vornek {

struct DeviceEntry;

class Device {
public:
    using Clock = std::chrono::steady_clock;

    explicit Device(std::unique_ptr<Transport> transport);

    void set_target(std::string target, bool over_wifi);
    const std::string& target() const { return target_; }
    bool over_wifi() const { return over_wifi_; }

    // One request and its reply. Event frames met on the way are filed.
    LinkResult<Reply> request(std::uint8_t channel, std::uint8_t cmd,
                              std::span<const std::uint8_t> payload, std::uint32_t timeout_ms);

    // Throws away what the link delivers for a short while, then empties the decoder.
    void drain_link(std::uint32_t slice_ms, std::uint32_t total_ms);

    // Sets the closed flag through the entry without the device lock, then takes the lock
    // and disconnects the given device channels within a 1 s budget (100 ms floor each).
    static void close(const DeviceEntry& entry, const std::vector<std::uint8_t>& channels);

    // Event side.
    void dispatch_event(Frame frame);
    bool has_pending(std::uint8_t channel) const;
    RxBatch read_messages(std::uint8_t channel, std::uint32_t timeout_ms, std::uint32_t max);
    LinkResult<std::uint8_t> wait_tx_done(std::uint8_t channel, std::uint16_t seq,
                                          Clock::time_point deadline);
    void forget_channel(std::uint8_t channel);
    std::optional<BusFault> bus_fault(std::uint8_t channel) const;
    bool bus_fault_is_current(std::uint8_t channel) const;

    const std::optional<LinkError>& link_error() const { return link_error_; }
    std::uint16_t last_seq() const { return seq_; }
    const std::shared_ptr<std::atomic<bool>>& closed_flag() const { return closed_; }
    bool is_closed() const { return closed_->load(std::memory_order_acquire); }
    const FrameDecoder& decoder() const { return decoder_; }

private:
    // Reads once; a failure becomes the lasting link error if none is kept yet.
    Result<std::span<const std::uint8_t>> read_link(std::uint32_t ms);
    // The next read's length: at most 50 ms, nothing once the deadline has passed.
    static std::optional<std::uint32_t> read_slice_ms(Clock::time_point deadline);
    // Decodes bytes; the reply numbered seq decides, every other frame is dispatched.
    std::optional<LinkResult<Reply>> take_reply(std::span<const std::uint8_t> bytes,
                                                std::uint16_t seq);
    // Decodes bytes and dispatches every frame.
    void dispatch_all(std::span<const std::uint8_t> bytes);

    std::string target_;
    FrameDecoder decoder_;
    std::optional<LinkError> link_error_;
    std::unique_ptr<Transport> transport_;
    std::map<std::uint8_t, RxQueue> rx_queues_;
    std::map<std::uint8_t, BusFault> bus_faults_;
    std::map<std::uint8_t, TxDone> tx_done_;
    std::shared_ptr<std::atomic<bool>> closed_;
    std::uint64_t event_counter_ = 0;
    std::uint16_t seq_ = 0;
    bool over_wifi_ = false;
    std::vector<Frame> frames_;             // reused between reads
    std::vector<std::uint8_t> tx_buffer_;  // reused between requests
};

// A Device behind its own lock, shared by the registry and every call in flight.
struct SharedDevice {
    explicit SharedDevice(Device d) : device(std::move(d)) {}
    std::mutex lock;  // guards device
    Device device;
};

struct DeviceEntry {
    std::shared_ptr<SharedDevice> holder;
    std::shared_ptr<std::atomic<bool>> closed;  // second handle on holder->device's flag
};

// Microseconds since the first call in the process, plus 1, cut to 32 bits.
std::uint32_t timestamp_us();

}  // namespace vornek
