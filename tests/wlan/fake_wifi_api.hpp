/*
 * Stands in for the PC's power and WLAN settings in tests, keeping them in plain members that a
 * test sets and reads directly. Each WifiApi call builds a Call object, which takes the lock, logs
 * the call and hands out a scripted code on request; with code 0 the call goes on to read or
 * change the stored settings. A test fills in settings and scripts, runs the code under test, then
 * compares the log, the stored values and the handle counts. Wrong ids and closed handles come
 * back as error codes, so a caller that mixes them up is noticed.
 */
#pragma once
// A scripted WifiApi: holds the PC's settings, fails chosen calls with chosen codes and
// logs every call in a short text form.

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.hpp"
#include "platform/wifi_api.hpp"

namespace vornek::test {

inline constexpr platform::Guid kScheme{0x381B4222, 0xF694, 0x41F0, {1, 2, 3, 4, 5, 6, 7, 8}};
inline constexpr std::uint32_t kErrorInvalidParameter = 87;

// `n` goes into both the first field and the first tail byte, so ids differ for each `n`: 2 gives
// 0xA0A0A0A2 with tail byte 2.
inline platform::Guid iface_guid(std::uint8_t n) {
    return platform::Guid{0xA0A0A0A0u + n, 0x1111, 0x2222, {n, 0, 0, 0, 0, 0, 0, 0}};
}

// A current-connection record of `size` bytes naming `ssid` (raw bytes).
inline Bytes connection_record(std::string_view ssid, std::uint32_t state = 1,
                               std::size_t size = 604) {
    // Starts all zero, then gets the state at offset 0, the name length at 520 and the name from
    // 524, with numbers stored low byte first.
    Bytes rec(size, 0);
    auto put = [&](std::size_t at, std::uint32_t v) {
        // Bytes past the end are dropped, so a test can ask for a record too short to hold every
        // field.
        for (std::size_t i = 0; i < 4 && at + i < rec.size(); ++i) {
            rec[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
        }
    };
    put(0, state);
    // The length is that of the whole `ssid`, even when it is over 32 or the record cuts the name
    // off.
    put(520, static_cast<std::uint32_t>(ssid.size()));
    for (std::size_t i = 0; i < ssid.size() && 524 + i < rec.size(); ++i) {
        rec[524 + i] = static_cast<std::uint8_t>(ssid[i]);
    }
    return rec;
}

inline Bytes u32_bytes(std::uint32_t v) {
    Bytes b;
    put_u32(b, v);
    return b;
}

class FakeWifiApi : public platform::WifiApi {
  public:
    struct Interface {
        platform::Guid id;
        // Reported by wlan_enum_interfaces only. The connection record carries a state of its own,
        // which add_interface leaves at 1 whatever is passed here.
        std::uint32_t state = 1;
        // Raw replies by opcode; a set stores its value here. A missing opcode fails.
        std::map<std::uint32_t, Bytes> replies;
    };

    // Power settings of the active scheme.
    std::optional<platform::Guid> scheme = kScheme;
    std::uint32_t ac = 0;
    std::uint32_t dc = 0;
    std::vector<Interface> interfaces;
    // Makes wlan_open return 0 without setting the handle or counting an open.
    bool open_gives_no_handle = false;

    std::vector<std::string> calls;
    // Every open hands out the same handle value, so this count is what tells an open handle from
    // a closed one.
    int open_handles = 0;
    // The peak of open_handles; a peak of 1 shows that no two handles were open at once.
    int max_open_handles = 0;

    // Adds an interface in state `state` whose connection names `ssid`, with media
    // streaming and background scanning at `media` and `scan`.
    Interface& add_interface(std::string_view ssid, std::uint32_t media = 0, std::uint32_t scan = 1,
                             std::uint32_t state = 1) {
        Interface i;
        // The id comes from the current index, which keeps ids distinct for up to 256 interfaces.
        i.id = iface_guid(static_cast<std::uint8_t>(interfaces.size()));
        i.state = state;
        i.replies[7] = connection_record(ssid);
        i.replies[3] = u32_bytes(media);
        i.replies[2] = u32_bytes(scan);
        interfaces.push_back(std::move(i));
        // The reference lasts only until the next add_interface, which may move the vector's
        // elements.
        return interfaces.back();
    }

    // The next calls named `call` (as logged, up to the first blank) give these codes in
    // turn, then 0 again.
    void script(const std::string& call, std::vector<std::uint32_t> codes) {
        // Codes queue up behind those already there, and a 0 lets one call through: {0, 50} passes
        // the first "set" and fails the second, whatever their opcodes. No lock is taken, so
        // script before starting threads.
        auto& q = scripted_[call];
        q.insert(q.end(), codes.begin(), codes.end());
    }

    // at() throws for an unknown interface or an opcode with no reply, which fails the test
    // instead of reading a made-up value.
    std::uint32_t flag(std::size_t iface, std::uint32_t opcode) const {
        return get_u32(interfaces.at(iface).replies.at(opcode).data());
    }

    // Calls logged since `from`, so a test can look at one phase alone.
    std::vector<std::string> calls_since(std::size_t from) const {
        return {calls.begin() + static_cast<std::ptrdiff_t>(from), calls.end()};
    }

    std::uint32_t get_active_scheme(std::optional<platform::Guid>& out) override {
        Call c(*this, "get_active_scheme");
        // Filled in even when the scripted code is an error, so a caller that ignores the code
        // gets a plausible scheme.
        out = scheme;
        return c.code();
    }
    std::uint32_t read_ac_value(const platform::Guid& s, const platform::Guid& g,
                                const platform::Guid& p, std::uint32_t& value) override {
        Call c(*this, "read_ac");
        return read(s, g, p, ac, value, c);
    }
    std::uint32_t read_dc_value(const platform::Guid& s, const platform::Guid& g,
                                const platform::Guid& p, std::uint32_t& value) override {
        Call c(*this, "read_dc");
        return read(s, g, p, dc, value, c);
    }
    std::uint32_t write_ac_value(const platform::Guid& s, const platform::Guid& g,
                                 const platform::Guid& p, std::uint32_t value) override {
        // The value shows in the log but is not part of the script name, so "write_ac" scripts
        // this call for every value.
        Call c(*this, "write_ac " + std::to_string(value));
        return write(s, g, p, ac, value, c);
    }
    std::uint32_t write_dc_value(const platform::Guid& s, const platform::Guid& g,
                                 const platform::Guid& p, std::uint32_t value) override {
        Call c(*this, "write_dc " + std::to_string(value));
        return write(s, g, p, dc, value, c);
    }
    std::uint32_t set_active_scheme(const platform::Guid& s) override {
        Call c(*this, "set_active_scheme");
        // Returns before asking for a code, so a scripted one stays queued for the next valid
        // call.
        if (!scheme || s != *scheme) return kErrorInvalidParameter;
        return c.code();
    }

    std::uint32_t wlan_open(std::uint32_t version, platform::WlanHandle& handle) override {
        Call c(*this, "wlan_open " + std::to_string(version));
        const std::uint32_t code = c.code();
        // On both paths the caller's handle keeps the value it had.
        if (code != 0 || open_gives_no_handle) return code;
        if (++open_handles > max_open_handles) max_open_handles = open_handles;
        handle = kHandle;
        return 0;
    }
    void wlan_close(platform::WlanHandle handle) override {
        Call c(*this, "wlan_close");
        // Closing some other handle is logged but leaves the count alone.
        if (handle == kHandle) --open_handles;
    }
    std::uint32_t wlan_enum_interfaces(platform::WlanHandle handle,
                                       std::vector<platform::WlanInterface>& out) override {
        Call c(*this, "wlan_enum");
        if (handle != kHandle || open_handles <= 0) return kErrorInvalidHandle;
        const std::uint32_t code = c.code();
        if (code != 0) return code;
        for (const auto& i : interfaces) out.push_back({i.id, i.state});
        return 0;
    }
    std::uint32_t wlan_query(platform::WlanHandle handle, const platform::Guid& id,
                             std::uint32_t opcode, Bytes& data) override {
        Call c(*this, "query " + iface_name(id) + " " + std::to_string(opcode));
        if (handle != kHandle || open_handles <= 0) return kErrorInvalidHandle;
        const std::uint32_t code = c.code();
        Interface* i = find(id);
        // A scripted code wins over the argument checks below and is used up even when the id is
        // unknown.
        if (code != 0) return code;
        if (i == nullptr || !i->replies.count(opcode)) return kErrorInvalidParameter;
        data = i->replies[opcode];
        return 0;
    }
    std::uint32_t wlan_set(platform::WlanHandle handle, const platform::Guid& id,
                           std::uint32_t opcode, std::uint32_t value) override {
        Call c(*this, "set " + iface_name(id) + " " + std::to_string(opcode) + " " +
                          std::to_string(value));
        if (handle != kHandle || open_handles <= 0) return kErrorInvalidHandle;
        const std::uint32_t code = c.code();
        Interface* i = find(id);
        if (code != 0) return code;
        if (i == nullptr) return kErrorInvalidParameter;
        // Later queries and flag() see the new value; an opcode without a reply gains one here.
        i->replies[opcode] = u32_bytes(value);
        return 0;
    }

  private:
    static constexpr platform::WlanHandle kHandle = 0x5150;
    static constexpr std::uint32_t kErrorInvalidHandle = 6;

    // Logs one call under the fake's lock and hands out its scripted code.
    class Call {
      public:
        Call(FakeWifiApi& api, std::string text) : api_(api), lock_(api.mutex_) {
            // The name must be cut out before `text` is moved into the log. The lock is already
            // held, since it is a member initialised before this body runs.
            name_ = text.substr(0, text.find(' '));
            api_.calls.push_back(std::move(text));
        }
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

        // Each call takes one code off the queue, so an API method must ask at most once.
        std::uint32_t code() {
            auto it = api_.scripted_.find(name_);
            if (it == api_.scripted_.end() || it->second.empty()) return 0;
            const std::uint32_t c = it->second.front();
            it->second.pop_front();
            return c;
        }

      private:
        FakeWifiApi& api_;
        // Held until the Call goes out of scope, which covers the whole API method that declared
        // it.
        std::lock_guard<std::mutex> lock_;
        std::string name_;
    };

    // Only the wireless adapter's power saving mode of the active scheme is there.
    bool power_args_ok(const platform::Guid& s, const platform::Guid& g,
                       const platform::Guid& p) const {
        static constexpr platform::Guid subgroup{
            0x19CBB8FA, 0x5279, 0x450E, {0x9F, 0xAC, 0x8A, 0x3D, 0x5F, 0xED, 0xD0, 0xC1}};
        static constexpr platform::Guid setting{
            0x12BBEBE6, 0x58D6, 0x4636, {0x95, 0xBB, 0x32, 0x17, 0xEF, 0x86, 0x7C, 0x1A}};
        // All three ids must match and a scheme must be set; otherwise reads and writes fail with
        // 87 and use up no scripted code.
        return scheme && s == *scheme && g == subgroup && p == setting;
    }
    std::uint32_t read(const platform::Guid& s, const platform::Guid& g, const platform::Guid& p,
                       std::uint32_t stored, std::uint32_t& value, Call& c) {
        if (!power_args_ok(s, g, p)) return kErrorInvalidParameter;
        const std::uint32_t code = c.code();
        if (code == 0) value = stored;
        return code;
    }
    // `stored` refers to `ac` or `dc`, which changes only on code 0; a refused write leaves the
    // old value for the test to find.
    std::uint32_t write(const platform::Guid& s, const platform::Guid& g, const platform::Guid& p,
                        std::uint32_t& stored, std::uint32_t value, Call& c) {
        if (!power_args_ok(s, g, p)) return kErrorInvalidParameter;
        const std::uint32_t code = c.code();
        if (code == 0) stored = value;
        return code;
    }
    Interface* find(const platform::Guid& id) {
        for (auto& i : interfaces) {
            if (i.id == id) return &i;
        }
        return nullptr;
    }
    // Runs while the log text is being built, before the lock is taken, so interfaces must not be
    // added while other threads make calls.
    std::string iface_name(const platform::Guid& id) const {
        for (std::size_t i = 0; i < interfaces.size(); ++i) {
            if (interfaces[i].id == id) return "if" + std::to_string(i);
        }
        return "if?";
    }

    std::mutex mutex_;  // guards everything above; calls may come from several threads
    std::map<std::string, std::deque<std::uint32_t>> scripted_;
};

}  // namespace vornek::test
