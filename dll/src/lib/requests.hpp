#pragma once
// Filters, periodic messages, ioctls, versions and the programming voltage: each turns one
// host call into at most one unit command. Host types in, a J2534 status out; the
// last-error text is set on every failure.

#include <cstdint>

#include "j2534/passthru.hpp"

namespace vornek::lib {

unsigned long start_msg_filter(std::uint32_t channel_id, unsigned long filter_type,
                               const PASSTHRU_MSG* mask, const PASSTHRU_MSG* pattern,
                               const PASSTHRU_MSG* flow_control, unsigned long* filter_id);
unsigned long stop_msg_filter(std::uint32_t channel_id, unsigned long filter_id);
unsigned long start_periodic_msg(std::uint32_t channel_id, const PASSTHRU_MSG* msg,
                                 unsigned long* msg_id, unsigned long interval_ms);
unsigned long stop_periodic_msg(std::uint32_t channel_id, unsigned long msg_id);

// PassThruIoctl; `id` is a ChannelID, or a DeviceID for READ_VBATT.
unsigned long passthru_ioctl(std::uint32_t id, unsigned long ioctl_id, void* input, void* output);

// GET_CONFIG (set false) or SET_CONFIG (set true) with the host's SCONFIG_LIST.
unsigned long sconfig_request(std::uint32_t channel_id, SCONFIG_LIST* list, bool set);

unsigned long read_version(std::uint32_t device_id, char* firmware, char* dll, char* api);
unsigned long set_programming_voltage();

}  // namespace vornek::lib
