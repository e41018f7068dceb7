/*
 * Turns host calls into commands for the unit and turns the replies into J2534 status codes and
 * host output. A request function checks the host's pointers and ranges first, packs a byte
 * payload, sends it with channel_request or channel_command, and checks the reply length before
 * copying from it. Requests addressed to the device itself go through device_request, which holds
 * that device's lock for the exchange. passthru_ioctl dispatches to the helpers by ioctl number.
 * Argument and reply checks that fail here set the last-error text before returning.
 */
#include "lib/requests.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "common/bytes.hpp"
#include "device/device.hpp"
#include "j2534/passthru_msg.hpp"
#include "lib/last_error.hpp"
#include "lib/link_status.hpp"
#include "lib/registry.hpp"
#include "protocol/codes.hpp"

namespace vornek::lib {
namespace {

constexpr std::uint32_t kCommandTimeoutMs = 1000;
constexpr std::uint32_t kVbattTimeoutMs = 500;
constexpr std::uint32_t kInitTimeoutMs = 5000;
constexpr std::uint32_t kVersionTimeoutMs = 1500;
// The limit applies to the mask, the pattern and the flow control message separately, not to their
// sum.
constexpr std::size_t kMaxFilterBytes = 12;
constexpr std::size_t kMaxPeriodicBytes = 12;
constexpr unsigned long kMaxConfigParams = 32;
constexpr const char* kDllVersion = "1.0.10";
constexpr const char* kApiVersion = "04.04";
constexpr const char* kNoProgrammingVoltage = "this device has no programming voltage generator";

// Gives a view into the host's own message, so it is valid only while that message is. DataSize
// comes from the host and is capped so the view cannot run past Data. A null message gives an
// empty view, which is how an absent flow control message becomes a length of 0.
ByteView data_of(const PASSTHRU_MSG* m) {
    if (m == nullptr) return {};
    return ByteView(m->Data, std::min<std::size_t>(m->DataSize, PASSTHRU_DATA_SIZE));
}

bool is_config_parameter(unsigned long p) {
    // The ranges have gaps on purpose of the check: 0, 2 and 0x26 are refused, while 0x25 and
    // 0x8027 are the last accepted values of their ranges.
    return p == 1 || (p >= 3 && p <= 0x25) || (p >= 0x8000 && p <= 0x8027) ||
           (p >= 0xF100 && p <= 0xF103);
}

// Copies at most 79 bytes of text and a NUL into an 80-byte host buffer.
void copy_text(char* out, std::string_view text) {
    const std::size_t n = std::min<std::size_t>(text.size(), 79);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// One request on channel 0 of a device under its lock.
PtResult<Bytes> device_request(const DeviceEntry& entry, std::uint8_t cmd,
                               std::uint32_t timeout_ms) {
    // The lambda limits the lock to the exchange itself. The guard is released when it returns, so
    // the error mapping and the move of the body below run without holding up other users of the
    // device.
    auto reply = [&] {
        std::lock_guard guard(entry.holder->lock);
        return entry.holder->device.request(0, cmd, {}, timeout_ms);
    }();
    if (!reply) return PtFailure{link_error_status(reply.error())};
    return std::move(reply.value().body);
}

// Writes a full unsigned long through output, taken from the first four bytes of the reply. Any
// bytes after those are ignored, and output is left untouched on failure.
unsigned long read_vbatt(std::uint32_t device_id, void* output) {
    if (output == nullptr) {
        set_last_error("pOutput is null");
        return ERR_NULL_PARAMETER;
    }
    const auto entry = lookup_device(device_id);
    if (!entry) {
        set_last_error("unknown device handle - READ_VBATT takes a device handle, not a channel");
        return ERR_INVALID_DEVICE_ID;
    }
    const auto body = device_request(*entry, cmd::READ_VBATT, kVbattTimeoutMs);
    if (!body) return body.status();
    // get_u32 reads four bytes, so the length has to be checked before it runs.
    if (body->size() < 4) {
        set_last_error("short READ_VBATT response");
        return ERR_FAILED;
    }
    *static_cast<unsigned long*>(output) = get_u32(body->data());
    return STATUS_NOERROR;
}

// Sends one address byte and copies the reply into the host's array. NumOfBytes of the output
// works both ways: on entry it is the room in the buffer, on return the number of bytes written.
unsigned long five_baud_init(std::uint32_t channel_id, void* input, void* output) {
    auto* in = static_cast<SBYTE_ARRAY*>(input);
    auto* out = static_cast<SBYTE_ARRAY*>(output);
    if (in == nullptr || out == nullptr) {
        set_last_error("FIVE_BAUD_INIT needs an input and an output SBYTE_ARRAY");
        return ERR_NULL_PARAMETER;
    }
    // The count is tested along with the pointer because BytePtr[0] is read next. Only that first
    // byte is sent, even when the host passes more.
    if (in->NumOfBytes == 0 || in->BytePtr == nullptr) {
        set_last_error("FIVE_BAUD_INIT needs the address byte");
        return ERR_NULL_PARAMETER;
    }
    const std::uint8_t address = in->BytePtr[0];
    const auto body =
        channel_request(channel_id, cmd::FIVE_BAUD_INIT, ByteView(&address, 1), kInitTimeoutMs);
    if (!body) return body.status();
    if (out->BytePtr == nullptr) {
        set_last_error("the output SBYTE_ARRAY has no buffer");
        return ERR_NULL_PARAMETER;
    }
    // A reply longer than the host's buffer is cut without an error: with room for 1 byte and a
    // 2-byte reply, k is 1 and NumOfBytes becomes 1.
    const std::size_t k = std::min<std::size_t>(out->NumOfBytes, body->size());
    // With nothing to copy, memcpy is skipped, since an empty body may have a null data pointer.
    if (k > 0) std::memcpy(out->BytePtr, body->data(), k);
    out->NumOfBytes = static_cast<unsigned long>(k);
    return STATUS_NOERROR;
}

// Sends the data of the input message and, if the host gave an output message, builds a received
// message from the reply. The output is optional; the input is not.
unsigned long fast_init(std::uint32_t channel_id, void* input, void* output) {
    const auto* in = static_cast<const PASSTHRU_MSG*>(input);
    if (in == nullptr) {
        set_last_error("FAST_INIT needs an input PASSTHRU_MSG");
        return ERR_NULL_PARAMETER;
    }
    // data_of would silently cap an oversized message, and a truncated one would go out on the
    // bus. Refusing it here prevents that.
    if (in->DataSize > PASSTHRU_DATA_SIZE) {
        set_last_error("DataSize is larger than PASSTHRU_MSG.Data");
        return ERR_INVALID_MSG;
    }
    // Looked up before sending for two reasons: an unknown channel fails with nothing transmitted,
    // and the protocol is needed for the ProtocolID of the reply.
    const auto protocol = channel_protocol(channel_id);
    if (!protocol) {
        set_last_error("unknown channel handle");
        return ERR_INVALID_CHANNEL_ID;
    }
    const auto body = channel_request(channel_id, cmd::FAST_INIT, data_of(in), kInitTimeoutMs);
    if (!body) return body.status();
    auto* out = static_cast<PASSTHRU_MSG*>(output);
    // The command has already succeeded here, so a null output just means the reply is dropped.
    if (out == nullptr) return STATUS_NOERROR;
    out->ProtocolID = *protocol;
    // The host's struct may hold old contents, so its fields and data are cleared before the reply
    // is filled in.
    out->RxStatus = out->TxFlags = out->Timestamp = out->DataSize = out->ExtraDataIndex = 0;
    std::memset(out->Data, 0, sizeof out->Data);
    if (!j2534::fill_passthru_msg(*out, *body)) {
        set_last_error("FAST_INIT response is longer than a PASSTHRU_MSG");
        return ERR_FAILED;
    }
    // Must come after the fill: before it, DataSize is still the 0 assigned above, and
    // ExtraDataIndex would be 0 as well.
    out->ExtraDataIndex = out->DataSize;
    out->Timestamp = timestamp_us();
    return STATUS_NOERROR;
}

// The output must have room for four unsigned longs: kind, a, b and timestamp, in that order.
// Having no fault to report is a success with four zeros, so a caller tells the cases apart by the
// contents and not by the status.
unsigned long read_bus_fault(std::uint32_t channel_id, void* output) {
    auto* out = static_cast<unsigned long*>(output);
    if (out == nullptr) {
        set_last_error("pOutput is null");
        return ERR_NULL_PARAMETER;
    }
    const auto ref = lookup_channel(channel_id);
    if (!ref) return ref.status();
    // The lock is held just for the query. The host's memory is written after it has been
    // released.
    const auto fault = [&] {
        std::lock_guard guard(ref->entry.holder->lock);
        return ref->entry.holder->device.bus_fault(ref->channel.device_channel);
    }();
    if (!fault) {
        std::fill(out, out + 4, 0ul);
        set_last_error("no bus fault has been reported for this channel");
        return STATUS_NOERROR;
    }
    out[0] = fault->kind;
    out[1] = fault->a;
    out[2] = fault->b;
    out[3] = fault->timestamp_us;
    // The text is set although the call succeeds, so the host can fetch a readable description of
    // the fault through the last-error text.
    set_last_error(bus_fault_text(*fault));
    return STATUS_NOERROR;
}

// Maps the ioctls that need no input or output to their unit command. An empty result means "not
// one of these" and is not an error; passthru_ioctl then goes on to its own switch.
std::optional<std::uint8_t> clear_command(unsigned long ioctl_id) {
    switch (ioctl_id) {
        case CLEAR_TX_BUFFER:
            return cmd::CLEAR_TX_BUFFER;
        case CLEAR_RX_BUFFER:
            return cmd::CLEAR_RX_BUFFER;
        case CLEAR_PERIODIC_MSGS:
            return cmd::CLEAR_PERIODIC_MSGS;
        case CLEAR_MSG_FILTERS:
            return cmd::CLEAR_MSG_FILTERS;
        default:
            return std::nullopt;
    }
}

// The one-byte handle the unit gave back, or a failure.
unsigned long take_handle(const PtResult<Bytes>& body, unsigned long* out, const char* missing) {
    // Shared ending of the two start functions. The status of a failed request is passed on as it
    // is, and *out is written only on success.
    if (!body) return body.status();
    // front() on an empty body is undefined, so a reply without a handle must be caught first.
    if (body->empty()) {
        set_last_error(missing);
        return ERR_FAILED;
    }
    *out = body->front();
    return STATUS_NOERROR;
}

}  // namespace

// Checks the whole filter, then sends four 32-bit words (type and the three lengths), the mask,
// pattern and flow control bytes, and a final word of TxFlags. With 4-byte mask and pattern and no
// flow control message that is 16 + 8 + 4 = 28 bytes. The explicit lengths let the three variable
// parts stand back to back without separators.
unsigned long start_msg_filter(std::uint32_t channel_id, unsigned long filter_type,
                               const PASSTHRU_MSG* mask, const PASSTHRU_MSG* pattern,
                               const PASSTHRU_MSG* flow_control, unsigned long* filter_id) {
    if (filter_id == nullptr) {
        set_last_error("pFilterID is null");
        return ERR_NULL_PARAMETER;
    }
    if (mask == nullptr || pattern == nullptr) {
        set_last_error("mask and pattern are required");
        return ERR_NULL_PARAMETER;
    }
    // A missing flow control message has its own status code, so it is tested apart from the null
    // checks above.
    if (filter_type == FLOW_CONTROL_FILTER && flow_control == nullptr) {
        set_last_error("FLOW_CONTROL_FILTER requires pFlowControlMsg");
        return ERR_NO_FLOW_CONTROL;
    }
    if (filter_type != PASS_FILTER && filter_type != BLOCK_FILTER &&
        filter_type != FLOW_CONTROL_FILTER) {
        set_last_error("unknown filter type");
        return ERR_INVALID_FILTER_ID;
    }
    // The flow control message is taken whatever the filter type, so a null one yields length 0
    // and a non-null one is sent even with a pass or block filter.
    const ByteView m = data_of(mask), p = data_of(pattern), f = data_of(flow_control);
    if (m.size() > kMaxFilterBytes || p.size() > kMaxFilterBytes || f.size() > kMaxFilterBytes) {
        set_last_errorf(
            "filter messages are at most 12 bytes: mask {}, pattern {}, flow control {}", m.size(),
            p.size(), f.size());
        return ERR_INVALID_MSG;
    }
    // The payload carries a single TxFlags word, taken from the mask. That is enough only because
    // the two messages are required to agree here.
    if (mask->DataSize != pattern->DataSize || mask->TxFlags != pattern->TxFlags) {
        set_last_errorf(
            "mask and pattern must share DataSize and TxFlags: mask {} bytes flags "
            "{:#x}, pattern {} bytes flags {:#x}",
            mask->DataSize, mask->TxFlags, pattern->DataSize, pattern->TxFlags);
        return ERR_INVALID_MSG;
    }
    if (filter_type == FLOW_CONTROL_FILTER) {
        // The channel's protocol matters only for this filter type, so the other types skip the
        // lookup.
        const auto ref = lookup_channel(channel_id);
        if (!ref) return ref.status();
        if (ref->channel.protocol_id != ISO15765) {
            set_last_errorf("FLOW_CONTROL_FILTER is for ISO15765; this is a protocol {} channel",
                            ref->channel.protocol_id);
            return ERR_INVALID_FILTER_ID;
        }
    }
    Bytes payload;
    // The order of these words and of the parts appended below is the wire layout; changing either
    // alone would make the lengths describe the wrong bytes.
    for (const unsigned long v :
         {filter_type, static_cast<unsigned long>(m.size()), static_cast<unsigned long>(p.size()),
          static_cast<unsigned long>(f.size())})
        put_u32(payload, static_cast<std::uint32_t>(v));
    for (const ByteView part : {m, p, f}) payload.insert(payload.end(), part.begin(), part.end());
    put_u32(payload, static_cast<std::uint32_t>(mask->TxFlags));
    return take_handle(
        channel_request(channel_id, cmd::START_MSG_FILTER, payload, kCommandTimeoutMs), filter_id,
        "device did not return a filter id");
}

unsigned long stop_msg_filter(std::uint32_t channel_id, unsigned long filter_id) {
    // Handles come back from the unit as one byte. The range check has to precede the cast, or 257
    // would be narrowed to 1 and stop a different filter.
    if (filter_id < 1 || filter_id > 255) {
        set_last_error("unknown filter handle");
        return ERR_INVALID_FILTER_ID;
    }
    const std::uint8_t id = static_cast<std::uint8_t>(filter_id);
    return channel_command(channel_id, cmd::STOP_MSG_FILTER, ByteView(&id, 1));
}

// Sends the interval as a 32-bit word followed by the message bytes: a 10-byte message every 100
// ms makes a 14-byte payload. The handle for stop_periodic_msg is stored in *msg_id.
unsigned long start_periodic_msg(std::uint32_t channel_id, const PASSTHRU_MSG* msg,
                                 unsigned long* msg_id, unsigned long interval_ms) {
    if (msg == nullptr || msg_id == nullptr) {
        set_last_error("pMsg or pMsgID is null");
        return ERR_NULL_PARAMETER;
    }
    // Both ends are accepted: 5 and 65535 pass, 4 and 65536 do not.
    if (interval_ms < 5 || interval_ms > 65535) {
        set_last_error("interval must be 5..65535 ms");
        return ERR_INVALID_TIME_INTERVAL;
    }
    if (msg->DataSize > PASSTHRU_DATA_SIZE) {
        set_last_error("DataSize is larger than PASSTHRU_MSG.Data");
        return ERR_INVALID_MSG;
    }
    if (msg->DataSize == 0) {
        set_last_error("a periodic message with no data");
        return ERR_INVALID_MSG;
    }
    // This test uses the raw DataSize, so the capped length from data_of below equals what the
    // host asked for.
    if (msg->DataSize > kMaxPeriodicBytes) {
        set_last_errorf("a periodic message is at most 12 bytes including the id, not {}",
                        msg->DataSize);
        return ERR_INVALID_MSG;
    }
    const ByteView data = data_of(msg);
    Bytes payload;
    payload.reserve(4 + data.size());
    put_u32(payload, static_cast<std::uint32_t>(interval_ms));
    payload.insert(payload.end(), data.begin(), data.end());
    return take_handle(
        channel_request(channel_id, cmd::START_PERIODIC_MSG, payload, kCommandTimeoutMs), msg_id,
        "device did not return a periodic message id");
}

unsigned long stop_periodic_msg(std::uint32_t channel_id, unsigned long msg_id) {
    // As with filters, the handle must fit one byte before the cast, and 0 is refused as well.
    if (msg_id < 1 || msg_id > 255) {
        set_last_error("unknown periodic message handle");
        return ERR_INVALID_MSG_ID;
    }
    const std::uint8_t id = static_cast<std::uint8_t>(msg_id);
    return channel_command(channel_id, cmd::STOP_PERIODIC_MSG, ByteView(&id, 1));
}

// Reading and writing share one payload: a pair of 32-bit words, parameter then value, for each
// entry. A read therefore also sends the values the host left in the list; a write ignores the
// body of a successful reply.
unsigned long sconfig_request(std::uint32_t channel_id, SCONFIG_LIST* list, bool set) {
    if (list == nullptr) {
        set_last_error("pInput is null");
        return ERR_NULL_PARAMETER;
    }
    const unsigned long n = list->NumOfParams;
    if (n == 0 || list->ConfigPtr == nullptr) {
        set_last_error("SCONFIG_LIST is empty");
        return ERR_NULL_PARAMETER;
    }
    // Checked before the loop, this bounds both the reads from the host's array and the payload,
    // which reaches at most 32 * 8 = 256 bytes.
    if (n > kMaxConfigParams) {
        set_last_errorf("{} parameters; the device accepts {}", n, kMaxConfigParams);
        return ERR_EXCEEDED_LIMIT;
    }
    Bytes payload;
    for (unsigned long i = 0; i < n; ++i) {
        const SCONFIG& c = list->ConfigPtr[i];
        // One unknown parameter refuses the whole list. Nothing has been sent by then, so a
        // SET_CONFIG is not half applied by this check.
        if (!is_config_parameter(c.Parameter)) {
            set_last_errorf("parameter 0x{:X} is not a J2534 GET_CONFIG/SET_CONFIG parameter",
                            c.Parameter);
            return ERR_NOT_SUPPORTED;
        }
        put_u32(payload, static_cast<std::uint32_t>(c.Parameter));
        put_u32(payload, static_cast<std::uint32_t>(c.Value));
    }
    const auto body = channel_request(channel_id, set ? cmd::SET_CONFIG : cmd::GET_CONFIG, payload,
                                      kCommandTimeoutMs);
    if (!body) return body.status();
    if (set) return STATUS_NOERROR;
    // Each entry takes 8 bytes, so 3 parameters need at least 24. Checking the total first means
    // no value in the host's list changes on a short reply.
    if (body->size() < 8 * n) {
        set_last_errorf("GET_CONFIG returned {} bytes for {} parameters", body->size(), n);
        return ERR_FAILED;
    }
    // Skips the first word of each pair: entry 2 is read from offset 8 * 2 + 4 = 20. Values are
    // matched by position, so the reply has to keep the order of the request.
    for (unsigned long i = 0; i < n; ++i) list->ConfigPtr[i].Value = get_u32(&(*body)[8 * i + 4]);
    return STATUS_NOERROR;
}

unsigned long passthru_ioctl(std::uint32_t id, unsigned long ioctl_id, void* input, void* output) {
    // The clear ioctls are tried first because they share one form: a channel command with no
    // payload. They ignore input and output.
    if (const auto clear = clear_command(ioctl_id)) return channel_command(id, *clear, {});
    switch (ioctl_id) {
        case GET_CONFIG:
        case SET_CONFIG:
            return sconfig_request(id, static_cast<SCONFIG_LIST*>(input), ioctl_id == SET_CONFIG);
        case READ_VBATT:
            return read_vbatt(id, output);
        case FIVE_BAUD_INIT:
            return five_baud_init(id, input, output);
        case FAST_INIT:
            return fast_init(id, input, output);
        // Answered without contacting the unit or checking the handle.
        case READ_PROG_VOLTAGE:
            set_last_error(kNoProgrammingVoltage);
            return ERR_NOT_SUPPORTED;
        case VORNEK_READ_BUS_FAULT:
            return read_bus_fault(id, output);
        default:
            set_last_errorf("unknown ioctl 0x{:02X}", ioctl_id);
            return ERR_INVALID_IOCTL_ID;
    }
}

// Each of the three buffers must hold 80 bytes, the size copy_text assumes.
unsigned long read_version(std::uint32_t device_id, char* firmware, char* dll, char* api) {
    if (firmware == nullptr || dll == nullptr || api == nullptr) {
        set_last_error("a version buffer is null");
        return ERR_NULL_PARAMETER;
    }
    // These two are constants and are filled before the device is touched, so they are valid even
    // when the firmware query fails. The firmware buffer is not written in that case.
    copy_text(dll, kDllVersion);
    copy_text(api, kApiVersion);
    const auto entry = lookup_device(device_id);
    if (!entry) return entry.status();
    const auto body = device_request(*entry, cmd::GET_VERSION, kVersionTimeoutMs);
    if (!body) return body.status();
    // The highest index read below is 10, so a 12-byte minimum covers every access.
    if (body->size() < 12) {
        set_last_error("short GET_VERSION response");
        return ERR_FAILED;
    }
    const Bytes& b = *body;
    // Each version is stored with its last number first: bytes 4, 5, 6 holding 3, 2, 1 print as
    // "ESP 1.2.3". Bytes 7 and 11 are not shown. The formatted string is a temporary that lives
    // until copy_text has returned.
    copy_text(firmware,
              fmt::format("ESP {}.{}.{} / STM {}.{}.{}", b[6], b[5], b[4], b[10], b[9], b[8]));
    return STATUS_NOERROR;
}

// Gives the same answer as READ_PROG_VOLTAGE, with no arguments to check and no unit command.
unsigned long set_programming_voltage() {
    set_last_error(kNoProgrammingVoltage);
    return ERR_NOT_SUPPORTED;
}

}  // namespace vornek::lib
