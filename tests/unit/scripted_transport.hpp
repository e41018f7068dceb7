#pragma once
// An in-memory Transport that answers each written request from a script, so tests see
// the exact bytes the unit would get and never wait for a real time-out.

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.hpp"
#include "device/device.hpp"
#include "protocol/frame.hpp"
#include "protocol/frame_decoder.hpp"

namespace vornek::test {

struct Answer {
    std::uint8_t status = 0;
    Bytes body;
    std::optional<std::string> read_failure;  // the next read fails with this text

    static Answer ok(Bytes b) { return {0, std::move(b), std::nullopt}; }
    static Answer refused(std::uint8_t s) { return {s, {}, std::nullopt}; }
    static Answer broken(std::string text) { return {0, {}, std::move(text)}; }
};

// Shared between the test and the transport that the Device owns.
struct Script {
    std::deque<Answer> answers;       // one per request, in order
    std::optional<Answer> otherwise;  // once the queue is empty
    std::vector<Bytes> writes;        // every write, as sent
};

class ScriptedTransport final : public Transport {
  public:
    explicit ScriptedTransport(std::shared_ptr<Script> script) : script_(std::move(script)) {}

    Status write_all(std::span<const std::uint8_t> bytes) override {
        script_->writes.emplace_back(bytes.begin(), bytes.end());
        for (const Frame& request : decoder_.push(bytes)) answer(request);
        return {};
    }

    Result<std::span<const std::uint8_t>> read_timeout(std::uint32_t) override {
        if (failure_) return fail(*failure_);
        // A request without a scripted answer would make the Device wait for real.
        if (pending_.empty()) return fail("test script: no answer left");
        out_ = std::move(pending_);
        pending_.clear();
        return std::span<const std::uint8_t>(out_);
    }

  private:
    void answer(const Frame& request) {
        Script& s = *script_;
        std::optional<Answer> a;
        if (!s.answers.empty()) {
            a = std::move(s.answers.front());
            s.answers.pop_front();
        } else {
            a = s.otherwise;
        }
        if (!a) return;
        if (a->read_failure) {
            failure_ = a->read_failure;
            return;
        }
        Bytes payload{a->status, 0, 0, 0};
        payload.insert(payload.end(), a->body.begin(), a->body.end());
        encode_frame_into(pending_, FrameKind::Reply, request.seq, request.channel, request.cmd,
                          payload);
    }

    std::shared_ptr<Script> script_;
    FrameDecoder decoder_;
    Bytes pending_;
    Bytes out_;
    std::optional<std::string> failure_;
};

// A Device over a new scripted transport.
inline Device scripted_device(std::shared_ptr<Script> script) {
    return Device(std::make_unique<ScriptedTransport>(std::move(script)));
}

// The request frame a unit should get: channel 0, empty payload unless given.
inline Bytes request_bytes(std::uint16_t seq, std::uint8_t cmd, ByteView payload = {}) {
    return *encode_frame(FrameKind::Request, seq, 0, cmd, payload);
}

}  // namespace vornek::test
