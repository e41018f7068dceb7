// The simulated unit: script lookup, request log and the I/O thread.

#include "tests/support/sim_unit.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <exception>
#include <utility>

#include "protocol/codes.hpp"
#include "protocol/frame_decoder.hpp"
#include "tests/support/sim_io.hpp"

namespace vornek::sim {
namespace {

constexpr milliseconds kStallLimit{5000};
constexpr milliseconds kMaxDelay{30000};
constexpr microseconds kMaxSplitGap{100000};
// Upper bound on one wait in the I/O loops, after which they look at stopping_ again even without
// a wake.
constexpr int kPollMs = 100;
constexpr std::size_t kReadChunk = 65536;

// The closure keeps its own response and returns a copy per call, so one default can answer any
// number of requests.
Handler constant(Response r) {
    return [r = std::move(r)](const Frame&) { return r; };
}

void append_event(Bytes& out, const SimEvent& e) {
    if (!encode_frame_into(out, FrameKind::Event, e.seq_flags, e.channel, e.code, e.payload)) {
        std::fprintf(stderr, "simulated unit: event payload too long, not sent\n");
    }
}

void append_reply(Bytes& out, const Frame& request, const SimReply& r) {
    // The cast wraps modulo 65536: request seq 0 with offset -1 gives 65535. An explicit seq is
    // used as it is.
    const auto seq = r.seq ? *r.seq : static_cast<std::uint16_t>(request.seq + r.seq_offset);
    const std::uint8_t channel = r.channel.value_or(request.channel);
    const std::uint8_t cmd = r.cmd.value_or(request.cmd);
    Bytes payload;
    // A raw payload replaces both the status header and the body, so status and body of the same
    // reply are ignored.
    if (r.raw_payload) {
        payload = *r.raw_payload;
    } else {
        payload.reserve(4 + r.body.size());
        // The status is followed by three zero bytes, so the body starts at offset 4: status 2
        // with body AA becomes 02 00 00 00 AA.
        payload = {r.status, 0, 0, 0};
        payload.insert(payload.end(), r.body.begin(), r.body.end());
    }
    if (!encode_frame_into(out, FrameKind::Reply, seq, channel, cmd, payload)) {
        std::fprintf(stderr, "simulated unit: reply payload too long, not sent\n");
    }
}

}  // namespace

// The key's first half is an int so that -1 cannot collide with a real channel, which lies in 0 to
// 255. A key may have a queue and a default at the same time; lookup() tries the queue first.
struct SimUnit::Script {
    using Key = std::pair<int, std::uint8_t>;  // channel (-1 for any), command
    std::map<Key, std::deque<Handler>> queues;
    std::map<Key, Handler> defaults;
    // Holds before any scripting and again after clear_script(), which assigns a fresh Script.
    Handler fallback = constant(Response::ok());
};

SimUnit::SimUnit() : script_(std::make_unique<Script>()) {}

SimUnit::~SimUnit() {
    stop();
}

// ---- start and stop ----

Status SimUnit::listen_tcp(std::uint16_t port, IpFamily family) {
    if (started_) return fail("the simulated unit is already started");
    auto listener = io::listen_loopback(port, family == IpFamily::V6);
    if (!listener) return std::move(listener).take_error();
    listen_fd_ = listener->fd;
    port_ = listener->port;
    return start(true);
}

Status SimUnit::open_pty() {
    if (started_) return fail("the simulated unit is already started");
    auto pty = io::open_pty();
    if (!pty) return std::move(pty).take_error();
    {
        // pty_path() may be called from another thread, so the string is written under the mutex
        // it reads with.
        std::lock_guard lock(state_mutex_);
        pty_path_ = pty->path;
    }
    // The unit keeps the slave side open itself, so the master does not see a hang-up each time a
    // client closes the path.
    pty_slave_fd_ = pty->slave;
    // Set before the thread starts, because run_pty() reads the descriptor from here and has no
    // accept step to supply it.
    client_fd_ = pty->master;
    return start(false);
}

Status SimUnit::start(bool is_socket) {
    // A plain bool that the I/O thread reads without a lock, so it has to be set before the thread
    // is created.
    is_socket_ = is_socket;
    // The caller has already stored its descriptors in the members, so stop() releases them when
    // the pipe cannot be made. The pipe has to exist before the thread, whose waits use its read
    // end.
    if (auto s = io::make_wake_pipe(wake_fds_); !s) {
        stop();
        return s;
    }
    started_ = true;
    thread_ = std::thread([this, is_socket] { is_socket ? run_tcp() : run_pty(); });
    return {};
}

// The order matters. The flag is set first, then both kinds of wait are woken: delays through
// state_cv_ and descriptor waits through the pipe. Descriptors are closed only after the join,
// since the thread may still be using them until then. When start() failed there is no thread to
// join.
void SimUnit::stop() {
    stopping_ = true;
    notify_state();
    if (wake_fds_[1] >= 0) io::wake(wake_fds_[1]);
    if (thread_.joinable()) thread_.join();
    close_client();
    io::close_fd(listen_fd_);
    io::close_fd(wake_fds_[0]);
    io::close_fd(wake_fds_[1]);
}

std::string SimUnit::pty_path() const {
    std::lock_guard lock(state_mutex_);
    return pty_path_;
}

// ---- I/O thread ----

void SimUnit::run_tcp() {
    // Serves one client at a time: the next connection is accepted only after serve() has returned
    // and the old descriptor is closed. A timeout, a wake or a failed accept just goes round to
    // the stopping_ check.
    while (!stopping_) {
        if (!io::wait_readable(listen_fd_, wake_fds_[0], kPollMs)) continue;
        const int fd = io::accept_client(listen_fd_);
        if (fd < 0) continue;
        {
            // Senders on other threads read client_fd_ under this mutex, so they see either no
            // client or the new one.
            std::lock_guard lock(write_mutex_);
            client_fd_ = fd;
        }
        ++connections_;
        notify_state();
        serve(fd);
        close_client();
    }
}

void SimUnit::run_pty() {
    // The descriptor was published before the thread began; this wakes wait_connected() callers
    // that are already waiting.
    notify_state();
    serve(client_fd_.load());
    // A closed pseudo-terminal stays closed; the thread ends and the destructor joins it.
    close_client();
}

void SimUnit::serve(int fd) {
    // One decoder per connection, so a frame cut off by one client's disconnect is not completed
    // with bytes from the next.
    FrameDecoder decoder;
    std::vector<Frame> frames;
    Bytes buffer(kReadChunk);
    while (!stopping_ && !drop_requested_) {
        std::size_t got = 0;
        const auto outcome = io::read_some(fd, wake_fds_[0], kPollMs, buffer, got);
        if (outcome == io::ReadOutcome::Closed) return;
        if (outcome == io::ReadOutcome::Idle) continue;
        frames.clear();
        // A read may complete no frame, one or several; the decoder keeps partial input for the
        // next read. Frames are answered in order, and a false from handle() abandons the rest of
        // the batch.
        decoder.push(ByteView(buffer.data(), got), frames);
        for (const Frame& f : frames) {
            if (!handle(f)) return;
        }
    }
}

// Logs the request, picks a handler, runs it and hands the response to perform(). The result tells
// serve() whether to go on reading from this link.
bool SimUnit::handle(const Frame& request) {
    if (request.kind != FrameKind::Request) return true;
    {
        std::lock_guard lock(log_mutex_);
        log_.push_back(request);
    }
    // Waiters wake before the handler runs, so wait_requests() returning true does not mean that
    // the reply has been sent.
    log_cv_.notify_all();
    Handler h;
    {
        // The lock covers only the lookup. A handler may itself call on() or push(), which take
        // this non-recursive mutex and would deadlock if it were still held.
        std::lock_guard lock(script_mutex_);
        h = lookup(request);
    }
    Response r;
    try {
        r = h(request);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "simulated unit: handler failed: %s\n", e.what());
        // A throwing handler leaves its request unanswered, but the link stays open and later
        // requests are served.
        return true;
    } catch (...) {
        std::fprintf(stderr, "simulated unit: handler failed\n");
        return true;
    }
    return perform(request, r);
}

