/*
 * Turns event frames into per-channel records and hands them to readers, transmit waiters and
 * fault queries. Both waiting calls, read_messages and wait_tx_done, pull bytes off the link
 * themselves and dispatch every decoded frame, so a wait on one channel also files what arrives
 * for the others. One counter numbers received messages and bus faults together, which lets a
 * fault be judged newer or older than the last message. Loss marks last until a read takes them or
 * the channel is forgotten; bus faults outlive both.
 */
#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "common/bytes.hpp"
#include "device/device.hpp"
#include "protocol/codes.hpp"

namespace vornek {

namespace {

// Values of the first payload byte of a BUS_STATUS event. Kinds 4 and 5 become loss marks on the
// receive queue; the others are kept as bus faults.
constexpr std::uint8_t kLossReport = 4;
constexpr std::uint8_t kIso15765Abandoned = 5;
constexpr std::uint8_t kCanBusOff = 1;
constexpr std::uint8_t kCanErrorPassive = 2;
constexpr std::uint8_t kTp20Failure = 3;

bool is_can_fault(std::uint8_t kind) {
    return kind == kCanBusOff || kind == kCanErrorPassive;
}

// Counts are not added up: reports of 3 and then 5 dropped messages before one read are told as 3.
void note_loss(RxQueue& queue, const LossReason& loss) {
    queue.overflowed = true;
    // The first loss since the last read is the one reported.
    if (queue.loss_reason.kind == LossReason::Kind::None) queue.loss_reason = loss;
}

std::string iso15765_reason_text(std::uint8_t reason) {
    switch (reason) {
        case 1:
            return "consecutive frame never came (N_Cr)";
        case 2:
            return "consecutive frame out of sequence";
        case 3:
            return "too long, or previous message unread";
        default:
            return fmt::format("reason 0x{:02X}", reason);
    }
}

}  // namespace

void Device::dispatch_event(Frame frame) {
    if (frame.kind != FrameKind::Event) return;
    const std::uint8_t channel = frame.channel;
    const auto& p = frame.payload;

    if (frame.cmd == event::RX_MSG) {
        ++event_counter_;
        RxQueue& queue = rx_queues_[channel];
        queue.last_rx_event = event_counter_;
        // A full queue gives up its oldest message: the 513th unread one pushes out the first, and
        // the newest 512 remain.
        if (queue.messages.size() >= kRxQueueCapacity) {
            queue.messages.pop_front();
            note_loss(queue, LossReason{LossReason::Kind::NotReadInTime});
        }
        // On a received message, bit 0 of seq marks an extended identifier. It is read before the
        // frame is moved into the queue.
        const bool extended = (frame.seq & 1u) != 0;
        queue.messages.push_back(RxMessage{std::move(frame), timestamp_us(), extended});
        return;
    }
    // The events below index up to p[3], so a shorter payload is dropped. RX_MSG has returned by
    // now, so a short message is still delivered.
    if (p.size() < 4) return;

    if (frame.cmd == event::BUS_STATUS) {
        const std::uint8_t kind = p[0];
        if (kind == kLossReport) {
            // The flag bits in p[3] depend on the kind: for a loss report bit 1 picks the cause,
            // for a bus fault bit 0 means cleared.
            const auto lost =
                (p[3] & 0x02) ? LossReason::Kind::CanFifoOverrun : LossReason::Kind::DeviceDropped;
            // This creates the queue if the channel has none, so a loss is reported even where no
            // message ever arrived.
            note_loss(rx_queues_[channel], LossReason{lost, get_u16(&p[1])});
        } else if (kind == kIso15765Abandoned) {
            note_loss(rx_queues_[channel],
                      LossReason{LossReason::Kind::Iso15765Abandoned, 0, p[1], p[2]});
        } else if (p[3] & 0x01) {
            // Clearing either CAN fault lifts both CAN kinds on every channel.
            if (is_can_fault(kind)) {
                std::erase_if(bus_faults_,
                              [](const auto& e) { return is_can_fault(e.second.kind); });
            } else {
                bus_faults_.erase(channel);
            }
        } else {
            ++event_counter_;
            // A repeated report replaces the stored fault under a new number, so it is current
            // again even if messages came in between.
            bus_faults_[channel] = BusFault{event_counter_, timestamp_us(), kind, p[1], p[2]};
        }
        return;
    }
    // One confirmation is kept per channel; a newer one replaces one that nobody collected.
    if (frame.cmd == event::TX_DONE) tx_done_[channel] = TxDone{get_u16(&p[0]), p[2]};
}

bool Device::has_pending(std::uint8_t channel) const {
    const auto it = rx_queues_.find(channel);
    // A loss mark alone counts as pending, so a read returns at once to report it.
    return it != rx_queues_.end() && (!it->second.messages.empty() || it->second.overflowed);
}

RxBatch Device::read_messages(std::uint8_t channel, std::uint32_t timeout_ms, std::uint32_t max) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    RxBatch batch;
    if (link_error_) {
        batch.error = *link_error_;
    } else {
        while (!is_closed()) {
            const bool pending = has_pending(channel);
            // Worked out before the read: once the deadline has passed, one last read of 0 ms
            // still runs before the loop ends. A timeout of 0 therefore still collects what is
            // waiting.
            const auto slice = read_slice_ms(deadline);
            // With something queued only what is already waiting is collected.
            auto bytes = read_link(pending ? 0 : slice.value_or(0));
            if (!bytes) {
                // read_link stores the failure in link_error_ before returning it, so there is a
                // value to dereference.
                batch.error = *link_error_;
                break;
            }
            dispatch_all(*bytes);
            if (pending || !slice || has_pending(channel)) break;
        }
    }

