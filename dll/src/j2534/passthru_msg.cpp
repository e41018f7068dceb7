/*
 * Copies message bytes into the host's structure, gives the size limits for writes and works out
 * the identifier flag of received messages. rx_status reads Data and DataSize, so
 * fill_passthru_msg has to run first.
 */
#include "j2534/passthru_msg.hpp"

#include <cstring>

namespace vornek::j2534 {

bool fill_passthru_msg(PASSTHRU_MSG& msg, std::span<const std::uint8_t> bytes) {
    if (bytes.size() > PASSTHRU_DATA_SIZE) return false;
    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!bytes.empty()) std::memcpy(msg.Data, bytes.data(), bytes.size());
    msg.DataSize = static_cast<unsigned long>(bytes.size());
    return true;
}

bool is_supported_protocol(unsigned long protocol_id) {
    return protocol_id == ISO9141 || protocol_id == ISO14230 || protocol_id == CAN ||
           protocol_id == ISO15765 || protocol_id == TP2_0;
}

std::optional<DataSizeRange> write_data_range(unsigned long protocol_id) {
    switch (protocol_id) {
        case ISO9141:
        case ISO14230:
            return DataSizeRange{0, PASSTHRU_DATA_SIZE};
        case CAN:
            // Four identifier bytes plus up to 8 data bytes; the 4099 below is 4 + 4095 in the
            // same way.
            return DataSizeRange{4, 12};
        case ISO15765:
        case TP2_0:
            return DataSizeRange{4, 4099};
        default:
            return std::nullopt;
    }
}

unsigned long rx_status(const PASSTHRU_MSG& msg, bool extended_id, std::uint32_t protocol_id,
                        std::uint32_t channel_flags) {
    if (extended_id) return CAN_29BIT_ID;
    if (protocol_id != CAN && protocol_id != ISO15765) return 0;
    if ((channel_flags & CAN_29BIT_ID) != 0 && (channel_flags & CAN_ID_BOTH) == 0)
        return CAN_29BIT_ID;
    if (msg.DataSize >= 4) {
        // Most significant byte first: 00 00 07 E8 is 0x7E8 and gives 0, while 18 DA F1 10 is
        // flagged. A 29-bit identifier below 0x800 is recognised only by the checks above.
        const std::uint32_t id = (std::uint32_t{msg.Data[0]} << 24) |
                                 (std::uint32_t{msg.Data[1]} << 16) |
                                 (std::uint32_t{msg.Data[2]} << 8) | msg.Data[3];
        if (id >= 0x800) return CAN_29BIT_ID;
    }
    return 0;
}

}  // namespace vornek::j2534
