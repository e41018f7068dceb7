// Device selection as a pure function: sources, their order, the product-name rule and the
// dispatch. Nothing here connects.

#include "lib/selection.hpp"

#include <gtest/gtest.h>

namespace vornek::lib {
namespace {

using Kind = LinkChoice::Kind;

// A null pointer, an empty string, pure white space and undecodable bytes all give nullopt, so
// callers have a single "no name given" case to handle. A usable name comes back trimmed at both
// ends.
TEST(Selection, NameTarget) {
    EXPECT_EQ(name_target(nullptr), std::nullopt);
    EXPECT_EQ(name_target(""), std::nullopt);
    EXPECT_EQ(name_target(" \t\r\n"), std::nullopt);
    // These three bytes are U+3000 in UTF-8, so blankness is decided on decoded characters; a
    // check for ASCII spaces alone would take this for a name.
    EXPECT_EQ(name_target("\xE3\x80\x80"), std::nullopt) << "ideographic space is blank";
    EXPECT_EQ(name_target("COM5\xFF"), std::nullopt) << "invalid UTF-8 counts as no name";
    EXPECT_EQ(name_target("  COM5 \t"), "COM5");
}

// The word must stand alone in the file name, in either letter case. Underscore, hyphen and dot
// all separate words, so "vornek-usb.dll" gives usb, while "wifix" and "usbx" match nothing.
TEST(Selection, FileNameWord) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"/opt/j2534/vornek_j2534_wifi.dll", "wifi"},
        {"/opt/j2534/vornek-usb.dll", "usb"},
        {"/opt/j2534/VORNEK_J2534_WIFI.DLL", "wifi"},
        {"/opt/j2534/vornek_j2534_wifi.so", "wifi"},
        {"/opt/j2534/usb.wifi.dll", "wifi"},  // wifi wins over usb
        {"/opt/j2534/vornek_j2534.dll", std::nullopt},
        {"/opt/j2534/vornek_wifix_usbx.dll", std::nullopt},
        {"/opt/usb_wifi/vornek_j2534.dll", std::nullopt},  // only the file name counts
        {"/opt/j2534/vornek_\xFF_usb.dll", "usb"},         // invalid bytes are replaced
        {"", std::nullopt},
    };
    for (const auto& [path, word] : cases) EXPECT_EQ(file_name_word(path), word) << path;
}

// The first device line with a non-blank value decides: "device =" is passed over and the COM4
// after it is taken. The key must be exactly "device" in lower case and followed by "=".
TEST(Selection, ConfigDeviceValue) {
    // The byte-order mark and "device" are separate literals because a hex escape takes in every
    // hex digit after it, and "de" would become part of \xBF.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"device = COM5\n", "COM5"},
        {"device=wifi", "wifi"},
        {"\xEF\xBB\xBF", std::nullopt},
        {"\xEF\xBB\xBF" "device=COM6\r\n", "COM6"},  // byte-order mark before the first line
        {"DEVICE=COM5\ndevices=COM6\ndevice COM7\n", std::nullopt},
        {"device =\ndevice = COM4\n", "COM4"},
        {"# device=COM1\n; device=COM2\n\n  device\t=  COM3 \r\ndevice=COM4\n", "COM3"},
        {"other=1\r\ndevice=COM8\r\n", "COM8"},
        {"device=\xFF\ndevice=COM9\n", std::nullopt},  // not UTF-8: the whole file is ignored
        {"", std::nullopt},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(config_device_value(text), value) << text;
}

// The order of the three entries is their priority. A blank entry counts as absent, so {"  ",
// "wifi", "COM4"} yields wifi, and the winner is trimmed.
TEST(Selection, FirstNonBlankSourceWins) {
    EXPECT_EQ(first_target({"COM9", "wifi", "COM4"}), "COM9");
    EXPECT_EQ(first_target({"  ", "wifi", "COM4"}), "wifi");
    EXPECT_EQ(first_target({std::nullopt, std::nullopt, " COM4 "}), "COM4");
    EXPECT_EQ(first_target({"\t", std::nullopt, ""}), std::nullopt);
}

