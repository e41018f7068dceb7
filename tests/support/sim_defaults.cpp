// Default answers of the simulated unit, as a freshly started unit would give them.

#include <array>
#include <memory>
#include <string_view>

#include "protocol/codes.hpp"
#include "tests/support/sim_unit.hpp"

namespace vornek::sim {
namespace {

constexpr std::uint32_t kEspVersion = 0x01000A;    // 1.0.10
constexpr std::uint32_t kStm32Version = 0x010203;  // 1.2.3
// 0x13F is 0x3F, the six low bits, plus 0x100.
constexpr std::uint32_t kFlags = 0x13F;            // all six protocols, decrypts updates
constexpr std::uint8_t kHwRev = 2;
constexpr std::uint32_t kVbattMv = 12600;
constexpr std::uint32_t kPasskey = 123456;

// The body is 16 bytes: four single bytes with the hardware revision second, then both versions
// and the flags as 32-bit values. Their order is part of the format.
Bytes version_body() {
    Bytes b = {0, kHwRev, 0, 0};
    put_u32(b, kEspVersion);
    put_u32(b, kStm32Version);
    put_u32(b, kFlags);
    return b;
}

Bytes u32_body(std::uint32_t v) {
    Bytes b;
    put_u32(b, v);
    return b;
}

// Writes exactly width bytes, filling up with zeros and cutting longer text. "VORNEK-SIM" in a
// field of 32 gives 10 characters and 22 zeros; text that fills the field has no zero after it.
void put_padded(Bytes& out, std::string_view text, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
        out.push_back(i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
    }
}

// Two fixed fields make 96 bytes, so the second always begins at offset 32.
Bytes credentials_body() {
    Bytes b;
    put_padded(b, "VORNEK-SIM", 32);
    put_padded(b, "sim-unit-passphrase", 64);
    return b;
}

// Handler state; handlers run on the unit's I/O thread only, one at a time.
struct Channels {
    // One entry for each value of the 8-bit channel number, so a channel from a request cannot
    // index past the end.
    std::array<bool, 256> open{};
    std::uint8_t next_filter = 0;
    std::uint8_t next_periodic = 0;
};

// Ids run from 1 to 255 and then start again at 1; 0 is never given out.
std::uint8_t next_id(std::uint8_t& counter) {
    counter = static_cast<std::uint8_t>(counter == 255 ? 1 : counter + 1);
    return counter;
}

void install_channel_answers(SimUnit& unit) {
    // Each handler holds a share of this state, which keeps it alive after the function returns.
    // Every call creates a new one, so units do not share channels.
    auto state = std::make_shared<Channels>();
    unit.on(cmd::CONNECT, [state](const Frame&) {
        // Hands out the lowest free channel, beginning at 1: with 1 and 2 open, closing 1 makes
        // the next connect return 1 again.
        for (std::size_t ch = 1; ch < state->open.size(); ++ch) {
            if (!state->open[ch]) {
                state->open[ch] = true;
                return Response::ok({static_cast<std::uint8_t>(ch)});
            }
        }
        return Response::status(0x0C);  // no channel left
    });
    unit.on(cmd::DISCONNECT, [state](const Frame& req) {
        // No check that the channel was open: closing an unused one also succeeds.
        state->open[req.channel] = false;
        return Response::ok();
    });
    unit.on(cmd::START_MSG_FILTER,
            [state](const Frame&) { return Response::ok({next_id(state->next_filter)}); });
    unit.on(cmd::START_PERIODIC_MSG,
            [state](const Frame&) { return Response::ok({next_id(state->next_periodic)}); });
}

}  // namespace

void install_default_answers(SimUnit& unit) {
    unit.set_fallback(Response::ok());
    unit.on(cmd::PING, Response::ok());
    unit.on(cmd::GET_VERSION, Response::ok(version_body()));
    unit.on(cmd::GET_SERIAL, Response::ok(Bytes{'V', 'K', 'S', 'I', 'M', '0', '0', '0', '0', '1'}));
    unit.on(cmd::GET_STATUS, Response::ok(Bytes(4, 0)));
    unit.on(cmd::READ_VBATT, Response::ok(u32_body(kVbattMv)));
    unit.on(cmd::GET_CREDENTIALS, Response::ok(credentials_body()));
    unit.on(cmd::GET_PASSKEY, Response::ok(u32_body(kPasskey)));
    // An empty payload asks for the value, any other sets it. The new value is acknowledged but
    // not stored, so later queries still return the default.
    unit.on(cmd::SET_PASSKEY, [](const Frame& req) {
        return req.payload.empty() ? Response::ok(u32_body(kPasskey)) : Response::ok();
    });
    unit.on(cmd::WIFI_MODE, [](const Frame& req) {
        return req.payload.empty() ? Response::ok({1}) : Response::ok();
    });
    unit.on(cmd::SET_AP_PASSPHRASE, [](const Frame& req) {
        return req.payload.empty() ? Response::ok(credentials_body()) : Response::ok();
    });
    unit.on(cmd::GET_SECURITY, Response::ok(Bytes(8, 0)));
    unit.on(cmd::GET_CONFIG, [](const Frame& req) { return Response::ok(req.payload); });
    // The reply is followed by a TX_DONE event on the same channel. It carries the sequence number
    // of the request, which ties the event to the write that caused it.
    unit.on(cmd::WRITE_MSG, [](const Frame& req) {
        return Response::ok({0}).event_after(
            {req.channel, event::TX_DONE, 0, tx_done_payload(req.seq, 0)});
    });
    unit.on(cmd::FIVE_BAUD_INIT, Response::ok({0x08, 0x08}));
    unit.on(cmd::FAST_INIT, [](const Frame& req) { return Response::ok(req.payload); });
    install_channel_answers(unit);
}

}  // namespace vornek::sim