// Tries the exact channel first, then -1. Because each key is searched for a queue and then a
// default, a channel default wins over a command queue: after on_channel(2, c, x) and push(c, y),
// a request on channel 2 gets x and y stays queued. The caller holds script_mutex_.
Handler SimUnit::lookup(const Frame& request) {
    Script& s = *script_;
    const Script::Key keys[2] = {{request.channel, request.cmd}, {-1, request.cmd}};
    for (const auto& key : keys) {
        // Used-up queues remain in the map as empty deques, so finding the key is not enough
        // before front().
        if (auto q = s.queues.find(key); q != s.queues.end() && !q->second.empty()) {
            Handler h = std::move(q->second.front());
            q->second.pop_front();
            return h;
        }
        if (auto d = s.defaults.find(key); d != s.defaults.end()) return d->second;
    }
    return s.fallback;
}

// Builds two buffers: pre holds noise then events, main holds replies, events and noise. They are
// sent joined or apart. False means the link is closed or closing, and serve() must stop.
bool SimUnit::perform(const Frame& request, const Response& r) {
    if (!sleep_for(std::min(r.delay, kMaxDelay))) return false;
    const microseconds split_gap = std::min(r.split_gap, kMaxSplitGap);
    Bytes pre = r.pre_noise;
    for (const auto& e : r.pre_events) append_event(pre, e);
    Bytes main;
    for (const auto& reply : r.replies) append_reply(main, request, reply);
    for (const auto& e : r.post_events) append_event(main, e);
    main.insert(main.end(), r.post_noise.begin(), r.post_noise.end());

    // close_before_reply takes the two-step path even with a zero gap, because pre must go out
    // without main. In that case main is built but never sent.
    if (r.gap.count() == 0 && !r.close_before_reply) {
        pre.insert(pre.end(), main.begin(), main.end());
        if (!send_step(pre, r.split_bytes, split_gap)) return false;
    } else {
        if (!send_step(pre, r.split_bytes, split_gap)) return false;
        if (!sleep_for(std::min(r.gap, kMaxDelay))) return false;
        if (r.close_before_reply) {
            close_client();
            return false;
        }
        if (!send_step(main, r.split_bytes, split_gap)) return false;
    }
    if (r.close_after_reply) {
        close_client();
        return false;
    }
    return true;
}

