/*
 * Carries out the host's connect, disconnect, read and write calls by turning them into exchanges
 * with the unit and mapping each outcome to a status and a last-error text. Null pointers are
 * refused before the identifier is looked up. The device lock is then held for the whole exchange,
 * waiting included, so a long read on one channel delays other calls on the same device; a close
 * can still cut it short through the shared closed flag. A channel record is created only after
 * the unit accepts the connect, and removed only after it accepts the disconnect.
 */
#include "lib/channels.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <mutex>

#include "common/bytes.hpp"
#include "device/device.hpp"
#include "j2534/passthru_msg.hpp"
#include "lib/last_error.hpp"
#include "lib/link_status.hpp"
#include "lib/registry.hpp"
#include "protocol/codes.hpp"

namespace vornek::lib {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::uint32_t kConnectTimeoutMs = 1000;
constexpr std::uint32_t kDisconnectTimeoutMs = 1000;
// A WRITE_MSG always gets this long to be answered, and a queued message this much
// longer than the caller's Timeout to be confirmed.
constexpr std::uint32_t kWifiMinimumMs = 1500;
constexpr std::uint32_t kSerialMinimumMs = 50;

// Rounds down, so less than 1 ms left gives 0 and counts as expired.
std::uint32_t ms_left(Clock::time_point deadline) {
    const auto now = Clock::now();
    if (now >= deadline) return 0;
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - now).count();
    return static_cast<std::uint32_t>(
        std::min<long long>(left, std::numeric_limits<std::uint32_t>::max()));
}

// TxFlags and DataSize as two 32-bit words, then the data: a 12-byte CAN message makes 20 bytes.
// DataSize must have passed check_write, or the insert would read beyond Data.
Bytes write_payload(const PASSTHRU_MSG& m) {
    Bytes p;
    p.reserve(8 + m.DataSize);
    put_u32(p, static_cast<std::uint32_t>(m.TxFlags));
    put_u32(p, static_cast<std::uint32_t>(m.DataSize));
    p.insert(p.end(), m.Data, m.Data + m.DataSize);
    return p;
}

// Checks of message i against the channel; STATUS_NOERROR when it may be sent.
unsigned long check_write(const PASSTHRU_MSG& m, std::size_t i, std::uint32_t protocol_id) {
    if (m.ProtocolID != protocol_id) {
        set_last_errorf("message {} is protocol {} on a protocol {} channel", i, m.ProtocolID,
                        protocol_id);
        return ERR_MSG_PROTOCOL_ID;
    }
    // This bound protects the copy out of Data; the protocol's own range comes after it. A CAN
    // message of 20 bytes passes here and fails there.
    if (m.DataSize > PASSTHRU_DATA_SIZE) {
        set_last_errorf("message {} declares DataSize {} but PASSTHRU_MSG.Data holds {}", i,
                        m.DataSize, PASSTHRU_DATA_SIZE);
        return ERR_INVALID_MSG;
    }
    const auto range = j2534::write_data_range(protocol_id);
    if (!range || m.DataSize < range->min || m.DataSize > range->max) {
        set_last_errorf("message {}: DataSize {} is outside 4..={} for protocol {}", i, m.DataSize,
                        range ? range->max : 0, protocol_id);
        return ERR_INVALID_MSG;
    }
    return STATUS_NOERROR;
}

// Waits for the unit's confirmation of a queued message.
unsigned long confirm_write(Device& device, std::uint8_t channel, std::uint16_t seq, std::size_t i,
                            Clock::time_point deadline, unsigned long timeout_ms) {
    const auto grace = milliseconds(device.over_wifi() ? kWifiMinimumMs : kSerialMinimumMs);
    // The wait ends at the later of the two times. On serial, 10 ms left still gives 50 ms from
    // now, while 200 ms left stays 200.
    const auto done = device.wait_tx_done(channel, seq, std::max(deadline, Clock::now() + grace));
    if (done && done.value() == 0) return STATUS_NOERROR;
    if (done) {
        const std::uint8_t s = done.value();
        set_last_errorf(
            "message {} was not transmitted: {} (device status 0x{:02X}){}", i,
            s == 9 ? "the ECU never sent flow control" : "the device gave the transmission up", s,
            bus_fault_suffix(device, channel));
        // A device status up to ERR_INVALID_DEVICE_ID is returned unchanged as the J2534 status,
        // so 9 stays 9; anything higher becomes ERR_FAILED.
        return s <= ERR_INVALID_DEVICE_ID ? s : ERR_FAILED;
    }
    // The message is not withdrawn. If its confirmation comes later, it is filed under its own
    // number and cannot satisfy the wait for another message.
    if (done.error().kind == LinkError::Kind::Timeout) {
        set_last_errorf(
            "message {} was accepted by the device but had not been transmitted "
            "when the {} ms Timeout expired; it is still going out",
            i, timeout_ms);
        return ERR_TIMEOUT;
    }
    return link_error_status(done.error());
}

}  // namespace

