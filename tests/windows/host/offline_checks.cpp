/*
 * Checks how the driver answers bad calls and failed opens when no unit is present, comparing the
 * status code and the last-error text together. run_offline starts with argument checks, goes on
 * to opens that must be refused and ends with a text too long for the buffer. The text is fetched
 * straight after the call it belongs to, before a later refusal can replace it. Every check passes
 * an outcome string to the Report, so a mismatch shows what the driver really returned.
 */
#include <fmt/format.h>

#include <cstring>
#include <string>

#include "tests/windows/host/scenarios.hpp"

namespace vornek::winhost {
namespace {

bool starts_with(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

// PassThruGetLastError hands out at most 79 bytes of a text.
std::string cut(const std::string& text) {
    return text.substr(0, 79);
}

std::string outcome(unsigned long st, const std::string& text) {
    return fmt::format("status {:#x}, last error \"{}\"", st, text);
}

struct Opened {
    unsigned long status;
    std::string text;
};

// Pairs the status with the text left by the same call. The id is dropped because these opens are
// expected to fail, and the cast is there because open takes a non-const char pointer.
Opened try_open(const PassThruApi& api, const std::string& name) {
    unsigned long id = 0;
    const unsigned long st = api.open(const_cast<char*>(name.c_str()), &id);
    return Opened{st, api.last_error()};
}

void check_open_refusals(const PassThruApi& api, const std::string& closed_port, Report& r) {
    Opened o = try_open(api, "usb");
    r.check("open usb without unit",
            o.status == ERR_DEVICE_NOT_CONNECTED &&
                o.text == "no VORNEK Flasher found (VID 0x303A, PID 0x83AA)",
            outcome(o.status, o.text));

    o = try_open(api, "COM250");
    // The reason after the prefix is not fixed here, so the check only asks that there is one.
    const std::string com_prefix = "COM250 could not be opened: ";
    r.check("open missing COM port",
            o.status == ERR_DEVICE_IN_USE && starts_with(o.text, com_prefix) &&
                o.text.size() > com_prefix.size(),
            outcome(o.status, o.text));

    const std::string addr = "127.0.0.1:" + closed_port;
    o = try_open(api, addr);
    // The reason in brackets may vary, so the expected text is rebuilt from the driver's own text
    // up to the first ')' plus the fixed ending, then cut. With port 9 the prefix has 34
    // characters; a 7-character reason leaves 38 for the ending. If a long reason pushes the ')'
    // out, find returns npos, the whole 79 bytes are taken and the comparison still holds.
    const std::string reach = addr + " could not be reached (";
    r.check("open refused tcp",
            o.status == ERR_DEVICE_NOT_CONNECTED && starts_with(o.text, reach) &&
                o.text.size() > reach.size() + 1 && o.text[reach.size()] != ')' &&
                o.text == cut(o.text.substr(0, o.text.find(')')) +
                              "): this PC must be joined to the device's WiFi access point"),
            outcome(o.status, o.text));

    o = try_open(api, "unit.local:3542");
    r.check("open host name",
            o.status == ERR_DEVICE_NOT_CONNECTED &&
                o.text == cut("unit.local:3542: hostnames are not resolved; use an IP "
                              "address[:port], COMn or wifi"),
            outcome(o.status, o.text));
}

// A text longer than the 80-byte buffer arrives cut to 79 bytes and a NUL, and the byte
// after the NUL is left alone.
void check_long_last_error(const PassThruApi& api, Report& r) {
    // "no such " and 100 letters make 108 characters, so the cut falls inside the name: 8 + 71 =
    // 79, and the explanation after it never arrives.
    const std::string name(100, 'x');
    const std::string spaced = "no such " + name;
    unsigned long id = 0;
    const unsigned long st = api.open(const_cast<char*>(spaced.c_str()), &id);
    // Larger than the 80 bytes the driver may fill and preset to '#', so a write past the end
    // shows up in buf[80] without leaving the array.
    char buf[96];
    std::memset(buf, '#', sizeof buf);
    const unsigned long gst = api.get_last_error(buf);
    const std::string expected =
        (spaced + " is not a COM port, an IP address[:port] or wifi").substr(0, 79);
    r.check("last error cut at 79 bytes",
            st == ERR_DEVICE_NOT_CONNECTED && gst == STATUS_NOERROR &&
                std::string(buf, 79) == expected && buf[79] == '\0' && buf[80] == '#',
            outcome(st, std::string(buf, strnlen(buf, sizeof buf))));

    // A null buffer is refused and the slot keeps its text.
    const unsigned long nst = api.get_last_error(nullptr);
    r.check("last error null buffer", nst == ERR_NULL_PARAMETER && api.last_error() == expected,
            outcome(nst, api.last_error()));
}

void check_arguments(const PassThruApi& api, Report& r) {
    unsigned long st = api.open(nullptr, nullptr);
    std::string t = api.last_error();
    r.check("open null device id", st == ERR_NULL_PARAMETER && t == "pDeviceID is null",
            outcome(st, t));

    // No open has succeeded at this point, so handle 1 cannot be valid.
    st = api.close(1);
    t = api.last_error();
    r.check("close unknown device", st == ERR_INVALID_DEVICE_ID && t == "unknown device handle",
            outcome(st, t));

    char target[8];
    // Handle 1 is unknown here too, yet the size error is expected, which fixes the order: the
    // buffer is checked before the handle.
    st = api.device_target(1, target, 0);
    t = api.last_error();
    r.check("device target empty buffer",
            st == ERR_NULL_PARAMETER && t == "pTarget is null or empty", outcome(st, t));

    PASSTHRU_MSG msg{};
    unsigned long n = 0;
    // Asking for zero messages succeeds although channel 77 was never opened, so the count is
    // looked at before the channel.
    st = api.read_msgs(77, &msg, &n, 0);
    r.check("read zero messages of unknown channel", st == STATUS_NOERROR && n == 0,
            outcome(st, api.last_error()));
}

}  // namespace

void run_offline(const PassThruApi& api, const std::string& closed_port, Report& report) {
    check_arguments(api, report);
    check_open_refusals(api, closed_port, report);
    check_long_last_error(api, report);
}

}  // namespace vornek::winhost
