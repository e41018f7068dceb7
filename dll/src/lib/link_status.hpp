#pragma once
// Turning a failed unit request into a J2534 status, and the one-command helpers of the
// channel functions.

#include <cstdint>
#include <span>
#include <vector>

#include "device/link_error.hpp"
#include "lib/pt_result.hpp"

namespace vornek::lib {

// The status for the failure; sets the last-error text.
std::uint32_t link_error_status(const LinkError& error);

// One request on the channel's device channel under its device lock; gives the reply body.
PtResult<std::vector<std::uint8_t>> channel_request(std::uint32_t channel_id, std::uint8_t cmd,
                                                    std::span<const std::uint8_t> payload,
                                                    std::uint32_t timeout_ms);

// channel_request with 1000 ms, reply body dropped: STATUS_NOERROR or the failure code.
std::uint32_t channel_command(std::uint32_t channel_id, std::uint8_t cmd,
                              std::span<const std::uint8_t> payload);

}  // namespace vornek::lib