// The word "vornek" in any letter case turns a text into "usb", or into "wifi" when that word is
// there too. Texts without it pass through unchanged, and "VORNEKS" shows that a longer word is no
// match.
TEST(Selection, ProductNameRule) {
    const std::pair<const char*, const char*> cases[] = {
        {"VORNEK FLASHER", "usb"},
        {"Vornek Flasher (WiFi)", "wifi"},
        {"VORNEK FLASHER WIFI", "wifi"},
        {"[vornek]", "usb"},
        {"vornek\xC2\xA0wifi", "wifi"},  // no-break space separates words
        {"VORNEKS FLASHER", "VORNEKS FLASHER"},
        {"COM7", "COM7"},
        {"wifi", "wifi"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(apply_product_name_rule(in), out) << in;
}

TEST(Selection, DispatchOfTargetTexts) {
    struct Case {
        std::optional<std::string> target;
        Kind kind;
        std::string detail;  // address text, port name or refusal
    };
    // Both refusal endings follow the target text directly, so the expected message is the target
    // plus one of these strings.
    const std::string host_text =
        ": hostnames are not resolved; use an IP address[:port], COMn or wifi";
    const std::string other_text = " is not a COM port, an IP address[:port] or wifi";
    // The rows fix the border between the two refusals. A text shaped like a host name, with or
    // without a numeric port, gets the hostname message, and "COM" without a number falls there
    // too. A space, digits alone, an empty or non-numeric port, or a second colon gets the other
    // one. An address without a port is given 3542, and a serial name keeps the spelling it came
    // with.
    const Case cases[] = {
        {std::nullopt, Kind::Usb, ""},
        {"AUTO", Kind::Usb, ""},
        {"Usb", Kind::Usb, ""},
        {"VORNEK FLASHER", Kind::Usb, ""},
        {"VORNEK FLASHER WIFI", Kind::Tcp, "192.168.4.1:3542"},
        {"softap", Kind::Tcp, "192.168.4.1:3542"},
        {"192.168.4.1", Kind::Tcp, "192.168.4.1:3542"},
        {"127.0.0.1:4000", Kind::Tcp, "127.0.0.1:4000"},
        {"COM5", Kind::Serial, "COM5"},
        {"\\\\.\\com12", Kind::Serial, "\\\\.\\com12"},
        {"/dev/ttyACM0", Kind::Serial, "/dev/ttyACM0"},
        {"myhost", Kind::Refused, "myhost" + host_text},
        {"unit.local:3542", Kind::Refused, "unit.local:3542" + host_text},
        {"COM", Kind::Refused, "COM" + host_text},
        {"my_unit-2", Kind::Refused, "my_unit-2" + host_text},
        {"my unit", Kind::Refused, "my unit" + other_text},
        {"12345", Kind::Refused, "12345" + other_text},
        {"host:abc", Kind::Refused, "host:abc" + other_text},
        {"host:", Kind::Refused, "host:" + other_text},
        {"unit.local:35:42", Kind::Refused, "unit.local:35:42" + other_text},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target.value_or("<none>"));
        const LinkChoice choice = choose_link(c.target);
        // The kind is asserted before the details, because which field of the choice is compared
        // depends on it.
        ASSERT_EQ(choice.kind, c.kind);
        if (c.kind == Kind::Tcp) {
            // The address is optional; the assertion ends the test before an empty one would be
            // dereferenced.
            ASSERT_TRUE(choice.address);
            EXPECT_EQ(to_string(*choice.address), c.detail);
        }
        if (c.kind == Kind::Serial) {
            EXPECT_EQ(choice.port_name, c.detail);
        }
        if (c.kind == Kind::Refused) {
            EXPECT_EQ(choice.refusal, c.detail);
        }
    }
}

// The sources come in as a callable, so they are consulted only when the given name is unusable.
// The counter makes that visible.
TEST(Selection, SourcesAreOnlyAskedWithoutAUsableName) {
    int asked = 0;
    const auto sources = [&] {
        ++asked;
        return TargetSources{std::nullopt, "wifi", "COM4"};
    };
    EXPECT_EQ(select_link(" COM5 ", sources).port_name, "COM5");
    EXPECT_EQ(asked, 0);
    // With no name, the callable runs once. Its first source is empty, so "wifi" wins over COM4
    // and leads to the default address.
    const LinkChoice from_word = select_link(nullptr, sources);
    EXPECT_EQ(asked, 1);
    ASSERT_EQ(from_word.kind, Kind::Tcp);
    EXPECT_EQ(to_string(*from_word.address), "192.168.4.1:3542");
    EXPECT_EQ(select_link(nullptr,
                          [] {
                              return TargetSources{"COM9", "usb", "wifi"};
                          })
                  .port_name,
              "COM9");
    // When every source is empty as well, the choice falls back to USB.
    EXPECT_EQ(select_link(nullptr, [] { return TargetSources{}; }).kind, Kind::Usb);
}

}  // namespace
}  // namespace vornek::lib