    // This part also runs after a link error or a close, so messages filed earlier still reach the
    // caller beside batch.error.
    const auto it = rx_queues_.find(channel);
    if (it == rx_queues_.end()) return batch;
    RxQueue& queue = it->second;
    // The loss marks are handed over once, even when max leaves messages in the queue.
    batch.overflowed = std::exchange(queue.overflowed, false);
    batch.loss_reason = std::exchange(queue.loss_reason, LossReason{});
    const std::size_t n = std::min<std::size_t>(queue.messages.size(), max);
    batch.messages.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        batch.messages.push_back(std::move(queue.messages.front()));
        queue.messages.pop_front();
    }
    return batch;
}

// Filed confirmations are looked at before the error, closed and deadline checks, so one that
// already arrived, perhaps during the request itself, is returned in spite of them.
LinkResult<std::uint8_t> Device::wait_tx_done(std::uint8_t channel, std::uint16_t seq,
                                              Clock::time_point deadline) {
    for (;;) {
        // A confirmation of another request stays for its own waiter.
        if (const auto it = tx_done_.find(channel); it != tx_done_.end() && it->second.seq == seq) {
            const std::uint8_t status = it->second.status;
            tx_done_.erase(it);
            return status;
        }
        if (link_error_) return *link_error_;
        if (is_closed()) return LinkError::closed();
        const auto slice = read_slice_ms(deadline);
        if (!slice) return LinkError::timeout();
        auto bytes = read_link(*slice);
        if (!bytes) return *link_error_;
        dispatch_all(*bytes);
    }
}

// Loss marks go with the queue. Bus faults stay, because they end only when the unit reports them
// cleared.
void Device::forget_channel(std::uint8_t channel) {
    rx_queues_.erase(channel);
    tx_done_.erase(channel);
}

// Faults filed under channel 0 count for every channel, and the newer record wins: own number 7
// against unit number 9 gives the unit's fault.
std::optional<BusFault> Device::bus_fault(std::uint8_t channel) const {
    std::optional<BusFault> own;
    if (const auto it = bus_faults_.find(channel); it != bus_faults_.end()) own = it->second;
    if (channel == 0) return own;
    const auto unit = bus_faults_.find(0);
    if (unit == bus_faults_.end()) return own;
    if (own && own->event_no >= unit->second.event_no) return own;
    return unit->second;
}

// A later message on the channel outdates the fault: fault 5 followed by message 6 gives false. A
// queue created only by a loss report has last_rx_event 0, so the fault still counts.
bool Device::bus_fault_is_current(std::uint8_t channel) const {
    const auto fault = bus_fault(channel);
    if (!fault) return false;
    const auto it = rx_queues_.find(channel);
    return it == rx_queues_.end() || it->second.last_rx_event < fault->event_no;
}

std::string loss_reason_text(const LossReason& reason) {
    switch (reason.kind) {
        case LossReason::Kind::NotReadInTime:
            return "messages lost before they could be delivered: channel not read in time";
        case LossReason::Kind::DeviceDropped:
            return fmt::format(
                "device dropped {} receive message(s): host not draining, or link too slow",
                reason.count);
        case LossReason::Kind::CanFifoOverrun:
            return fmt::format(
                "CAN controller receive FIFO overran {} time(s): frames lost in the device",
                reason.count);
        case LossReason::Kind::Iso15765Abandoned:
            // Pairs are stored from 0 but shown from 1, so pair 0 reads as "pair 1".
            return fmt::format("ISO 15765 receive abandoned, pair {}: {}",
                               static_cast<unsigned>(reason.pair) + 1u,
                               iso15765_reason_text(reason.reason));
        case LossReason::Kind::None:
            break;
    }
    return {};
}

std::string bus_fault_text(const BusFault& fault) {
    const unsigned a = fault.a;
    const unsigned b = fault.b;
    switch (fault.kind) {
        case kCanBusOff:
            return fmt::format(
                "the device reported CAN bus-off (transmit errors {}, receive errors {})", a, b);
        case kCanErrorPassive:
            return fmt::format(
                "the device reported CAN error-passive (transmit errors {}, receive errors {})", a,
                b);
        case kTp20Failure:
            return fmt::format("the device reported a TP2.0 failure (reason {}, channel state {})",
                               a, b);
        default:
            return fmt::format("the device reported bus error kind 0x{:02X} ({}, {})",
                               static_cast<unsigned>(fault.kind), a, b);
    }
}

}  // namespace vornek
