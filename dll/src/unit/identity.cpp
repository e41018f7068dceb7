/*
 * Asks a unit for its versions and lock state and decodes the fixed-layout reply bodies.
 * get_version makes a single attempt and keeps the LinkError, so that retry_version can try again
 * and turn the last error into text. Reply sizes are checked before fields are read, while
 * parse_credentials takes whatever a short body holds.
 */
#include "unit/identity.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

#include "common/text.hpp"
#include "protocol/codes.hpp"
#include "unit/link_texts.hpp"

namespace vornek {
namespace {

constexpr std::uint32_t kVersionTimeoutMs = 2000;
constexpr std::uint32_t kSecurityTimeoutMs = 3000;
constexpr std::chrono::milliseconds kVersionRetryPause{500};

// Decodes body[offset, offset + width) and cuts it at its first NUL.
std::string nul_padded_text(ByteView body, std::size_t offset, std::size_t width) {
    // Must come first: with offset past the end, body.size() - offset would wrap to a huge
    // unsigned value. A 40-byte body read at offset 32 with width 64 gives n = 8.
    if (offset >= body.size()) return {};
    const std::size_t n = std::min(width, body.size() - offset);
    std::string text =
        utf8_lossy(std::string_view(reinterpret_cast<const char*>(body.data() + offset), n));
    if (const std::size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    return text;
}

}  // namespace

LinkResult<UnitVersions> get_version(Device& device) {
    auto reply = device.request(0, cmd::GET_VERSION, {}, kVersionTimeoutMs);
    if (!reply) return reply.error();
    const Bytes& body = reply->body;
    if (body.size() < kVersionBodySize) return LinkError::failed("version: short reply");
    // The last field takes bytes 12 to 15, hence the 16-byte minimum; bytes 0, 2 and 3 are not
    // read.
    UnitVersions v;
    v.hw_rev = body[1];
    v.esp = get_u32(body.data() + 4);
    v.stm32 = get_u32(body.data() + 8);
    v.flags = get_u32(body.data() + 12);
    return v;
}

Result<UnitVersions> retry_version(const std::function<LinkResult<UnitVersions>()>& attempt,
                                   std::uint32_t seconds, const UnitClock& clock) {
    const auto deadline = clock.now() + std::chrono::seconds(seconds);
    for (;;) {
        auto versions = attempt();
        if (versions) return std::move(versions).value();
        // Checked only after a failure, so a late success still counts. With 12 seconds and
        // attempts that each take 2 s, five are made, the last from 10 s to 12 s.
        if (clock.now() >= deadline) {
            return fail(fmt::format("the firmware does not answer GET_VERSION ({})",
                                    request_error_text(versions.error())));
        }
        clock.sleep(kVersionRetryPause);
    }
}

Result<UnitVersions> get_version_retry(Device& device, std::uint32_t seconds,
                                       const UnitClock& clock) {
    return retry_version([&device] { return get_version(device); }, seconds, clock);
}

Result<std::optional<SecurityState>> get_security(Device& device) {
    auto reply = device.request(0, cmd::GET_SECURITY, {}, kSecurityTimeoutMs);
    if (!reply) {
        const LinkError& e = reply.error();
        // A refusal is still an answer, so it is returned as success with no state.
        if (e.kind == LinkError::Kind::Status) return std::optional<SecurityState>{};
        return fail(fmt::format("security: {}", request_error_text(e)));
    }
    const Bytes& body = reply->body;
    if (body.size() < kSecurityBodySize) return std::optional<SecurityState>{};
    return std::optional<SecurityState>{SecurityState{get_u32(body.data()), body[4], body[5]}};
}

Credentials parse_credentials(ByteView body) {
    return Credentials{nul_padded_text(body, 0, 32), nul_padded_text(body, 32, 64)};
}

}  // namespace vornek
