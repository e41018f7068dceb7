#pragma once
// PASSTHRU_MSG as the driver fills and checks it.

#include <cstdint>
#include <optional>
#include <span>

#include "j2534/passthru.hpp"

namespace vornek::j2534 {

// Copies the bytes into Data and sets DataSize; touches no other field. False (nothing
// written) when they do not fit in Data.
bool fill_passthru_msg(PASSTHRU_MSG& msg, std::span<const std::uint8_t> bytes);

// Whether a channel can be connected with this ProtocolID.
bool is_supported_protocol(unsigned long protocol_id);

// The DataSize range PassThruWriteMsgs accepts on a channel of this protocol.
struct DataSizeRange {
    unsigned long min;
    unsigned long max;
};
std::optional<DataSizeRange> write_data_range(unsigned long protocol_id);

// RxStatus of a received message: CAN_29BIT_ID when the unit flagged a 29-bit identifier,
// or, on CAN and ISO15765 channels, when the channel asked for 29-bit identifiers only or
// the identifier in the first four bytes needs more than 11 bits.
unsigned long rx_status(const PASSTHRU_MSG& msg, bool extended_id, std::uint32_t protocol_id,
                        std::uint32_t channel_flags);

}  // namespace vornek::j2534
