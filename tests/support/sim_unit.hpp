#pragma once
// A simulated unit for tests and the stand-alone tool: speaks the frame protocol over a
// loopback TCP listener or a pseudo-terminal and answers requests from a script.
//
// Typical use:
//   vornek::sim::SimUnit unit;
//   ASSERT_TRUE(unit.listen_tcp().ok());           // 127.0.0.1, port 0
//   unit.on(cmd::PING, Response::ok());
//   unit.push(cmd::GET_VERSION, Response::ok(body).with_delay(100ms));   // once, then the default
//   ... connect to 127.0.0.1:unit.port() ...
//   ASSERT_TRUE(unit.wait_requests(1, 2s));
//   EXPECT_EQ(unit.requests()[0].payload, expected);
//
// One I/O thread per unit reads requests, looks up a response and sends it; everything a
// response asks for (delays, split bytes, several replies) runs on that thread, in order, so
// the unit answers one request at a time like the real one. All public members are
// thread-safe. The destructor stops the thread, closes every descriptor and never hangs.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/bytes.hpp"
#include "common/result.hpp"
#include "protocol/codes.hpp"
#include "protocol/frame.hpp"

namespace vornek::sim {

namespace io {
enum class WriteOutcome;
}

using std::chrono::microseconds;
using std::chrono::milliseconds;

// One event frame sent by the unit; seq_flags is the frame's seq field.
struct SimEvent {
    std::uint8_t channel = 0;
    std::uint8_t code = 0;
    std::uint16_t seq_flags = 0;
    Bytes payload;
};

// One reply frame. Empty optionals echo the request's field; seq_offset shifts the echoed seq
// (-1 gives a stale reply) and is ignored when seq is set.
struct SimReply {
    std::optional<std::uint16_t> seq;
    int seq_offset = 0;
    std::optional<std::uint8_t> channel;
    std::optional<std::uint8_t> cmd;
    std::uint8_t status = 0;
    Bytes body;
    // When set, the whole reply payload as given (no status header added), e.g. 3 bytes for
    // a truncated reply.
    std::optional<Bytes> raw_payload;
};

// What the unit does with one request, in this order: wait `delay`; send pre_noise and
// pre_events; wait `gap`; close the link here if close_before_reply; send every reply;
// send post_events and post_noise; close the link if close_after_reply.
// Without a gap the whole response is one write, so the client may read the reply and its
// events in one go; a gap splits it into two writes. With split_bytes every byte is its own
// write, split_gap apart. The request is logged before any of this starts.
// Delays are capped at 30 s and split_gap at 100 ms; a stop interrupts any wait.
struct Response {
    std::vector<SimReply> replies;  // empty: no reply at all
    std::vector<SimEvent> pre_events;
    std::vector<SimEvent> post_events;
    Bytes pre_noise;
    Bytes post_noise;
    milliseconds delay{0};
    milliseconds gap{0};
    bool split_bytes = false;
    microseconds split_gap{0};
    bool close_before_reply = false;
    bool close_after_reply = false;

    // Status 0 with the given body.
    static Response ok(Bytes body = {});
    // A device status (non-zero for a failure) with an optional body.
    static Response status(std::uint8_t status, Bytes body = {});
    // No reply; the request is still logged.
    static Response none();

    // Builders: each returns a modified copy.
    Response with_delay(milliseconds d) const;
    Response with_gap(milliseconds g) const;
    Response event_before(SimEvent e) const;
    Response event_after(SimEvent e) const;
    Response noise_before(Bytes b) const;
    Response noise_after(Bytes b) const;
    Response split(microseconds gap_between_bytes = microseconds{0}) const;
    Response close_before() const;
    Response close_after() const;
    // Appends a reply after the existing ones.
    Response also_reply(SimReply r) const;
    // Sends a reply carrying seq + offset ahead of the existing ones (stale: offset -1).
    Response stale_first(int offset = -1) const;
    // Sends the first reply twice.
    Response duplicated() const;
};

// Computes a response from the request frame; runs on the unit's I/O thread with no lock of
// the unit held, so it may call send_event and the other members.
using Handler = std::function<Response(const Frame& request)>;

// Payload of a TX_DONE event confirming the WRITE_MSG request `seq`.
Bytes tx_done_payload(std::uint16_t seq, std::uint8_t status);

enum class IpFamily { V4, V6 };

class SimUnit {
  public:
    SimUnit();
    ~SimUnit();
    SimUnit(const SimUnit&) = delete;
    SimUnit& operator=(const SimUnit&) = delete;

