/*
 * Drives the loaded driver through sessions with a simulated unit and reports each result by name.
 * run_unit passes one Session through the steps from open to close; the handles stored by the
 * early steps feed the later ones. The steps depend on their order, because expected handle
 * numbers, queued replies and the last-error text carry over from one to the next. The check
 * names, messages and scripted values have counterparts in the Linux test, so both sides must
 * change together.
 */
#include <fmt/format.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "tests/windows/host/scenarios.hpp"

namespace vornek::winhost {
namespace {

using Data = std::vector<unsigned char>;

// The messages the Linux side scripts the unit for: the first write is answered with two
// received messages and a confirmation, the second with "no flow control".
const Data kRequest = {0x00, 0x00, 0x07, 0xE0, 0x02, 0x10, 0x03, 0, 0, 0, 0, 0};
// Differs from kRequest, which is how the unit's script tells the two writes apart.
const Data kNoFlowControl = {0x00, 0x00, 0x07, 0xE0, 0x03, 0x22, 0xF1, 0x90, 0, 0, 0, 0};
const Data kReply11Bit = {0x00, 0x00, 0x07, 0xE8, 0x06, 0x50, 0x03, 0x00, 0x32, 0x01, 0xF4, 0x00};
const Data kReply29Bit = {0x18, 0xDA, 0xF1, 0x10, 0x03, 0x7F, 0x10, 0x11, 0, 0, 0, 0};

// Parameter ids for SET_CONFIG and GET_CONFIG; the Linux side expects the same numbers in the
// request payloads.
constexpr unsigned long kDataRate = 1;
constexpr unsigned long kLoopback = 3;

// Value-initialising leaves the flags, status and timestamp at zero. The copy has no bounds check,
// so `data` must fit the message's Data array.
PASSTHRU_MSG make_msg(unsigned long protocol, const Data& data) {
    PASSTHRU_MSG m{};
    m.ProtocolID = protocol;
    m.DataSize = static_cast<unsigned long>(data.size());
    std::memcpy(m.Data, data.data(), data.size());
    return m;
}

// The sizes are compared first, so memcmp runs only over a length both sides share.
bool has_data(const PASSTHRU_MSG& m, const Data& data) {
    return m.DataSize == data.size() && std::memcmp(m.Data, data.data(), data.size()) == 0;
}

// PassThruGetLastError hands out at most 79 bytes of a text.
std::string cut(const std::string& text) {
    // The flow-control text in write_refusals has 83 characters, so its last four are dropped and
    // the expected text ends in "(device status 0".
    return text.substr(0, 79);
}

std::string outcome(unsigned long st, const std::string& text) {
    return fmt::format("status {:#x}, last error \"{}\"", st, text);
}

std::string describe(const PASSTHRU_MSG& m) {
    return fmt::format("protocol {} rx {:#x} size {} extra {} ts {}", m.ProtocolID, m.RxStatus,
                       m.DataSize, m.ExtraDataIndex, m.Timestamp);
}

// State shared by the steps of one session. The API table and the report are held by reference and
// must outlive it; the handles stay 0 until open and connect fill them in.
struct Session {
    const PassThruApi& api;
    Report& r;
    std::string target;
    unsigned long device = 0;
    unsigned long channel = 0;
};

// Returns false only when the open itself fails, since nothing after it could run. Failures in the
// text and target checks are reported, but the session goes on.
bool open_device(Session& s) {
    s.api.close(99);  // leaves a text that a successful open must not keep
    // The prototype takes a non-const pointer, hence the cast. The check below expects handle 1,
    // so this has to be the first successful open in the process.
    const unsigned long st = s.api.open(const_cast<char*>(s.target.c_str()), &s.device);
    if (!s.r.check("open", st == STATUS_NOERROR && s.device == 1,
                   fmt::format("{}, device {}", outcome(st, s.api.last_error()), s.device)))
        return false;
    // Over TCP the PC's WiFi tuning may leave warnings; nothing else may stand.
    const std::string t = s.api.last_error();
    // The wireless warnings are accepted for TCP targets only; on a COM port the text has to be
    // empty.
    const bool serial = s.target.rfind("COM", 0) == 0;
    const bool warning = t.rfind("wireless power policy", 0) == 0 || t.rfind("WiFi tuning", 0) == 0;
    s.r.check("open empties the last error", t.empty() || (!serial && warning), t);

    char buf[64];
    unsigned long tst = s.api.device_target(s.device, buf, sizeof buf);
    s.r.check("device target", tst == STATUS_NOERROR && s.target == buf, buf);
    tst = s.api.device_target(s.device, buf, 5);
    s.r.check("device target cut", tst == STATUS_NOERROR && s.target.substr(0, 4) == buf, buf);
    return true;
}

// Tries an unsupported protocol first, then opens the CAN channel used by the rest of the session.
// The Linux side expects a single CONNECT request, so the refusal has to come from the driver
// without asking the unit.
bool connect_channel(Session& s) {
    unsigned long ch = 0;
    unsigned long st = s.api.connect(s.device, 7, 0, 500000, &ch);
    std::string t = s.api.last_error();
    s.r.check("connect unsupported protocol",
              st == ERR_INVALID_PROTOCOL_ID && t == "protocol 7 is not supported", outcome(st, t));
    // Channel 1 is expected here, so the refused attempt must not have used up a handle.
    st = s.api.connect(s.device, CAN, 0, 500000, &s.channel);
    return s.r.check("connect", st == STATUS_NOERROR && s.channel == 1,
                     fmt::format("{}, channel {}", outcome(st, s.api.last_error()), s.channel));
}

void write_and_read(Session& s) {
    PASSTHRU_MSG w = make_msg(CAN, kRequest);
    // `n` goes in as the number of messages offered and comes back as the number handled, so it is
    // set again before each call.
    unsigned long n = 1;
    unsigned long st = s.api.write_msgs(s.channel, &w, &n, 1000);
    s.r.check("write confirmed by TX_DONE", st == STATUS_NOERROR && n == 1,
              fmt::format("{}, written {}", outcome(st, s.api.last_error()), n));

    std::array<PASSTHRU_MSG, 4> in{};
    // There is room for four messages but the unit sends two; the short read must still succeed
    // and report 2.
    n = static_cast<unsigned long>(in.size());
    st = s.api.read_msgs(s.channel, in.data(), &n, 1000);
    s.r.check("read two messages", st == STATUS_NOERROR && n == 2,
              fmt::format("{}, read {}", outcome(st, s.api.last_error()), n));
    // With fewer than two messages the entries would hold only zeros, so the content checks are
    // skipped; the Linux side then reports their names as missing.
    if (n == 2) {
        const PASSTHRU_MSG& a = in[0];
        const PASSTHRU_MSG& b = in[1];
        s.r.check("read 11-bit message",
                  a.ProtocolID == CAN && a.RxStatus == 0 && has_data(a, kReply11Bit) &&
                      a.ExtraDataIndex == a.DataSize && a.TxFlags == 0,
                  describe(a));
        s.r.check("read 29-bit message",
                  b.ProtocolID == CAN && b.RxStatus == CAN_29BIT_ID && has_data(b, kReply29Bit) &&
                      b.ExtraDataIndex == b.DataSize && b.Timestamp >= a.Timestamp,
                  describe(b));
    }
    // The queue was drained above, so a read with timeout 0 must return at once with
    // ERR_BUFFER_EMPTY and a count of 0.
    n = 4;
    st = s.api.read_msgs(s.channel, in.data(), &n, 0);
    const std::string t = s.api.last_error();
    s.r.check("read empty queue",
              st == ERR_BUFFER_EMPTY && n == 0 && t.rfind("no messages available", 0) == 0,
              outcome(st, t));
}

// Two writes that must fail: one refused by the unit, one by the driver itself. The oversized
// frame has to come last, because run_unit later expects its text to be still the last error.
void write_refusals(Session& s) {
    PASSTHRU_MSG w = make_msg(CAN, kNoFlowControl);
    unsigned long n = 1;
    unsigned long st = s.api.write_msgs(s.channel, &w, &n, 1000);
    std::string t = s.api.last_error();
    s.r.check("write without flow control",
              st == ERR_TIMEOUT && n == 0 &&
                  t == cut("message 0 was not transmitted: the ECU never sent flow control (device "
                           "status 0x09)"),
              outcome(st, t));

    // Thirteen bytes is one more than the 12 allowed for CAN. The Linux side counts two WRITE_MSG
    // requests in the session, so this third write must never reach the unit.
    Data big(13, 0x11);
    w = make_msg(CAN, big);
    n = 1;
    st = s.api.write_msgs(s.channel, &w, &n, 1000);
    t = s.api.last_error();
    s.r.check("write oversized CAN frame",
              st == ERR_INVALID_MSG && n == 0 &&
                  t == "message 0: DataSize 13 is outside 4..=12 for protocol 5",
              outcome(st, t));
}

void filter_and_ioctls(Session& s) {
    PASSTHRU_MSG mask = make_msg(CAN, {0xFF, 0xFF, 0xFF, 0xFF});
    PASSTHRU_MSG pattern = make_msg(CAN, {0x00, 0x00, 0x07, 0xE8});
    unsigned long filter = 0;
    // A pass filter takes no flow-control message, hence the null pointer. The filter id that
    // comes back is used to stop the filter again.
    unsigned long st =
        s.api.start_filter(s.channel, PASS_FILTER, &mask, &pattern, nullptr, &filter);
    s.r.check("start pass filter", st == STATUS_NOERROR && filter == 1,
              fmt::format("{}, filter {}", outcome(st, s.api.last_error()), filter));
    st = s.api.stop_filter(s.channel, filter);
    s.r.check("stop filter", st == STATUS_NOERROR, outcome(st, s.api.last_error()));

    SCONFIG set_one[] = {{kLoopback, 1}};
    SCONFIG_LIST set_list{1, set_one};
    st = s.api.ioctl(s.channel, SET_CONFIG, &set_list, nullptr);
    s.r.check("ioctl SET_CONFIG", st == STATUS_NOERROR, outcome(st, s.api.last_error()));

    // The zeros show that the driver fills the values in. They also travel in the request, where
    // the Linux side expects the words 1, 0, 3, 0.
    SCONFIG get_two[] = {{kDataRate, 0}, {kLoopback, 0}};
    SCONFIG_LIST get_list{2, get_two};
    st = s.api.ioctl(s.channel, GET_CONFIG, &get_list, nullptr);
    s.r.check("ioctl GET_CONFIG",
              st == STATUS_NOERROR && get_two[0].Value == 500000 && get_two[1].Value == 1,
              fmt::format("{}, values {} {}", outcome(st, s.api.last_error()), get_two[0].Value,
                          get_two[1].Value));

    unsigned long millivolts = 0;
    // The voltage is read through the device handle, not the channel; the Linux side expects this
    // request on channel 0.
    st = s.api.ioctl(s.device, READ_VBATT, nullptr, &millivolts);
    s.r.check("ioctl READ_VBATT", st == STATUS_NOERROR && millivolts == 12600,
              fmt::format("{}, {} mV", outcome(st, s.api.last_error()), millivolts));
}

void disconnect(Session& s) {
    unsigned long st = s.api.disconnect(s.channel);
    s.r.check("disconnect", st == STATUS_NOERROR, outcome(st, s.api.last_error()));
    // The handle is already released, so the driver must refuse it locally; a second DISCONNECT
    // request would break the list the Linux side compares.
    st = s.api.disconnect(s.channel);
    const std::string t = s.api.last_error();
    s.r.check("disconnect twice", st == ERR_INVALID_CHANNEL_ID && t == "unknown channel handle",
              outcome(st, t));
}

// The second close uses a stale handle on purpose and must report an unknown device.
void close_device(Session& s) {
    unsigned long st = s.api.close(s.device);
    s.r.check("close", st == STATUS_NOERROR, outcome(st, s.api.last_error()));
    st = s.api.close(s.device);
    const std::string t = s.api.last_error();
    s.r.check("close twice", st == ERR_INVALID_DEVICE_ID && t == "unknown device handle",
              outcome(st, t));
}

}  // namespace

void run_unit(const PassThruApi& api, const std::string& target, Report& report) {
    Session s{api, report, target};
    if (!open_device(s)) return;
    // A failed connect skips the channel steps, but the device is still closed below.
    if (connect_channel(s)) {
        write_and_read(s);
        write_refusals(s);
        filter_and_ioctls(s);
        // Successful calls leave the last failure's text in place.
        const std::string t = api.last_error();
        report.check("success keeps the last error",
                     t == "message 0: DataSize 13 is outside 4..=12 for protocol 5", t);
        disconnect(s);
    }
    close_device(s);
}

// Uses plain opens without the handle-number checks of the full session. If connect fails, the
// link checks are skipped and the device is still closed.
void run_dropped_link(const PassThruApi& api, const std::string& target, Report& report) {
    Session s{api, report, target};
    unsigned long st = api.open(const_cast<char*>(target.c_str()), &s.device);
    if (!report.check("open", st == STATUS_NOERROR, outcome(st, api.last_error()))) return;
    st = api.connect(s.device, CAN, 0, 500000, &s.channel);
    if (report.check("connect", st == STATUS_NOERROR, outcome(st, api.last_error()))) {
        const std::string closed = "link error: the device closed the connection";
        PASSTHRU_MSG w = make_msg(CAN, kRequest);
        unsigned long n = 1;
        st = api.write_msgs(s.channel, &w, &n, 1000);
        std::string t = api.last_error();
        report.check("write on a closed link",
                     st == ERR_DEVICE_NOT_CONNECTED && n == 0 && t == closed, outcome(st, t));
        std::array<PASSTHRU_MSG, 2> in{};
        // `n` is raised to 2 so that a count of 0 afterwards proves the driver wrote it.
        n = static_cast<unsigned long>(in.size());
        st = api.read_msgs(s.channel, in.data(), &n, 100);
        t = api.last_error();
        report.check("read on a closed link",
                     st == ERR_DEVICE_NOT_CONNECTED && n == 0 && t == closed, outcome(st, t));
    }
    st = api.close(s.device);
    report.check("close", st == STATUS_NOERROR, outcome(st, api.last_error()));
}

// The target cannot be passed in here, so the result is checked by asking the driver which target
// it opened.
void run_nameless_open(const PassThruApi& api, const std::string& expected, Report& report) {
    unsigned long device = 0;
    const unsigned long st = api.open(nullptr, &device);
    const std::string t = api.last_error();
    // A failed discovery gives no device, so there is nothing to query or close.
    if (expected == "usb") {
        report.check("nameless open",
                     st == ERR_DEVICE_NOT_CONNECTED &&
                         t == "no VORNEK Flasher found (VID 0x303A, PID 0x83AA)",
                     outcome(st, t));
        return;
    }
    if (!report.check("nameless open", st == STATUS_NOERROR, outcome(st, t))) return;
    // Zeroed first, so a call that writes nothing compares as an empty string and fails the check.
    char buf[64] = {};
    api.device_target(device, buf, sizeof buf);
    report.check("nameless open target", expected == buf, buf);
    report.check("close", api.close(device) == STATUS_NOERROR, api.last_error());
}

}  // namespace vornek::winhost