// False when the link is gone (or going) and the rest of the batch must not be answered.
bool SimUnit::send_step(ByteView bytes, bool split, microseconds gap) {
    // Split mode writes one byte at a time, otherwise the whole buffer goes in one write. The
    // minimum of 1 keeps the step non-zero; an empty buffer skips the loop and counts as sent.
    const std::size_t step = split ? 1 : std::max<std::size_t>(bytes.size(), 1);
    for (std::size_t at = 0; at < bytes.size(); at += step) {
        // The pause comes between bytes only: three bytes give two pauses, none before the first
        // or after the last.
        if (split && at > 0 && !sleep_for(gap)) return false;
        const auto o = write_locked(bytes.subspan(at, std::min(step, bytes.size() - at)));
        if (o == io::WriteOutcome::Stopped) return false;
        if (o == io::WriteOutcome::Broken || (o == io::WriteOutcome::Stalled && is_socket_)) {
            close_client();
            return false;
        }
        // A pseudo-terminal nobody reads stalls; its reply is dropped, the link stays.
        if (o == io::WriteOutcome::Stalled) return true;
    }
    return true;
}

// The descriptor is read again under the lock, since it may have been closed since the last write.
// The lock is held for the whole write, so close_client() and drop_client() wait until it ends.
io::WriteOutcome SimUnit::write_locked(ByteView bytes) {
    std::lock_guard lock(write_mutex_);
    const int fd = client_fd_.load();
    if (fd < 0) return io::WriteOutcome::Broken;
    return io::write_all(fd, is_socket_, bytes, stopping_, kStallLimit);
}

