// Response builders of the simulated unit.

#include <utility>

#include "tests/support/sim_unit.hpp"

namespace vornek::sim {

Response Response::ok(Bytes body) {
    return status(0, std::move(body));
}

// Builds exactly one reply and leaves its seq, channel and command unset, so append_reply fills
// them from the request.
Response Response::status(std::uint8_t status, Bytes body) {
    Response r;
    SimReply reply;
    reply.status = status;
    reply.body = std::move(body);
    r.replies.push_back(std::move(reply));
    return r;
}

// Only the reply list is empty: events, noise and closing added through the builders still take
// effect.
Response Response::none() {
    return Response{};
}

Response Response::with_delay(milliseconds d) const {
    Response r = *this;
    r.delay = d;
    return r;
}

Response Response::with_gap(milliseconds g) const {
    Response r = *this;
    r.gap = g;
    return r;
}

Response Response::event_before(SimEvent e) const {
    Response r = *this;
    r.pre_events.push_back(std::move(e));
    return r;
}

Response Response::event_after(SimEvent e) const {
    Response r = *this;
    r.post_events.push_back(std::move(e));
    return r;
}

// Repeated calls append in call order. perform() puts all of this noise ahead of the pre_events,
// whichever builder ran first.
Response Response::noise_before(Bytes b) const {
    Response r = *this;
    r.pre_noise.insert(r.pre_noise.end(), b.begin(), b.end());
    return r;
}

Response Response::noise_after(Bytes b) const {
    Response r = *this;
    r.post_noise.insert(r.post_noise.end(), b.begin(), b.end());
    return r;
}

Response Response::split(microseconds gap_between_bytes) const {
    Response r = *this;
    r.split_bytes = true;
    r.split_gap = gap_between_bytes;
    return r;
}

Response Response::close_before() const {
    Response r = *this;
    r.close_before_reply = true;
    return r;
}

Response Response::close_after() const {
    Response r = *this;
    r.close_after_reply = true;
    return r;
}

Response Response::also_reply(SimReply reply) const {
    Response r = *this;
    r.replies.push_back(std::move(reply));
    return r;
}

Response Response::stale_first(int offset) const {
    Response r = *this;
    // With no reply to copy, a default one with status 0 is used, so none().stale_first() still
    // sends one frame.
    SimReply stale = r.replies.empty() ? SimReply{} : r.replies.front();
    // A fixed seq would override the offset, so it is cleared first. A request with seq 10 and
    // offset -1 then gets 9.
    stale.seq.reset();
    stale.seq_offset = offset;
    r.replies.insert(r.replies.begin(), std::move(stale));
    return r;
}

Response Response::duplicated() const {
    Response r = *this;
    // The copy goes to the end, not next to its source: replies A, B become A, B, A. After
    // stale_first() it is the stale reply that repeats.
    if (!r.replies.empty()) r.replies.push_back(r.replies.front());
    return r;
}

Bytes tx_done_payload(std::uint16_t seq, std::uint8_t status) {
    Bytes out;
    put_u16(out, seq);
    out.push_back(status);
    out.push_back(0);
    return out;
}

}  // namespace vornek::sim