// Caps instead of cutting bits off: where unsigned long has 64 bits, 0x100000000 would otherwise
// become 0 and turn a very long wait into none. read_msgs also uses it to cap the message count.
std::uint32_t host_ms(unsigned long ms) {
    return ms > std::numeric_limits<std::uint32_t>::max()
               ? std::numeric_limits<std::uint32_t>::max()
               : static_cast<std::uint32_t>(ms);
}

// Gives text only while the fault is newer than the last message received on the channel, so an
// old fault is not blamed for a new failure. It reads the device's records, so the caller must
// hold the device lock.
std::string bus_fault_suffix(const Device& device, std::uint8_t device_channel) {
    if (!device.bus_fault_is_current(device_channel)) return {};
    const auto fault = device.bus_fault(device_channel);
    if (!fault) return {};
    return " - " + bus_fault_text(*fault);
}

unsigned long connect_channel(std::uint32_t device_id, unsigned long protocol_id,
                              unsigned long flags, unsigned long baud_rate,
                              unsigned long* channel_id) {
    if (channel_id == nullptr) {
        set_last_error("pChannelID is null");
        return ERR_NULL_PARAMETER;
    }
    if (!j2534::is_supported_protocol(protocol_id)) {
        set_last_errorf("protocol {} is not supported", protocol_id);
        return ERR_INVALID_PROTOCOL_ID;
    }
    Bytes payload;
    put_u32(payload, static_cast<std::uint32_t>(protocol_id));
    put_u32(payload, static_cast<std::uint32_t>(flags));
    put_u32(payload, static_cast<std::uint32_t>(baud_rate));
    // The entry shares ownership of the device, which keeps it alive through this call even if
    // another thread closes it meanwhile.
    const auto entry = lookup_device(device_id);
    if (!entry) return entry.status();

    std::uint8_t device_channel = 0;
    {
        SharedDevice& shared = *entry->holder;
        std::lock_guard guard(shared.lock);
        // Sent on channel 0, because the unit only names the new channel in its reply.
        const auto reply = shared.device.request(0, cmd::CONNECT, payload, kConnectTimeoutMs);
        if (!reply) {
            const LinkError& e = reply.error();
            // Over Wi-Fi, status 1 in answer to CONNECT is told as USB-only mode. Over USB the
            // same status takes the general mapping below.
            if (e.kind == LinkError::Kind::Status && e.status == 1 && shared.device.over_wifi()) {
                set_last_error(
                    "device in USB-only mode: connect it by USB, open the VORNEK "
                    "configuration app");
                return ERR_NOT_SUPPORTED;
            }
            return link_error_status(e);
        }
        // A reply can succeed with nothing after its status header; without a channel number there
        // is nothing to address later requests to.
        if (reply->body.empty()) {
            set_last_error("device did not return a channel");
            return ERR_FAILED;
        }
        // This is the unit's own channel number, used in frames. The host gets a different
        // identifier from create_channel.
        device_channel = reply->body[0];
        // Nothing received or confirmed on an earlier channel with this number survives.
        shared.device.forget_channel(device_channel);
    }
    *channel_id = create_channel(device_id, static_cast<std::uint32_t>(protocol_id),
                                 static_cast<std::uint32_t>(flags), device_channel);
    return STATUS_NOERROR;
}

// Asks the unit first, and drops the queued data and the host's record only once it has agreed.
unsigned long disconnect_channel(std::uint32_t channel_id) {
    const auto ref = lookup_channel(channel_id);
    if (!ref) return ref.status();
    {
        SharedDevice& shared = *ref->entry.holder;
        std::lock_guard guard(shared.lock);
        const std::uint8_t ch = ref->channel.device_channel;
        const auto reply = shared.device.request(ch, cmd::DISCONNECT, {}, kDisconnectTimeoutMs);
        // The record stays on failure, so the host may try again.
        if (!reply) return link_error_status(reply.error());
        // Forgotten in the same lock span as the DISCONNECT: a Connect that reuses the
        // number afterwards keeps what arrives for it.
        shared.device.forget_channel(ch);
    }
    remove_channel(channel_id);
    return STATUS_NOERROR;
}