// Returns true when the full time passed and false on a stop or drop. wait_for() with a predicate
// returns the predicate's value, hence the negation, and spurious wakes do not shorten the delay.
// A zero or negative time does not wait but still reports an interruption.
bool SimUnit::sleep_for(microseconds d) {
    std::unique_lock lock(state_mutex_);
    const auto interrupted = [this] { return stopping_.load() || drop_requested_.load(); };
    if (d.count() <= 0) return !interrupted();
    return !state_cv_.wait_for(lock, d, interrupted);
}

void SimUnit::notify_state() {
    // Taking the mutex orders the flag change before a waiter's predicate check.
    { std::lock_guard lock(state_mutex_); }
    state_cv_.notify_all();
}

// Can run twice for one connection, from perform() or send_step() and again when serve() returns;
// the exchange leaves -1, so the second call finds no client to shut down.
void SimUnit::close_client() {
    std::lock_guard lock(write_mutex_);
    int fd = client_fd_.exchange(-1);
    if (fd >= 0 && is_socket_) {
        // FIN after the data already sent; closing with unread input would send a reset
        // that can discard those bytes at the client.
        io::shutdown_socket(fd);
    }
    io::close_fd(fd);
    io::close_fd(pty_slave_fd_);
    // Cleared under the mutex drop_client() sets it with, so a drop meant for this client cannot
    // end the next one's session.
    drop_requested_ = false;
}

// ---- sending from other threads ----

Status SimUnit::send_public(ByteView bytes) {
    switch (write_locked(bytes)) {
        case io::WriteOutcome::Ok:
            return {};
        case io::WriteOutcome::Stalled:
            return fail("the client stopped reading");
        case io::WriteOutcome::Stopped:
            return fail("the simulated unit is stopping");
        case io::WriteOutcome::Broken:
            break;
    }
    // Reached for a missing client and for a link that broke during the write; callers get the
    // same text for both.
    return fail("no client is connected");
}

Status SimUnit::send_event(std::uint8_t channel, std::uint8_t code, std::uint16_t seq_flags,
                           ByteView payload) {
    Bytes frame;
    if (!encode_frame_into(frame, FrameKind::Event, seq_flags, channel, code, payload)) {
        return fail("payload too large");
    }
    return send_public(frame);
}

Status SimUnit::send_raw(ByteView bytes) {
    return send_public(bytes);
}

Result<std::uint64_t> SimUnit::stream_rx(std::uint8_t channel, std::uint64_t count,
                                         ByteView payload, std::uint16_t seq_flags) {
    Bytes frame;
    if (!encode_frame_into(frame, FrameKind::Event, seq_flags, channel, event::RX_MSG, payload)) {
        return fail("payload too large");
    }
    // Identical frames, so one chunk of whole frames is built once and written repeatedly.
    const std::size_t per_chunk = std::max<std::size_t>(1, (256 * 1024) / frame.size());
    Bytes chunk;
    chunk.reserve(per_chunk * frame.size());
    for (std::size_t i = 0; i < per_chunk; ++i)
        chunk.insert(chunk.end(), frame.begin(), frame.end());
    std::uint64_t sent = 0;
    // With 262 frames per chunk, a count of 600 is written as 262, 262 and 76 frames. A count of 0
    // writes nothing and returns 0.
    for (std::uint64_t left = count; left > 0;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, per_chunk));
        if (auto s = send_public(ByteView(chunk.data(), n * frame.size())); !s) {
            // The error replaces the total, so the caller does not learn how many bytes went out
            // before the failure.
            return std::move(s).take_error();
        }
        sent += n * frame.size();
        left -= n;
    }
    return sent;
}

