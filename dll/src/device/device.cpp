#include "device/device.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "common/bytes.hpp"
#include "protocol/codes.hpp"

namespace vornek {

namespace {

// Reads are sliced so that the closed flag is looked at about every 50 ms.
constexpr std::uint32_t kSliceMs = 50;

constexpr auto kCloseBudget = std::chrono::seconds(1);
constexpr std::uint32_t kDisconnectFloorMs = 100;

// Whole milliseconds left before the deadline, or 0 once it has passed.
std::uint64_t whole_ms_left(Device::Clock::time_point deadline) {
    const auto now = Device::Clock::now();
    if (now >= deadline) return 0;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
}

}  // namespace

Device::Device(std::unique_ptr<Transport> transport)
    : transport_(std::move(transport)), closed_(std::make_shared<std::atomic<bool>>(false)) {}

void Device::set_target(std::string target, bool over_wifi) {
    target_ = std::move(target);
    over_wifi_ = over_wifi;
}

std::optional<std::uint32_t> Device::read_slice_ms(Clock::time_point deadline) {
    const auto now = Clock::now();
    if (now >= deadline) return std::nullopt;
    // Under one millisecond left reads 0 ms, which only collects what is already waiting.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    return static_cast<std::uint32_t>(std::min<std::int64_t>(left.count(), kSliceMs));
}

Result<std::span<const std::uint8_t>> Device::read_link(std::uint32_t ms) {
    auto got = transport_->read_timeout(ms);
    if (got) return got;
    if (!link_error_) link_error_ = LinkError::failed(got.error());
    return fail(link_error_->text);
}

LinkResult<Reply> Device::request(std::uint8_t channel, std::uint8_t cmd,
                                  std::span<const std::uint8_t> payload, std::uint32_t timeout_ms) {
    if (link_error_) return *link_error_;

    // The number is used up even when the request fails below.
    seq_ = static_cast<std::uint16_t>(seq_ + 1);
    if (seq_ == 0) seq_ = 1;
    const std::uint16_t seq = seq_;

    tx_buffer_.clear();
    if (!encode_frame_into(tx_buffer_, FrameKind::Request, seq, channel, cmd, payload))
        return LinkError::failed("payload too large");
    // A call that got the device after a close must not reach the unit.
    if (is_closed()) return LinkError::closed();
    if (auto sent = transport_->write_all(tx_buffer_); !sent)
        return LinkError::failed(sent.error());

    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (is_closed()) return LinkError::closed();
        const auto slice = read_slice_ms(deadline);
        if (!slice) return LinkError::timeout();
        auto bytes = read_link(*slice);
        if (!bytes) return *link_error_;
        if (auto outcome = take_reply(*bytes, seq)) return std::move(*outcome);
    }
}

std::optional<LinkResult<Reply>> Device::take_reply(std::span<const std::uint8_t> bytes,
                                                    std::uint16_t seq) {
    frames_.clear();
    decoder_.push(bytes, frames_);
    std::optional<LinkResult<Reply>> outcome;
    for (Frame& f : frames_) {
        if (outcome || f.kind != FrameKind::Reply || f.seq != seq) {
            dispatch_event(std::move(f));
            continue;
        }
        // Channel and command of the reply are not compared: the number decides.
        if (f.payload.size() < 4) {
            outcome.emplace(LinkError::failed("truncated response"));
        } else if (f.payload[0] != device_status::OK) {
            outcome.emplace(LinkError::device_status(f.payload[0]));
        } else {
            outcome.emplace(Reply{seq, Bytes(f.payload.begin() + 4, f.payload.end())});
        }
    }
    frames_.clear();
    return outcome;
}

void Device::dispatch_all(std::span<const std::uint8_t> bytes) {
    frames_.clear();
    decoder_.push(bytes, frames_);
    for (Frame& f : frames_) dispatch_event(std::move(f));
    frames_.clear();
}

void Device::drain_link(std::uint32_t slice_ms, std::uint32_t total_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(total_ms);
    while (Clock::now() < deadline) {
        // Failures here are not kept: the link is only being emptied.
        auto got = transport_->read_timeout(slice_ms);
        if (!got || got->empty()) break;
    }
    decoder_.reset();
}

void Device::close(const DeviceEntry& entry, const std::vector<std::uint8_t>& channels) {
    // Through the registry's handle: the lock may be held by the call being ended.
    if (entry.closed) {
        entry.closed->store(true, std::memory_order_release);
    } else if (entry.holder) {
        entry.holder->device.closed_->store(true, std::memory_order_release);
    }
    if (!entry.holder) return;

    std::lock_guard<std::mutex> hold(entry.holder->lock);
    Device& device = entry.holder->device;
    // Reopened just for the disconnects below.
    device.closed_->store(false, std::memory_order_release);
    const auto deadline = Clock::now() + kCloseBudget;
    for (const std::uint8_t channel : channels) {
        const std::uint64_t left = std::min<std::uint64_t>(
            whole_ms_left(deadline), std::numeric_limits<std::uint32_t>::max());
        const auto timeout =
            static_cast<std::uint32_t>(std::max<std::uint64_t>(left, kDisconnectFloorMs));
        (void)device.request(channel, cmd::DISCONNECT, {}, timeout);
    }
    device.closed_->store(true, std::memory_order_release);
}

std::uint32_t timestamp_us() {
    // Taking now first makes the first call exactly 1; a thread that read the clock just
    // before another one set the start sees a negative span, counted as 0.
    const auto now = Device::Clock::now();
    static const Device::Clock::time_point start = now;  // thread-safe, nothing to destroy
    const auto elapsed = std::max(now - start, Device::Clock::duration::zero());
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(us) + 1u);
}

}  // namespace vornek