unsigned long read_msgs(std::uint32_t channel_id, PASSTHRU_MSG* msgs, unsigned long* num_msgs,
                        unsigned long timeout_ms) {
    if (msgs == nullptr || num_msgs == nullptr) {
        set_last_error("pMsg or pNumMsgs is null");
        return ERR_NULL_PARAMETER;
    }
    // On entry this is the room in msgs; on return it holds the number delivered. It is saved
    // before the zeroing, so the error returns that follow report 0 messages.
    const unsigned long n = *num_msgs;
    *num_msgs = 0;
    if (n == 0) return STATUS_NOERROR;
    const auto ref = lookup_channel(channel_id);
    if (!ref) return ref.status();
    const Channel& ch = ref->channel;

    SharedDevice& shared = *ref->entry.holder;
    std::lock_guard guard(shared.lock);
    // The batch takes the loss marks out of the queue, so this call has to report them; a later
    // read would not see them again.
    RxBatch batch = shared.device.read_messages(ch.device_channel, host_ms(timeout_ms), host_ms(n));
    unsigned long k = 0;
    bool dropped = false;
    for (const RxMessage& m : batch.messages) {
        PASSTHRU_MSG& out = msgs[k];
        out.ProtocolID = ch.protocol_id;
        out.RxStatus = out.TxFlags = out.Timestamp = out.DataSize = out.ExtraDataIndex = 0;
        std::memset(out.Data, 0, sizeof out.Data);
        // k moves on only for a message that fits, so the next one reuses the slot and the
        // delivered ones stay contiguous. If the second of three is too large, slots 0 and 1 are
        // filled and k is 2.
        if (!j2534::fill_passthru_msg(out, m.frame.payload)) {
            dropped = true;
            continue;
        }
        out.Timestamp = m.timestamp_us;
        out.ExtraDataIndex = out.DataSize;
        // Must follow the fill, as it may read the identifier from Data and DataSize.
        out.RxStatus = j2534::rx_status(out, m.extended_id, ch.protocol_id, ch.flags);
        ++k;
    }
    *num_msgs = k;
    // A loss outranks success: the host gets ERR_BUFFER_OVERFLOW while *num_msgs still counts the
    // messages delivered with it.
    if (batch.overflowed || dropped) {
        if (batch.loss_reason.kind != LossReason::Kind::None)
            set_last_error(loss_reason_text(batch.loss_reason));
        else
            set_last_error("messages were lost before they could be delivered");
        return ERR_BUFFER_OVERFLOW;
    }
    // Delivered messages hide a link error for this call. The device keeps the error, so a later
    // read with nothing left in the queue reports it.
    if (k > 0) return STATUS_NOERROR;
    if (!batch.error) {
        set_last_errorf("no messages available{}",
                        bus_fault_suffix(shared.device, ch.device_channel));
        return ERR_BUFFER_EMPTY;
    }
    set_last_errorf("link error: {}", batch.error->text);
    return ERR_DEVICE_NOT_CONNECTED;
}

unsigned long write_msgs(std::uint32_t channel_id, const PASSTHRU_MSG* msgs,
                         unsigned long* num_msgs, unsigned long timeout_ms) {
    if (msgs == nullptr || num_msgs == nullptr) {
        set_last_error("pMsg or pNumMsgs is null");
        return ERR_NULL_PARAMETER;
    }
    const unsigned long n = *num_msgs;
    if (n == 0) return STATUS_NOERROR;
    // One deadline covers all messages. It starts before the lock is taken, so time spent waiting
    // for another call counts against it.
    const auto deadline = Clock::now() + milliseconds(host_ms(timeout_ms));
    const auto ref = lookup_channel(channel_id);
    if (!ref) return ref.status();
    const Channel& ch = ref->channel;

    SharedDevice& shared = *ref->entry.holder;
    std::lock_guard guard(shared.lock);
    Device& device = shared.device;
    const std::uint32_t minimum = device.over_wifi() ? kWifiMinimumMs : kSerialMinimumMs;
    unsigned long written = 0;
    // Leaves the host the number of messages completed before the failure: if msgs[2] fails,
    // *num_msgs is 2.
    const auto fail = [&](unsigned long status) {
        *num_msgs = written;
        return status;
    };
    for (unsigned long i = 0; i < n; ++i) {
        const PASSTHRU_MSG& m = msgs[i];
        // Each message is checked just before it is sent, so a bad third one does not stop the
        // first two from going out.
        if (const unsigned long st = check_write(m, i, ch.protocol_id); st != STATUS_NOERROR)
            return fail(st);
        // The first message is tried even if the deadline passed while waiting for the lock; from
        // the second on, 0 left ends the call when a Timeout was given.
        const std::uint32_t left = ms_left(deadline);
        // With Timeout 0 every message is sent without waiting for confirmations.
        if (timeout_ms > 0 && i > 0 && left == 0) {
            set_last_errorf("{} of {} messages were written before the timeout", written, n);
            return fail(ERR_TIMEOUT);
        }
        // The reply gets at least the minimum: with 10 ms left on serial the request still waits
        // up to 50 ms, so the call can outlast the caller's Timeout.
        const auto reply = device.request(ch.device_channel, cmd::WRITE_MSG, write_payload(m),
                                          std::max(left, minimum));
        if (!reply) {
            const unsigned long st = link_error_status(reply.error());
            const std::string suffix = bus_fault_suffix(device, ch.device_channel);
            if (!suffix.empty()) set_last_error(last_error_text() + suffix);
            return fail(st);
        }
        // A first body byte of 0 means the unit has only queued the message, and a TX_DONE event
        // carrying the reply's seq will tell the result. An empty body or any other value counts
        // as already sent.
        const bool gone_out = reply->body.empty() || reply->body[0] != 0;
        if (!gone_out && timeout_ms > 0) {
            const unsigned long st =
                confirm_write(device, ch.device_channel, reply->seq, i, deadline, timeout_ms);
            if (st != STATUS_NOERROR) return fail(st);
        }
        // With Timeout 0 a queued message is counted here as soon as the unit accepts it, before
        // its transmission is known.
        ++written;
    }
    *num_msgs = written;
    return STATUS_NOERROR;
}

}  // namespace vornek::lib
