#pragma once
// The process-wide map from the DeviceIDs and ChannelIDs handed to the host onto open
// devices and their device channels.
//
// Every function takes the registry lock for its own map operation only, so no caller
// ever holds it together with a device lock.

#include <cstdint>
#include <optional>

#include "device/device.hpp"
#include "lib/pt_result.hpp"

namespace vornek::lib {

struct Channel {
    std::uint32_t device_id = 0;
    std::uint32_t protocol_id = 0;
    std::uint32_t flags = 0;
    std::uint8_t device_channel = 0;
};

struct ChannelRef {
    Channel channel;
    DeviceEntry entry;
};

// Takes the device into a new shared holder; gives its DeviceID (1 for the first).
std::uint32_t register_device(Device device);

// A copy of the entry, or ERR_INVALID_DEVICE_ID with "unknown device handle".
PtResult<DeviceEntry> lookup_device(std::uint32_t device_id);

std::uint32_t create_channel(std::uint32_t device_id, std::uint32_t protocol_id,
                             std::uint32_t flags, std::uint8_t device_channel);

// The channel and its device, or ERR_INVALID_CHANNEL_ID / ERR_INVALID_DEVICE_ID with text.
PtResult<ChannelRef> lookup_channel(std::uint32_t channel_id);

// The channel's protocol_id, if it exists; sets no text.
std::optional<std::uint32_t> channel_protocol(std::uint32_t channel_id);

void remove_channel(std::uint32_t channel_id);

// Removes the device and its channels, then closes the link (disconnecting those
// channels). False when the DeviceID is unknown.
bool close_device(std::uint32_t device_id);

}  // namespace vornek::lib