// Only requests the drop; the I/O thread closes the descriptor, because it may be reading from it
// right now. The condition variable ends a scripted delay and the pipe ends a blocked read.
void SimUnit::drop_client() {
    {
        std::lock_guard lock(write_mutex_);
        const int fd = client_fd_.load();
        // Returning before the flag is set matters: with no client, a pending drop would hit the
        // next one to connect.
        if (fd < 0) return;
        drop_requested_ = true;
        if (is_socket_) io::shutdown_socket(fd);
    }
    notify_state();
    if (wake_fds_[1] >= 0) io::wake(wake_fds_[1]);
}

// A stop ends the wait early, and the final connected() check then turns that into false. It tests
// the present state, so a client that came and left before the waiter ran is missed.
bool SimUnit::wait_connected(milliseconds timeout) const {
    std::unique_lock lock(state_mutex_);
    return state_cv_.wait_for(lock, timeout, [this] { return connected() || stopping_.load(); }) &&
           connected();
}

// ---- script ----

void SimUnit::on(std::uint8_t cmd, Response r) {
    on(cmd, constant(std::move(r)));
}

// Replaces any earlier default for the command but leaves its queue alone, so responses already
// pushed are still used first.
void SimUnit::on(std::uint8_t cmd, Handler h) {
    std::lock_guard lock(script_mutex_);
    script_->defaults[{-1, cmd}] = std::move(h);
}

void SimUnit::on_channel(std::uint8_t channel, std::uint8_t cmd, Response r) {
    on_channel(channel, cmd, constant(std::move(r)));
}

void SimUnit::on_channel(std::uint8_t channel, std::uint8_t cmd, Handler h) {
    std::lock_guard lock(script_mutex_);
    script_->defaults[{channel, cmd}] = std::move(h);
}

void SimUnit::push(std::uint8_t cmd, Response r) {
    push(cmd, constant(std::move(r)));
}

void SimUnit::push(std::uint8_t cmd, Handler h) {
    std::lock_guard lock(script_mutex_);
    script_->queues[{-1, cmd}].push_back(std::move(h));
}

void SimUnit::push_channel(std::uint8_t channel, std::uint8_t cmd, Response r) {
    std::lock_guard lock(script_mutex_);
    script_->queues[{channel, cmd}].push_back(constant(std::move(r)));
}

// Only the command's default changes: queued responses and channel-specific answers still go out.
void SimUnit::silence(std::uint8_t cmd) {
    on(cmd, Response::none());
}

void SimUnit::set_fallback(Response r) {
    set_fallback(constant(std::move(r)));
}

void SimUnit::set_fallback(Handler h) {
    std::lock_guard lock(script_mutex_);
    script_->fallback = std::move(h);
}

// Drops queues and defaults and restores the initial fallback. A handler the I/O thread has
// already taken out still completes.
void SimUnit::clear_script() {
    std::lock_guard lock(script_mutex_);
    *script_ = Script{};
}

// ---- request log ----

std::vector<Frame> SimUnit::requests() const {
    std::lock_guard lock(log_mutex_);
    return log_;
}

std::vector<Frame> SimUnit::requests_for(std::uint8_t cmd) const {
    std::lock_guard lock(log_mutex_);
    std::vector<Frame> out;
    for (const Frame& f : log_) {
        if (f.cmd == cmd) out.push_back(f);
    }
    return out;
}

std::size_t SimUnit::request_count() const {
    std::lock_guard lock(log_mutex_);
    return log_.size();
}

// n counts everything logged since the last clear_requests(), not since this call, so requests
// that already arrived satisfy it at once.
bool SimUnit::wait_requests(std::size_t n, milliseconds timeout) const {
    std::unique_lock lock(log_mutex_);
    return log_cv_.wait_for(lock, timeout, [&] { return log_.size() >= n; });
}

void SimUnit::clear_requests() {
    std::lock_guard lock(log_mutex_);
    log_.clear();
}

}  // namespace vornek::sim
