/*
 * Pins down the order of calls made by wifi_tune, what it saves, which interface it picks and the
 * exact warning texts, then what wifi_restore or plain destruction puts back. A typical test sets
 * up a FakeWifiApi, tunes, notes the log length, restores, and compares the later calls and the
 * stored values. Saved state travels in `restore`, whose `wlan` part goes with an open handle, so
 * the lifetime of that object decides when wlan_close appears. Tables that tune build a new fake
 * for each row. Two tests near the end check the SSID helpers directly, and the last one uses the
 * platform's own WifiApi.
 */
#include "wlan/wifi_tune.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "fake_wifi_api.hpp"

namespace vornek::wlan {
namespace {

using test::FakeWifiApi;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// Mains 3, battery 2, one interface on the unit's network with streaming off, scan on.
void usual_pc(FakeWifiApi& api) {
    api.ac = 3;
    api.dc = 2;
    api.add_interface("VORNEK-1A2B");
}

// Looks for writes and the re-apply only; reading the scheme or its values does not count as
// touching.
bool touches_power(const std::vector<std::string>& calls) {
    for (const auto& c : calls) {
        if (c.rfind("write_", 0) == 0 || c == "set_active_scheme") return true;
    }
    return false;
}

TEST(WifiTune, TunesThenPutsBackInOrderAndKeepsTheHandleUntilDestroyed) {
    FakeWifiApi api;
    usual_pc(api);
    {
        WifiTuning t = wifi_tune(api);
        EXPECT_THAT(t.warnings, IsEmpty());
        // Power comes first, then WLAN. Each flag is queried before it is set, because the old
        // value is what restoring needs.
        EXPECT_THAT(api.calls, ElementsAre("get_active_scheme", "read_ac", "read_dc", "write_ac 0",
                                           "write_dc 0", "set_active_scheme", "wlan_open 2",
                                           "wlan_enum", "query if0 7", "query if0 3", "set if0 3 1",
                                           "query if0 2", "set if0 2 0"));
        // An ASSERT, since the next line dereferences the optional.
        ASSERT_TRUE(t.restore.wlan);
        EXPECT_EQ(t.restore.wlan->ssid, "VORNEK-1A2B");
        EXPECT_EQ(api.open_handles, 1);

        const std::size_t mark = api.calls.size();
        EXPECT_THAT(wifi_restore(t.restore), IsEmpty());
        // Restoring runs the other way round, WLAN before power, and does not close the handle.
        EXPECT_THAT(api.calls_since(mark), ElementsAre("set if0 3 0", "set if0 2 1", "write_ac 3",
                                                       "write_dc 2", "set_active_scheme"));
        EXPECT_EQ(api.open_handles, 1);
        EXPECT_EQ(api.ac, 3u);
        EXPECT_EQ(api.dc, 2u);
        EXPECT_EQ(api.flag(0, 3), 0u);
        EXPECT_EQ(api.flag(0, 2), 1u);

        // A second restore finds nothing saved.
        const std::size_t again = api.calls.size();
        EXPECT_THAT(wifi_restore(t.restore), IsEmpty());
        EXPECT_THAT(api.calls_since(again), IsEmpty());
    }
    // Everything was put back already, so destruction adds the close and nothing else.
    EXPECT_EQ(api.calls.back(), "wlan_close");
    EXPECT_EQ(api.open_handles, 0);
}

TEST(WifiTune, PowerAlreadyAtMaximumPerformanceIsLeftAlone) {
    FakeWifiApi api;
    usual_pc(api);
    api.ac = 0;
    api.dc = 0;
    WifiTuning t = wifi_tune(api);
    EXPECT_THAT(t.warnings, IsEmpty());
    // With both values at 0 there is nothing to write, and without a write the scheme is not
    // re-applied either.
    EXPECT_FALSE(touches_power(api.calls));

    const std::size_t mark = api.calls.size();
    EXPECT_THAT(wifi_restore(t.restore), IsEmpty());
    EXPECT_FALSE(touches_power(api.calls_since(mark)));
}

TEST(WifiTune, OnlyTheDifferingValueIsWrittenAndPutBack) {
    FakeWifiApi api;
    usual_pc(api);
    api.ac = 3;
    // Already at the wanted value, so battery is neither written nor saved for restoring.
    api.dc = 0;
    WifiTuning t = wifi_tune(api);
    EXPECT_THAT(t.warnings, IsEmpty());
    EXPECT_THAT(api.calls, Contains("write_ac 0"));
    EXPECT_THAT(api.calls, Not(Contains(StartsWith("write_dc"))));
    EXPECT_EQ(api.ac, 0u);

    const std::size_t mark = api.calls.size();
    EXPECT_THAT(wifi_restore(t.restore), IsEmpty());
    std::vector<std::string> power;
    for (const auto& c : api.calls_since(mark)) {
        // Drops the WLAN calls so the power calls can be compared exactly. The " if" in the prefix
        // matters: "set" alone would drop set_active_scheme too.
        if (c.rfind("set if", 0) != 0) power.push_back(c);
    }
    // One successful write is enough to need the re-apply.
    EXPECT_THAT(power, ElementsAre("write_ac 3", "set_active_scheme"));
    EXPECT_EQ(api.ac, 3u);
}

// One failure while tuning, set up on top of usual_pc, with the values expected after restoring.
// Those show whether a refused or skipped write left the user's setting alone.
struct PowerCase {
    const char* name;
    std::function<void(FakeWifiApi&)> setup;
    const char* warning;  // nullptr: none
    std::uint32_t ac_after_restore;
    std::uint32_t dc_after_restore;
};

TEST(WifiTune, PowerFailuresGiveOneWarningAndKeepWhatSucceeded) {
    // The wording depends on whether any write worked: "not set" when nothing changed,
    // "incomplete" when at least one value was written. Several failures are joined in one
    // warning: mains refused with 5 and the re-apply with 7 still counts as incomplete, because
    // battery was written.
    const PowerCase cases[] = {
        {"scheme unreadable", [](FakeWifiApi& a) { a.script("get_active_scheme", {5}); },
         "wireless power policy not set: the active power scheme could not be read (error 5)", 3,
         2},
        {"no scheme returned", [](FakeWifiApi& a) { a.scheme.reset(); },
         "wireless power policy not set: the active power scheme could not be read (error 0)", 3,
         2},
        {"mains unreadable", [](FakeWifiApi& a) { a.script("read_ac", {2}); },
         "wireless power policy not set: the wireless adapter power setting could not be read "
         "(error 2)",
         3, 2},
        {"battery unreadable", [](FakeWifiApi& a) { a.script("read_dc", {1168}); },
         "wireless power policy not set: the wireless adapter power setting could not be read "
         "(error 1168)",
         3, 2},
        {"both writes refused",
         [](FakeWifiApi& a) {
             a.script("write_ac", {5});
             a.script("write_dc", {6});
         },
         "wireless power policy not set: the wireless adapter power setting could not be written "
         "on mains (error 5), on battery (error 6)",
         3, 2},
        {"the only needed write refused",
         [](FakeWifiApi& a) {
             // Battery needs no write, so the refused mains write was the only one. Nothing
             // changed, hence "not set" rather than "incomplete".
             a.dc = 0;
             a.script("write_ac", {5});
         },
         "wireless power policy not set: the wireless adapter power setting could not be written "
         "on mains (error 5)",
         3, 0},
        {"battery refused", [](FakeWifiApi& a) { a.script("write_dc", {6}); },
         "wireless power policy: incomplete: on battery (error 6)", 3, 2},
        {"scheme not re-applied", [](FakeWifiApi& a) { a.script("set_active_scheme", {1314}); },
         "wireless power policy: incomplete: re-applying the power scheme (error 1314)", 3, 2},
        {"mains refused and scheme not re-applied",
         [](FakeWifiApi& a) {
             a.script("write_ac", {5});
             // Battery is still written here, which is why the re-apply is attempted at all.
             a.script("set_active_scheme", {7});
         },
         "wireless power policy: incomplete: on mains (error 5), re-applying the power scheme "
         "(error 7)",
         3, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fake for each row keeps unused codes and changed values from reaching the next.
        FakeWifiApi api;
        usual_pc(api);
        c.setup(api);
        WifiTuning t = wifi_tune(api);
        if (c.warning) {
            EXPECT_THAT(t.warnings, ElementsAre(c.warning));
        } else {
            EXPECT_THAT(t.warnings, IsEmpty());
        }
        // The WLAN part goes on regardless.
        EXPECT_EQ(api.flag(0, 3), 1u);
        // The scripted codes were used up while tuning, so restoring meets no refusals here.
        EXPECT_THAT(wifi_restore(t.restore), IsEmpty());
        EXPECT_EQ(api.ac, c.ac_after_restore);
        EXPECT_EQ(api.dc, c.dc_after_restore);
    }
}

TEST(WifiTune, PowerNotChangedIsNotPutBack) {
    // A refused write must not be "restored" later to the value it never replaced.
    FakeWifiApi api;
    usual_pc(api);
    api.script("write_dc", {6});
    WifiTuning t = wifi_tune(api);
    // 9 is neither the old value 2 nor the tuned 0, so any write by the restore would be visible.
    api.dc = 9;  // the user changes it meanwhile
    const std::size_t mark = api.calls.size();
    (void)wifi_restore(t.restore);
    EXPECT_THAT(api.calls_since(mark), Not(Contains(StartsWith("write_dc"))));
    EXPECT_EQ(api.dc, 9u);
}

// One interface as a row describes it: `state` is what the enumeration reports, and `change` then
// edits the raw replies.
struct Network {
    std::string ssid;
    std::uint32_t state = 1;  // interface state
    std::function<void(FakeWifiApi::Interface&)> change = nullptr;
};

struct ChoiceCase {
    const char* name;
    std::vector<Network> networks;
    int tuned;            // interface index, or -1
    const char* warning;  // nullptr: none
};

TEST(WifiTune, ChoosesTheInterfaceOnTheUnitsNetwork) {
    auto short_record = [](FakeWifiApi::Interface& i) {
        // One byte less than the 604 the fake uses by default. The name has the unit's prefix, so
        // this interface would win if the record were accepted.
        i.replies[7] = test::connection_record("VORNEK-99", 1, 603);
    };
    auto record_not_connected = [](FakeWifiApi::Interface& i) {
        // The enumeration still reports state 1 here, so this shows that the state inside the
        // record has to be 1 as well.
        i.replies[7] = test::connection_record("VORNEK-99", 4);
    };
    // With no reply stored for opcode 7, the fake answers the query with 87.
    auto query_fails = [](FakeWifiApi::Interface& i) { i.replies.erase(7); };
    // A single connected network is taken whatever its name. With two, the name must start with
    // the VORNEK- prefix in any letter case, and the first match wins. Interfaces that are not
    // connected, or whose record cannot be used, drop out before this choice, so {"VORNEK-1", 4}
    // beside "HomeNet" leaves only HomeNet, index 1.
    const ChoiceCase cases[] = {
        {"one foreign network is still tuned", {{"HomeNet"}}, 0, nullptr},
        {"two foreign networks",
         {{"HomeNet"}, {"Office"}},
         -1,
         "WiFi tuning skipped: 2 WLAN interfaces are connected and none is on a VORNEK- network"},
        {"prefix in lower case", {{"HomeNet"}, {"vornek-1234"}}, 1, nullptr},
        {"first of two units", {{"Vornek-A"}, {"VORNEK-B"}}, 0, nullptr},
        {"prefix inside the name is not enough",
         {{"MyVORNEK-1"}, {"Office"}},
         -1,
         "WiFi tuning skipped: 2 WLAN interfaces are connected and none is on a VORNEK- network"},
        {"nothing connected",
         {{"VORNEK-1", 4}, {"Office", 0}},
         -1,
         "WiFi tuning skipped: no WLAN interface is connected to a network"},
        {"no interfaces",
         {},
         -1,
         "WiFi tuning skipped: no WLAN interface is connected to a network"},
        {"disconnected interface ignored", {{"VORNEK-1", 4}, {"HomeNet"}}, 1, nullptr},
        {"short connection record skipped",
         {{"VORNEK-1", 1, short_record}, {"HomeNet"}},
         1,
         nullptr},
        {"record state not connected skipped",
         {{"VORNEK-1", 1, record_not_connected}, {"HomeNet"}},
         1,
         nullptr},
        {"failed connection query skipped",
         {{"VORNEK-1", 1, query_fails}, {"HomeNet"}},
         1,
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWifiApi api;
        for (const auto& n : c.networks) {
            auto& i = api.add_interface(n.ssid, 0, 1, n.state);
            // Edits the interface before the next add_interface can invalidate the reference.
            if (n.change) n.change(i);
        }
        std::size_t queried_connections = 0;
        {
            WifiTuning t = wifi_tune(api);
            if (c.warning) {
                EXPECT_THAT(t.warnings, ElementsAre(c.warning));
            } else {
                EXPECT_THAT(t.warnings, IsEmpty());
            }
            for (std::size_t i = 0; i < c.networks.size(); ++i) {
                // The cast keeps the comparison signed, so -1 matches no interface.
                const bool tuned = static_cast<int>(i) == c.tuned;
                EXPECT_EQ(api.flag(i, 3), tuned ? 1u : 0u) << "interface " << i;
                EXPECT_EQ(api.flag(i, 2), tuned ? 0u : 1u) << "interface " << i;
            }
            EXPECT_EQ(t.restore.wlan.has_value(), c.tuned >= 0);
            // When no interface is chosen, the handle must be closed before wifi_tune returns.
            EXPECT_EQ(api.open_handles, c.tuned >= 0 ? 1 : 0);
            for (const auto& call : api.calls) {
                // Connection queries are logged as "query ifN 7". The other calls made here end in
                // different text, so the ending is enough to count them.
                if (call.size() > 2 && call.compare(call.size() - 2, 2, " 7") == 0) {
                    ++queried_connections;
                }
            }
        }
        std::size_t connected = 0;
        for (const auto& n : c.networks) connected += n.state == 1 ? 1 : 0;
        // Only interfaces listed with state 1 are asked for their connection, once each. With
        // states 4 and 0 no query is made.
        EXPECT_EQ(queried_connections, connected);
        EXPECT_EQ(api.open_handles, 0);
    }
}

// One WLAN failure; `handle_kept` tells whether anything was left to restore, which is what keeps
// the handle open.
struct WlanCase {
    const char* name;
    std::function<void(FakeWifiApi&)> setup;
    const char* warning;
    bool handle_kept;
};

TEST(WifiTune, WlanFailuresGiveOneWarning) {
    // Failing to open, to list or to change either setting ends in "skipped" with no handle kept.
    // One accepted setting is enough for "incomplete", and the handle then stays open for the
    // restore.
    const WlanCase cases[] = {
        {"service missing", [](FakeWifiApi& a) { a.script("wlan_open", {1062}); },
         "WiFi tuning skipped: the WLAN service could not be opened (error 1062)", false},
        {"no handle returned", [](FakeWifiApi& a) { a.open_gives_no_handle = true; },
         "WiFi tuning skipped: the WLAN service could not be opened (error 0)", false},
        {"interfaces not listed", [](FakeWifiApi& a) { a.script("wlan_enum", {1717}); },
         "WiFi tuning skipped: WLAN interfaces could not be listed (error 1717)", false},
        {"both settings refused",
         [](FakeWifiApi& a) {
             // Media streaming is set first and takes the 5; background scanning follows and takes
             // the 50.
             a.script("set", {5, 50});
         },
         "WiFi tuning skipped: the WLAN adapter on VORNEK-1A2B refused both settings: media "
         "streaming mode (error 5), background scanning (error 50)",
         false},
        {"background scanning refused",
         [](FakeWifiApi& a) {
             // The leading 0 lets media streaming through, so only background scanning is refused.
             a.script("set", {0, 50});
         },
         "WiFi tuning incomplete: the WLAN adapter on VORNEK-1A2B refused background scanning "
         "(error 50)",
         true},
        {"media streaming refused", [](FakeWifiApi& a) { a.script("set", {5}); },
         "WiFi tuning incomplete: the WLAN adapter on VORNEK-1A2B refused media streaming mode "
         "(error 5)",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWifiApi api;
        usual_pc(api);
        c.setup(api);
        WifiTuning t = wifi_tune(api);
        EXPECT_THAT(t.warnings, ElementsAre(c.warning));
        EXPECT_EQ(t.restore.wlan.has_value(), c.handle_kept);
        EXPECT_EQ(api.open_handles, c.handle_kept ? 1 : 0);
        // The power part is independent of the WLAN part.
        EXPECT_EQ(api.ac, 0u);
    }
}

TEST(WifiTune, RefusedScanStillPutsMediaStreamingBack) {
    FakeWifiApi api;
    usual_pc(api);
    api.script("set", {0, 50});
    WifiTuning t = wifi_tune(api);
    EXPECT_THAT(t.warnings, ElementsAre("WiFi tuning incomplete: the WLAN adapter on VORNEK-1A2B "
                                        "refused background scanning (error 50)"));
    const std::size_t mark = api.calls.size();
    EXPECT_THAT(wifi_restore(t.restore), IsEmpty());
    // No "set if0 2 1" here: the refused scan setting never changed, so only media streaming goes
    // back.
    EXPECT_THAT(api.calls_since(mark),
                ElementsAre("set if0 3 0", "write_ac 3", "write_dc 2", "set_active_scheme"));
    EXPECT_EQ(api.flag(0, 3), 0u);
}

// Edits the flag replies before tuning; the two numbers are what the restore must then send.
struct DefaultCase {
    const char* name;
    std::function<void(FakeWifiApi::Interface&)> change;
    std::uint32_t media_put_back;
    std::uint32_t scan_put_back;
};

TEST(WifiTune, UnreadableFlagsAreSavedAsTheirDefaults) {
    // A flag that cannot be read is saved as streaming 0 or scan 1, so restoring still has a value
    // to send, and no warning is given.
    const DefaultCase cases[] = {
        {"both read",
         [](FakeWifiApi::Interface& i) {
             // Both values are the opposite of the defaults, so falling back by mistake would
             // show. They also equal the tuned values, yet the restore still sends them.
             i.replies[3] = test::u32_bytes(1);
             i.replies[2] = test::u32_bytes(0);
         },
         1, 0},
        {"queries fail",
         [](FakeWifiApi::Interface& i) {
             i.replies.erase(3);
             i.replies.erase(2);
         },
         0, 1},
        {"short replies",
         [](FakeWifiApi::Interface& i) {
             // The first byte is 1, but fewer than four bytes do not count as a value, so the
             // default 0 is saved.
             i.replies[3] = Bytes{1, 0, 0};
             i.replies[2] = Bytes{};
         },
         0, 1},
        {"longer replies use the first four bytes",
         [](FakeWifiApi::Interface& i) {
             // The bytes 1, 0, 0, 0 give 1, and the trailing 9s must not change that.
             i.replies[3] = Bytes{1, 0, 0, 0, 9, 9};
             i.replies[2] = Bytes{0, 0, 0, 0, 9};
         },
         1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWifiApi api;
        usual_pc(api);
        c.change(api.interfaces[0]);
        WifiTuning t = wifi_tune(api);
        EXPECT_THAT(t.warnings, IsEmpty());
        const std::size_t mark = api.calls.size();
        (void)wifi_restore(t.restore);
        const auto calls = api.calls_since(mark);
        EXPECT_THAT(calls, Contains("set if0 3 " + std::to_string(c.media_put_back)));
        EXPECT_THAT(calls, Contains("set if0 2 " + std::to_string(c.scan_put_back)));
    }
}

TEST(WifiRestore, RefusalsBecomeAtMostTwoWarningsWlanFirst) {
    FakeWifiApi api;
    usual_pc(api);
    WifiTuning t = wifi_tune(api);
    ASSERT_THAT(t.warnings, IsEmpty());
    // Scripted after tuning, so the codes hit the restoring calls: 5 for media streaming, 6 for
    // background scanning.
    api.script("set", {5, 6});
    api.script("write_ac", {1});
    // The battery write still works, so the re-apply is attempted and gets this code.
    api.script("set_active_scheme", {9});
    EXPECT_THAT(wifi_restore(t.restore),
                ElementsAre("the WLAN adapter on VORNEK-1A2B did not take back media streaming "
                            "mode (error 5) and background scanning (error 6)",
                            "the wireless adapter power setting was not put back on mains "
                            "(error 1), re-applying the power scheme (error 9)"));
    // Each value had its one chance.
    const std::size_t mark = api.calls.size();
    // Saved values are dropped even when putting them back was refused, so a second restore makes
    // no calls.
    EXPECT_THAT(wifi_restore(t.restore), IsEmpty());
    EXPECT_THAT(api.calls_since(mark), IsEmpty());
}

TEST(WifiRestore, SchemeIsNotReappliedWhenNoPowerWriteWorked) {
    FakeWifiApi api;
    usual_pc(api);
    WifiTuning t = wifi_tune(api);
    api.script("write_ac", {5});
    api.script("write_dc", {6});
    const std::size_t mark = api.calls.size();
    EXPECT_THAT(wifi_restore(t.restore),
                ElementsAre("the wireless adapter power setting was not put back on mains "
                            "(error 5), on battery (error 6)"));
    // With both writes refused, the scheme holds nothing new to apply.
    EXPECT_THAT(api.calls_since(mark), Not(Contains("set_active_scheme")));
}

TEST(WifiRestore, DestroyingWithoutRestorePutsBackSilentlyThenCloses) {
    FakeWifiApi api;
    usual_pc(api);
    std::size_t mark = 0;
    {
        WifiTuning t = wifi_tune(api);
        // Moving hands over the duty to restore. `moved` is declared last and so destroyed first,
        // and what remains in `t` must then do nothing.
        WifiRestore moved = std::move(t.restore);
        mark = api.calls.size();
        api.script("set", {5});  // dropped silently
    }
    // Each call appears once, which shows that the moved-from object neither restores nor closes
    // again. On this path the handle closes before the power values are written, and the refused
    // "set" does not stop the calls after it.
    EXPECT_THAT(api.calls_since(mark),
                ElementsAre("set if0 3 0", "set if0 2 1", "wlan_close", "write_ac 3", "write_dc 2",
                            "set_active_scheme"));
    EXPECT_EQ(api.open_handles, 0);
    EXPECT_EQ(api.ac, 3u);
}

TEST(ConnectedSsid, ReadsTheNameWithinTheRecordOnly) {
    using test::connection_record;
    const std::string thirty_two(32, 'x');
    // States a length of 36 and holds all 36 bytes, so a missing cut at 32 would let the "yyyy"
    // through.
    Bytes long_length = connection_record(thirty_two + "yyyy", 1, 700);
    Bytes huge_length = connection_record("VORNEK-7");
    // Overwrites the length field with 0xFFFFFFFF, far more than the record holds.
    for (std::size_t i = 520; i < 524; ++i) huge_length[i] = 0xFF;

    struct Case {
        const char* name;
        Bytes record;
        std::optional<std::string> ssid;
    };
    // A record one byte short is rejected whole, though the name itself would fit. An empty name
    // is still a connection, so it gives "" and not nullopt. A length above 32 is cut to 32, so
    // the all-ones length yields the 8 letters of VORNEK-7 and 24 zero bytes. In the invalid UTF-8
    // row, FF and the unfinished C3 each become U+FFFD, the bytes EF BF BD.
    const Case cases[] = {
        {"whole record", connection_record("VORNEK-1A2B"), "VORNEK-1A2B"},
        {"one byte short", connection_record("VORNEK-1A2B", 1, 603), std::nullopt},
        {"empty", Bytes{}, std::nullopt},
        {"state not connected", connection_record("VORNEK-1A2B", 2), std::nullopt},
        {"empty name", connection_record(""), ""},
        {"length above 32 is cut", long_length, thirty_two},
        {"length field all ones", huge_length, std::string("VORNEK-7") + std::string(24, '\0')},
        {"invalid UTF-8 replaced", connection_record("AB\xFF\xC3"), "AB\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"valid UTF-8 kept", connection_record("Caf\xC3\xA9"), "Caf\xC3\xA9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(connected_ssid(c.record), c.ssid);
    }
}

TEST(SsidIsDeviceAp, PrefixFirstElseTheOnlyName) {
    struct Case {
        std::vector<std::string> names;
        std::optional<std::size_t> chosen;
    };
    // A lone name is chosen even when empty. Among several, the hyphen is part of the prefix:
    // "VORNEK" and "VORNEK_1" do not match, while "VORNEK-" with nothing after it does.
    const Case cases[] = {
        {{}, std::nullopt},
        {{"HomeNet"}, 0},
        {{""}, 0},
        {{"HomeNet", "VORNEK-2"}, 1},
        {{"vOrNeK-x", "VORNEK-y"}, 0},
        {{"VORNEK", "HomeNet"}, std::nullopt},
        {{"VORNEK_1", "VORNEK-"}, 1},
        {{"A", "B", "C"}, std::nullopt},
    };
    for (const auto& c : cases) {
        // The rows have no name of their own, so the list of SSIDs identifies a failing one.
        SCOPED_TRACE(::testing::PrintToString(c.names));
        EXPECT_EQ(ssid_is_device_ap(c.names), c.chosen);
    }
}

TEST(SystemWifiApi, HereTuningReportsNoPowerSchemeAndNoWlanService) {
    // Uses the platform's WifiApi instead of the fake, so the expected codes 120 and 1062 hold
    // only where that implementation gives them.
    WifiTuning t = wifi_tune(platform::system_wifi_api());
    EXPECT_THAT(t.warnings,
                ElementsAre("wireless power policy not set: the active power scheme could not be "
                            "read (error 120)",
                            "WiFi tuning skipped: the WLAN service could not be opened (error "
                            "1062)"));
    // Neither part changed anything, so there is nothing to put back and nothing to warn about.
    EXPECT_THAT(wifi_restore(t.restore), IsEmpty());
}

}  // namespace
}  // namespace vornek::wlan
