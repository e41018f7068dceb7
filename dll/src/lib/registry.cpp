/*
 * Maps the host's DeviceIDs and ChannelIDs to open devices and their channels. A channel stores
 * its device's id rather than a pointer, so lookup_channel resolves both maps under one lock and
 * returns copies. Those copies share ownership of the device, which lets a running call finish
 * with a valid object after close_device has removed the entry. Requests to the unit are made
 * outside the registry lock.
 */
#include "lib/registry.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "j2534/passthru.hpp"
#include "lib/last_error.hpp"

namespace vornek::lib {
namespace {

struct Registry {
    std::mutex lock;  // guards everything below
    std::map<std::uint32_t, DeviceEntry> devices;
    std::map<std::uint32_t, Channel> channels;
    // Both counters are raised before use, so ids start at 1. Closing does not give an id back, so
    // a stale handle fails its lookup instead of reaching a newer device, until the 32 bits wrap.
    std::uint32_t next_device_id = 0;
    std::uint32_t next_channel_id = 0;
};

// Created on first use and never destroyed: nothing runs at unload.
Registry& registry() {
    static Registry* r = new Registry();
    return *r;
}

}  // namespace

std::uint32_t register_device(Device device) {
    auto holder = std::make_shared<SharedDevice>(std::move(device));
    // The flag is taken from the device after its move into the holder, its final place.
    DeviceEntry entry{holder, holder->device.closed_flag()};
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    const std::uint32_t id = ++r.next_device_id;
    r.devices.insert_or_assign(id, std::move(entry));
    return id;
}

PtResult<DeviceEntry> lookup_device(std::uint32_t device_id) {
    Registry& r = registry();
    {
        std::lock_guard guard(r.lock);
        const auto it = r.devices.find(device_id);
        if (it != r.devices.end()) return it->second;
    }
    set_last_error("unknown device handle");
    return PtFailure{ERR_INVALID_DEVICE_ID};
}

std::uint32_t create_channel(std::uint32_t device_id, std::uint32_t protocol_id,
                             std::uint32_t flags, std::uint8_t device_channel) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    const std::uint32_t id = ++r.next_channel_id;
    r.channels.insert_or_assign(id, Channel{device_id, protocol_id, flags, device_channel});
    return id;
}

PtResult<ChannelRef> lookup_channel(std::uint32_t channel_id) {
    Registry& r = registry();
    // Separates an unknown channel from a known one whose device is gone; the two give different
    // statuses.
    bool channel_known = false;
    {
        std::lock_guard guard(r.lock);
        const auto ch = r.channels.find(channel_id);
        if (ch != r.channels.end()) {
            channel_known = true;
            const auto dev = r.devices.find(ch->second.device_id);
            if (dev != r.devices.end()) return ChannelRef{ch->second, dev->second};
        }
    }
    if (!channel_known) {
        set_last_error("unknown channel handle");
        return PtFailure{ERR_INVALID_CHANNEL_ID};
    }
    // create_channel stores device_id without looking it up, so a channel can name a device that
    // is no longer in the map.
    set_last_error("channel outlived its device");
    return PtFailure{ERR_INVALID_DEVICE_ID};
}

std::optional<std::uint32_t> channel_protocol(std::uint32_t channel_id) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    const auto it = r.channels.find(channel_id);
    if (it == r.channels.end()) return std::nullopt;
    return it->second.protocol_id;
}

void remove_channel(std::uint32_t channel_id) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    // Drops the map entry only and sends nothing to the unit; an unknown id is ignored.
    r.channels.erase(channel_id);
}

bool close_device(std::uint32_t device_id) {
    Registry& r = registry();
    DeviceEntry entry;
    std::vector<std::uint8_t> device_channels;
    {
        // Device and channels leave the maps under one lock, so no lookup sees the device half
        // removed.
        std::lock_guard guard(r.lock);
        const auto dev = r.devices.find(device_id);
        if (dev == r.devices.end()) return false;
        entry = std::move(dev->second);
        r.devices.erase(dev);
        for (auto it = r.channels.begin(); it != r.channels.end();) {
            if (it->second.device_id == device_id) {
                device_channels.push_back(it->second.device_channel);
                // erase returns the next element; incrementing the erased iterator would be
                // undefined.
                it = r.channels.erase(it);
            } else {
                ++it;
            }
        }
    }
    // unique drops only adjacent duplicates, hence the sort. ChannelIDs may share a device
    // channel: 3, 1, 3 becomes 1, 3.
    std::sort(device_channels.begin(), device_channels.end());
    device_channels.erase(std::unique(device_channels.begin(), device_channels.end()),
                          device_channels.end());
    // Runs after the lock is released, so a slow link does not block calls on other devices.
    Device::close(entry, device_channels);
    return true;
}

}  // namespace vornek::lib
