#pragma once
// The fault boundary every exported function runs inside: no exception reaches the host.

#include <cstdint>
#include <limits>

#include "j2534/passthru.hpp"
#include "lib/last_error.hpp"

namespace vornek::lib {

// Runs body (giving a status); an internal fault gives ERR_FAILED and "internal error".
// Locks are scoped, so whatever the body held is released on the way out.
template <class Body>
unsigned long guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        try {
            set_last_error("internal error");
        } catch (...) {
        }
        return ERR_FAILED;
    }
}

// The same without touching the last-error text, for PassThruGetLastError.
template <class Body>
unsigned long guarded_silent(Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return ERR_FAILED;
    }
}

// A host value as a 32-bit identifier. On LP64 a value above 32 bits names nothing, so it
// maps to 0, which no open hands out before the counter wraps.
inline std::uint32_t host_id(unsigned long v) {
    return v > std::numeric_limits<std::uint32_t>::max() ? 0u : static_cast<std::uint32_t>(v);
}

}  // namespace vornek::lib
