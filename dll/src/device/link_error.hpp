#pragma once
// Outcomes of one request on a Device.

#include <cstdint>
#include <string>
#include <vector>

#include "common/expected.hpp"

namespace vornek {

struct Reply {
    std::uint16_t seq = 0;
    std::vector<std::uint8_t> body;  // reply payload after its 4-byte status header
};

struct LinkError {
    // The enumerator Status names a device status reply; it is no relation of vornek::Status.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
    enum class Kind : std::uint8_t { Timeout, Status, Closed, Failed };
#pragma GCC diagnostic pop

    Kind kind = Kind::Timeout;
    std::uint8_t status = 0;  // with Status
    std::string text;         // with Failed

    static LinkError timeout() { return {Kind::Timeout, 0, {}}; }
    static LinkError device_status(std::uint8_t s) { return {Kind::Status, s, {}}; }
    static LinkError closed() { return {Kind::Closed, 0, {}}; }
    static LinkError failed(std::string t) { return {Kind::Failed, 0, std::move(t)}; }

    bool operator==(const LinkError&) const = default;
};

// A value or a LinkError.
template <class T>
using LinkResult = Expected<T, LinkError>;

}  // namespace vornek
