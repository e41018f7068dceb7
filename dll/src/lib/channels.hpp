#pragma once
// Channels and message transfer behind PassThruConnect, PassThruDisconnect,
// PassThruReadMsgs and PassThruWriteMsgs. Host types in, a J2534 status out; the
// last-error text is set on every failure.

#include <cstdint>
#include <string>

#include "j2534/passthru.hpp"

namespace vornek {
class Device;
}

namespace vornek::lib {

unsigned long connect_channel(std::uint32_t device_id, unsigned long protocol_id,
                              unsigned long flags, unsigned long baud_rate,
                              unsigned long* channel_id);
unsigned long disconnect_channel(std::uint32_t channel_id);
unsigned long read_msgs(std::uint32_t channel_id, PASSTHRU_MSG* msgs, unsigned long* num_msgs,
                        unsigned long timeout_ms);
unsigned long write_msgs(std::uint32_t channel_id, const PASSTHRU_MSG* msgs,
                         unsigned long* num_msgs, unsigned long timeout_ms);

// " - {fault text}" while the channel's latest bus fault is newer than its latest message;
// otherwise empty. The caller holds the device lock.
std::string bus_fault_suffix(const Device& device, std::uint8_t device_channel);

// A host time-out in milliseconds, capped at 32 bits.
std::uint32_t host_ms(unsigned long ms);

}  // namespace vornek::lib
