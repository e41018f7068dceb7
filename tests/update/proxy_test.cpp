/*
 * Checks the two steps of proxy selection: proxy_address turns one value into a normalised address
 * or rejects it, and choose_proxy goes through the environment variables until a value is usable.
 * Both are tested on plain strings, without opening a connection.
 */
#include "update/proxy.hpp"

#include <gtest/gtest.h>

#include <map>

namespace vornek::update {
namespace {

TEST(Proxy, ReadsHttpAndSocksAddressesOnly) {
    struct Case {
        const char* value;
        const char* address;  // null: not a proxy
    };
    // Accepted values come back normalised: a missing scheme becomes http, the scheme is
    // lower-cased, a lone trailing slash is dropped, and a missing port becomes 80 for http or
    // 1080 for socks5h. Credentials are kept, but an empty user before "@" is refused. Ports 0 and
    // 65536 lie just outside the valid range of 1 to 65535.
    const Case cases[] = {
        {"http://127.0.0.1:3128", "http://127.0.0.1:3128"},
        {"127.0.0.1:3128", "http://127.0.0.1:3128"},
        {"HTTP://proxy.lan:8080/", "http://proxy.lan:8080"},
        {"proxy.lan", "http://proxy.lan:80"},
        {"http://user:pw@proxy.lan:8080", "http://user:pw@proxy.lan:8080"},
        {"socks5://127.0.0.1:1081", "socks5://127.0.0.1:1081"},
        {"socks5h://127.0.0.1", "socks5h://127.0.0.1:1080"},
        {"socks4://127.0.0.1:9", "socks4://127.0.0.1:9"},
        {"socks4a://127.0.0.1:9", "socks4a://127.0.0.1:9"},
        {"http://[::1]:3128", "http://[::1]:3128"},
        {"", nullptr},
        {"not a proxy", nullptr},
        {"ftp://127.0.0.1:21", nullptr},
        {"https://127.0.0.1:3128", nullptr},
        {"http://", nullptr},
        {"http://127.0.0.1:notaport", nullptr},
        {"http://127.0.0.1:0", nullptr},
        {"http://127.0.0.1:65536", nullptr},
        {"http://127.0.0.1:3128/path", nullptr},
        {"http://@127.0.0.1:3128", nullptr},
        {"http://[::1", nullptr},
    };
    for (const Case& c : cases) {
        const std::optional<std::string> got = proxy_address(c.value);
        if (c.address == nullptr) {
            // *got is evaluated only when the check fails, which is when a value exists.
            EXPECT_FALSE(got.has_value()) << c.value << " gave " << *got;
        } else {
            EXPECT_EQ(got.value_or("<none>"), c.address) << c.value;
        }
    }
}

TEST(Proxy, TakesTheFirstUsableVariableInOrder) {
    using Env = std::map<std::string, std::string>;
    struct Case {
        Env env;
        const char* chosen;  // null: direct
    };
    // Each variable in the full row has its own port, so the result shows which one was picked.
    // Empty or unreadable values are passed over, not treated as a request for a direct
    // connection.
    const Case cases[] = {
        {{}, nullptr},
        {{{"NO_PROXY", "*"}, {"no_proxy", "*"}}, nullptr},
        {{{"http_proxy", "127.0.0.1:6"},
          {"HTTP_PROXY", "127.0.0.1:5"},
          {"https_proxy", "127.0.0.1:4"},
          {"HTTPS_PROXY", "127.0.0.1:3"},
          {"all_proxy", "127.0.0.1:2"},
          {"ALL_PROXY", "127.0.0.1:1"}},
         "http://127.0.0.1:1"},
        {{{"http_proxy", "127.0.0.1:6"}, {"https_proxy", "127.0.0.1:4"}}, "http://127.0.0.1:4"},
        {{{"ALL_PROXY", "::garbage::"}, {"all_proxy", ""}, {"HTTPS_PROXY", "127.0.0.1:3"}},
         "http://127.0.0.1:3"},
        {{{"ALL_PROXY", "ftp://x:1"}, {"http_proxy", "socks5://127.0.0.1:6"}},
         "socks5://127.0.0.1:6"},
        {{{"ALL_PROXY", "bad value"}}, nullptr},
    };
    for (const Case& c : cases) {
        // The lookup is passed in, so the process environment stays out of the test. It keeps
        // unset (nullopt) apart from set but empty.
        const auto got = choose_proxy([&](const std::string& name) -> std::optional<std::string> {
            const auto it = c.env.find(name);
            if (it == c.env.end()) return std::nullopt;
            return it->second;
        });
        EXPECT_EQ(got.value_or("<direct>"), c.chosen ? c.chosen : "<direct>");
    }
}

}  // namespace
}  // namespace vornek::update
