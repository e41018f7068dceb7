#pragma once
// A scripted Transport in memory. Each read hands out the next queued step (a chunk of
// bytes or a failure); with nothing queued it blocks for the asked time on a condition
// variable, so chunks pushed from another thread wake it at once.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.hpp"
#include "device/transport.hpp"

namespace vornek::test {

class MemoryTransport : public Transport {
  public:
    using Clock = std::chrono::steady_clock;

    struct Write {
        Bytes bytes;
        Clock::time_point at;
    };

    // Called after each successful write, outside the lock; may queue a response.
    using Responder = std::function<void(const Bytes& written, MemoryTransport& self)>;

    Status write_all(std::span<const std::uint8_t> bytes) override;
    Result<std::span<const std::uint8_t>> read_timeout(std::uint32_t ms) override;

    void push(Bytes chunk);
    void push_each_byte(const Bytes& bytes);
    void fail_next_read(std::string text);
    void fail_next_write(std::string text);
    void set_responder(Responder r);

    std::vector<Write> writes() const;
    std::size_t write_count() const;
    std::vector<std::uint32_t> read_requests() const;  // asked ms of every read
    // Blocks until at least n writes are recorded or the time is up.
    bool wait_for_writes(std::size_t n, std::chrono::milliseconds limit) const;

  private:
    struct Step {
        Bytes bytes;
        std::optional<std::string> failure;
    };

    mutable std::mutex mu_;  // guards everything below
    mutable std::condition_variable cv_;
    std::deque<Step> steps_;
    std::optional<std::string> write_failure_;
    std::vector<Write> writes_;
    std::vector<std::uint32_t> reads_;
    Responder responder_;
    Bytes current_;  // backs the view handed out by the latest read
};

// Frame builders for scripts.
Bytes reply_frame(std::uint16_t seq, std::uint8_t status, const Bytes& body = {},
                  std::uint8_t channel = 0, std::uint8_t cmd = 0);
Bytes raw_reply_frame(std::uint16_t seq, const Bytes& payload, std::uint8_t channel = 0,
                      std::uint8_t cmd = 0);
Bytes event_frame(std::uint8_t code, std::uint8_t channel, const Bytes& payload,
                  std::uint16_t seq = 0);
Bytes concat(std::initializer_list<Bytes> parts);

// Reads the header fields of a written request frame.
struct SentRequest {
    bool valid = false;  // exactly one whole request frame
    std::uint16_t seq = 0;
    std::uint8_t channel = 0;
    std::uint8_t cmd = 0;
    Bytes payload;
};
SentRequest parse_request(const Bytes& frame);

// Answers every request with status 0 and the given body.
MemoryTransport::Responder answer_all(Bytes body = {});

}  // namespace vornek::test

#include <ostream>

#include "device/events.hpp"
#include "device/link_error.hpp"

namespace vornek {
// Readable failure messages in the tests.
void PrintTo(const LinkError& e, std::ostream* os);
void PrintTo(const LossReason& r, std::ostream* os);
}  // namespace vornek
