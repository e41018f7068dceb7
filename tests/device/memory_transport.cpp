/*
 * Replays queued steps as reads and records writes, with helpers that build reply and event frames
 * and parse requests. A read takes the front step; a write is logged and then handed to the
 * responder, which can queue the matching reply through push. One mutex guards the queue, both
 * logs, the pending write failure and the responder, and one condition variable serves readers and
 * wait_for_writes alike.
 */
#include "memory_transport.hpp"

#include <utility>

#include "protocol/frame.hpp"
#include "protocol/frame_decoder.hpp"

namespace vornek::test {

Status MemoryTransport::write_all(std::span<const std::uint8_t> bytes) {
    Responder responder;
    Bytes copy(bytes.begin(), bytes.end());
    {
        std::lock_guard<std::mutex> hold(mu_);
        // exchange clears the stored text as it is taken, so one armed failure hits one write.
        // That write is neither recorded nor shown to the responder.
        if (write_failure_) return fail(*std::exchange(write_failure_, std::nullopt));
        writes_.push_back({copy, Clock::now()});
        responder = responder_;
    }
    // Readers and wait_for_writes sleep here with different predicates, so notify_one could wake
    // the wrong one and leave the other asleep.
    cv_.notify_all();
    // Must run with the mutex released: a responder that calls push would lock the same
    // non-recursive mutex and deadlock.
    if (responder) responder(copy, *this);
    return {};
}

Result<std::span<const std::uint8_t>> MemoryTransport::read_timeout(std::uint32_t ms) {
    std::unique_lock<std::mutex> hold(mu_);
    reads_.push_back(ms);
    cv_.wait_for(hold, std::chrono::milliseconds(ms), [&] { return !steps_.empty(); });
    // A timeout is a success with an empty span, which keeps it apart from a queued failure.
    if (steps_.empty()) return std::span<const std::uint8_t>{};
    Step step = std::move(steps_.front());
    steps_.pop_front();
    if (step.failure) return fail(*step.failure);
    // Only a read that delivers a chunk replaces current_, so an earlier span survives timeouts
    // and failed reads but not the next chunk.
    current_ = std::move(step.bytes);
    return std::span<const std::uint8_t>(current_);
}

void MemoryTransport::push(Bytes chunk) {
    {
        std::lock_guard<std::mutex> hold(mu_);
        steps_.push_back({std::move(chunk), std::nullopt});
    }
    cv_.notify_all();
}

void MemoryTransport::push_each_byte(const Bytes& bytes) {
    {
        std::lock_guard<std::mutex> hold(mu_);
        for (const auto b : bytes) steps_.push_back({Bytes{b}, std::nullopt});
    }
    cv_.notify_all();
}

void MemoryTransport::fail_next_read(std::string text) {
    {
        std::lock_guard<std::mutex> hold(mu_);
        // Goes behind the steps already queued, so a reader gets those chunks first.
        steps_.push_back({{}, std::move(text)});
    }
    cv_.notify_all();
}

void MemoryTransport::fail_next_write(std::string text) {
    std::lock_guard<std::mutex> hold(mu_);
    write_failure_ = std::move(text);
}

void MemoryTransport::set_responder(Responder r) {
    std::lock_guard<std::mutex> hold(mu_);
    responder_ = std::move(r);
}

std::vector<MemoryTransport::Write> MemoryTransport::writes() const {
    std::lock_guard<std::mutex> hold(mu_);
    return writes_;
}

std::size_t MemoryTransport::write_count() const {
    std::lock_guard<std::mutex> hold(mu_);
    return writes_.size();
}

std::vector<std::uint32_t> MemoryTransport::read_requests() const {
    std::lock_guard<std::mutex> hold(mu_);
    return reads_;
}

bool MemoryTransport::wait_for_writes(std::size_t n, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> hold(mu_);
    return cv_.wait_for(hold, limit, [&] { return writes_.size() >= n; });
}

Bytes raw_reply_frame(std::uint16_t seq, const Bytes& payload, std::uint8_t channel,
                      std::uint8_t cmd) {
    return encode_frame(FrameKind::Reply, seq, channel, cmd, payload).value();
}

Bytes reply_frame(std::uint16_t seq, std::uint8_t status, const Bytes& body, std::uint8_t channel,
                  std::uint8_t cmd) {
    // The body starts at offset 4: status 0 with body {9} gives 0 0 0 0 9.
    Bytes payload{status, 0, 0, 0};
    payload.insert(payload.end(), body.begin(), body.end());
    return raw_reply_frame(seq, payload, channel, cmd);
}

Bytes event_frame(std::uint8_t code, std::uint8_t channel, const Bytes& payload,
                  std::uint16_t seq) {
    return encode_frame(FrameKind::Event, seq, channel, code, payload).value();
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

SentRequest parse_request(const Bytes& frame) {
    // Through the real decoder, so a badly built request shows up as invalid.
    FrameDecoder decoder;
    auto frames = decoder.push(frame);
    SentRequest r;
    // Two frames in one write, another kind of frame or leftover bytes return the default result,
    // with valid false.
    if (frames.size() != 1 || frames[0].kind != FrameKind::Request || decoder.buffered() != 0)
        return r;
    r.valid = true;
    r.seq = frames[0].seq;
    r.channel = frames[0].channel;
    r.cmd = frames[0].cmd;
    r.payload = std::move(frames[0].payload);
    return r;
}

MemoryTransport::Responder answer_all(Bytes body) {
    return [body = std::move(body)](const Bytes& written, MemoryTransport& self) {
        const SentRequest req = parse_request(written);
        self.push(reply_frame(req.seq, 0, body, req.channel, req.cmd));
    };
}

}  // namespace vornek::test

namespace vornek {

// GoogleTest finds these overloads by argument-dependent lookup, so they sit in vornek and not in
// vornek::test.
void PrintTo(const LinkError& e, std::ostream* os) {
    switch (e.kind) {
        case LinkError::Kind::Timeout:
            *os << "Timeout";
            break;
        case LinkError::Kind::Status:
            *os << "Status(" << unsigned{e.status} << ")";
            break;
        case LinkError::Kind::Closed:
            *os << "Closed";
            break;
        case LinkError::Kind::Failed:
            *os << "Failed(\"" << e.text << "\")";
            break;
    }
}

void PrintTo(const LossReason& r, std::ostream* os) {
    *os << "LossReason{kind " << static_cast<unsigned>(r.kind) << ", count " << r.count
        << ", reason " << unsigned{r.reason} << ", pair " << unsigned{r.pair} << "}";
}

}  // namespace vornek