    // Starts serving on 127.0.0.1 (or [::1]) at the given port, 0 for any free one. Clients
    // are accepted one after another. Call one of the two starts once per unit.
    Status listen_tcp(std::uint16_t port = 0, IpFamily family = IpFamily::V4);
    // Starts serving on a new pseudo-terminal in raw mode; pty_path() names its slave side.
    // Closing this link (close_before/close_after/drop_client) ends the pseudo-terminal.
    Status open_pty();

    // The bound TCP port (0 before listen_tcp succeeds).
    std::uint16_t port() const { return port_.load(); }
    // The slave path such as /dev/pts/3 (empty before open_pty succeeds).
    std::string pty_path() const;

    // Script. Lookup order for a request: the channel's queue, the channel's default, the
    // command's queue, the command's default, then the fallback (status 0, empty body).
    void on(std::uint8_t cmd, Response r);
    void on(std::uint8_t cmd, Handler h);
    void on_channel(std::uint8_t channel, std::uint8_t cmd, Response r);
    void on_channel(std::uint8_t channel, std::uint8_t cmd, Handler h);
    // Queued responses are used once each, before the default.
    void push(std::uint8_t cmd, Response r);
    void push(std::uint8_t cmd, Handler h);
    void push_channel(std::uint8_t channel, std::uint8_t cmd, Response r);
    // The command gets no reply at all.
    void silence(std::uint8_t cmd);
    void set_fallback(Response r);
    void set_fallback(Handler h);
    void clear_script();

    // Unsolicited sending to the connected client. Fails with a text when no client is
    // connected or the client stops reading for about 5 s.
    Status send_event(std::uint8_t channel, std::uint8_t code, std::uint16_t seq_flags,
                      ByteView payload);
    Status send_raw(ByteView bytes);
    // Sends `count` RX_MSG events with the same payload as fast as the link takes them, in
    // large writes. Returns the number of bytes sent.
    Result<std::uint64_t> stream_rx(std::uint8_t channel, std::uint64_t count, ByteView payload,
                                    std::uint16_t seq_flags = 0);
    // Closes the current client's connection (TCP) or the pseudo-terminal.
    void drop_client();

    // True once a client is connected (TCP) or the pseudo-terminal is open.
    bool connected() const { return client_fd_.load() >= 0; }
    bool wait_connected(milliseconds timeout) const;
    // TCP connections accepted so far.
    std::size_t connection_count() const { return connections_.load(); }

    // Request log, in arrival order, across connections.
    std::vector<Frame> requests() const;
    std::vector<Frame> requests_for(std::uint8_t cmd) const;
    std::size_t request_count() const;
    // Waits until at least n requests were logged; false after the timeout.
    bool wait_requests(std::size_t n, milliseconds timeout) const;
    void clear_requests();

  private:
    struct Script;
    Status start(bool is_socket);
    void run_tcp();
    void run_pty();
    void serve(int fd);
    bool handle(const Frame& request);
    Handler lookup(const Frame& request);
    bool perform(const Frame& request, const Response& r);
    bool send_step(ByteView bytes, bool split, microseconds gap);
    io::WriteOutcome write_locked(ByteView bytes);
    Status send_public(ByteView bytes);
    bool sleep_for(microseconds d);
    void notify_state();
    void close_client();
    void stop();

    std::unique_ptr<Script> script_;
    mutable std::mutex script_mutex_;  // guards *script_

    mutable std::mutex log_mutex_;  // guards log_
    mutable std::condition_variable log_cv_;
    std::vector<Frame> log_;

    // Guards writes and the closing of client_fd_, so frames from different threads stay
    // whole and no thread writes to a descriptor number that was closed and reused.
    std::mutex write_mutex_;
    std::atomic<int> client_fd_{-1};
    bool is_socket_ = true;
    bool started_ = false;
    int listen_fd_ = -1;
    int pty_slave_fd_ = -1;
    int wake_fds_[2] = {-1, -1};
    std::string pty_path_;
    std::atomic<std::uint16_t> port_{0};
    std::atomic<std::size_t> connections_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> drop_requested_{false};

    // With state_cv_: wakes delays on stop or drop, and wait_connected on a new client.
    mutable std::mutex state_mutex_;
    mutable std::condition_variable state_cv_;
    std::thread thread_;
};

// Sensible answers for every command the driver and the program send (PING, GET_VERSION,
// GET_SERIAL, READ_VBATT 12600 mV, CONNECT handing out channels 1.., WRITE_MSG queued then
// TX_DONE, GET_CONFIG echoing its pairs, ...). Tests override single commands afterwards.
void install_default_answers(SimUnit& unit);

}  // namespace vornek::sim
