/*
 * Runs fetch_manifest end to end against local TestServer instances and compares the outcome with
 * either the parsed manifest or the error text. The wording of an error shows how far a fetch got:
 * "fetch failed" before a usable answer, "read failed" while the body arrives, "bad manifest" once
 * the text is parsed. What the servers recorded is the second source of evidence, since it shows
 * which addresses were contacted and how often. Handlers capture locals by reference, so whatever
 * they use has to be declared before the server that calls them.
 */
#include <gtest/gtest.h>

#include <string>

#include "test_server.hpp"
#include "test_tls.hpp"
#include "update/manifest.hpp"

namespace vornek::update {
namespace {

using testing::closed_port;
using testing::http_reply;
using testing::raw_reply;
using testing::Reply;
using testing::Request;
using testing::ScopedEnv;
using testing::test_pki;
using testing::TestServer;

// Carries version, url and sha256 because the reader refuses an installer record that lacks one of
// them; the values themselves can be arbitrary text.
constexpr const char* kManifest =
    R"({"installer": {"version": "1.2.0", "url": "u", "sha256": "s"}})";
// 10 * 1024 * 1024 bytes, the largest body still accepted; one byte more is refused.
constexpr std::size_t kLimit = 10485760;

// Lets a client accept the certificate of test_pki().server. Other settings, such as stall_limit,
// keep their defaults.
ClientSettings test_roots() {
    return {test_pki().ca_pem};
}

Reply serve_manifest(const Request&) {
    return http_reply(200, kManifest);
}

TEST(FetchManifest, GetsTheDocumentWithOnlyTheClientsOwnHeaders) {
    ScopedEnv env;
    TestServer server(serve_manifest);
    const Result<Manifest> m = fetch_manifest(server.url("/manifest.json"));
    ASSERT_TRUE(m.ok()) << m.error();
    EXPECT_EQ(m->installer->version, "1.2.0");

    // The size check has to be fatal, because the lines after it index requests[0].
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].line, "GET /manifest.json HTTP/1.1");
    // value_or("") turns a missing header into a failed search instead of a read of an empty
    // optional. Searching for the substring leaves room for other codings in the same header.
    EXPECT_NE(requests[0].header("Accept-Encoding").value_or("").find("gzip"), std::string::npos);
    EXPECT_FALSE(requests[0].header("User-Agent").has_value());
}

// The limit applies to the decoded body: a gzip body far below it can still be over.
TEST(FetchManifest, BodyLimitIsMeasuredAfterDecoding) {
    ScopedEnv env;
    struct Case {
        bool gzipped;
        std::size_t size;
        bool accepted;
    };
    const Case cases[] = {
        {false, kLimit, true},
        {false, kLimit + 1, false},
        {true, kLimit, true},
        {true, kLimit + 1, false},
    };
    for (const Case& c : cases) {
        std::string body = "{}";
        // JSON allows trailing blanks, so padding "{}" leaves a valid document and size alone
        // decides the result. For kLimit + 1 that is two braces and 10485759 spaces, which gzip
        // shrinks to a small fraction of the limit.
        body.resize(c.size, ' ');
        const std::string coded = c.gzipped ? testing::gzip(body) : body;
        // The handler refers to coded and c, which outlive the server because locals are destroyed
        // in reverse order of declaration.
        TestServer server([&](const Request&) {
            return http_reply(200, coded, c.gzipped ? "Content-Encoding: gzip\r\n" : "");
        });
        const Result<Manifest> m = fetch_manifest(server.url("/manifest.json"));
        const std::string what = (c.gzipped ? "gzip " : "plain ") + std::to_string(c.size);
        if (c.accepted) {
            EXPECT_TRUE(m.ok()) << what << ": " << m.error();
        } else {
            ASSERT_FALSE(m.ok()) << what;
            // The status was a good 200, so the excess shows up as a read failure and not as a
            // failed fetch.
            EXPECT_EQ(m.error(), "read failed: response too big for into_string") << what;
        }
    }
}

// "/r/N" redirects to "/r/N-1"; "/r/0" serves the manifest.
Reply redirect_chain(const Request& r) {
    // Must be tested before the "/r/" prefix; otherwise "/r/0" would redirect to "/r/-1" and the
    // chain would not end in a manifest.
    if (r.target == "/r/0") return http_reply(200, kManifest);
    if (r.target.rfind("/r/", 0) == 0) {
        // substr(3) drops "/r/", so "/r/4" gives 4 and the answer points to "/r/3".
        const int n = std::stoi(r.target.substr(3));
        return http_reply(302, "", "Location: /r/" + std::to_string(n - 1) + "\r\n");
    }
    // The target has no rule of its own and falls through to the 404 at the end, which gives a
    // redirect that ends in a failure.
    if (r.target == "/old") return http_reply(301, "moved", "Location: /missing\r\n");
    if (r.target == "/no-location") return http_reply(302, kManifest);
    if (r.target == "/broken") return http_reply(500, "oops");
    return http_reply(404, "not here");
}

TEST(FetchManifest, FollowsFourRedirectsAndRefusesTheFifth) {
    ScopedEnv env;
    TestServer server(redirect_chain);
    // Four redirects lead from /r/4 to /r/0, so the server sees five requests: 4, 3, 2, 1 and 0.
    const Result<Manifest> four = fetch_manifest(server.url("/r/4"));
    EXPECT_TRUE(four.ok()) << four.error();
    EXPECT_EQ(server.requests().size(), 5u);

    // The answers for 5, 4, 3, 2 and 1 are all redirects. The fifth one is refused, so /r/0 is not
    // asked for and the error names /r/1, the address that sent it. The server's record is
    // cumulative: five requests from the first fetch plus five from this one make 10.
    const Result<Manifest> five = fetch_manifest(server.url("/r/5"));
    ASSERT_FALSE(five.ok());
    EXPECT_EQ(five.error(), "fetch failed: " + server.url("/r/1") +
                                ": Too Many Redirects: reached max redirects (5)");
    EXPECT_EQ(server.requests().size(), 10u);
}

TEST(FetchManifest, StatusFailuresNameTheAddressThatAnswered) {
    ScopedEnv env;
    TestServer server(redirect_chain);
    struct Case {
        std::string path;
        std::string error;  // empty: a manifest
    };
    // After a redirect the error leads with the final address and adds the starting one in
    // parentheses. A 302 without a Location header has nowhere to go, so its body is read as the
    // manifest. The shared "fetch failed: " prefix is added in the loop.
    const Case cases[] = {
        {"/missing", server.url("/missing") + ": status code 404"},
        {"/broken", server.url("/broken") + ": status code 500"},
        {"/old",
         server.url("/missing") + ": status code 404 (redirected from " + server.url("/old") + ")"},
        {"/no-location", ""},
    };
    for (const Case& c : cases) {
        const Result<Manifest> m = fetch_manifest(server.url(c.path));
        if (c.error.empty()) {
            EXPECT_TRUE(m.ok()) << c.path << ": " << m.error();
        } else {
            ASSERT_FALSE(m.ok()) << c.path;
            EXPECT_EQ(m.error(), "fetch failed: " + c.error);
        }
    }
}

TEST(FetchManifest, TrustsOnlyTheRootsItIsGiven) {
    ScopedEnv env;
    TestServer tls(serve_manifest, test_pki().server);
    const Result<Manifest> trusted = fetch_manifest(tls.url("/manifest.json"), test_roots());
    EXPECT_TRUE(trusted.ok()) << trusted.error();

    // Same server and address, but with default settings. Its failure shows that the success above
    // came from the supplied root and not from skipped verification.
    const Result<Manifest> builtin = fetch_manifest(tls.url("/manifest.json"));
    ASSERT_FALSE(builtin.ok());
    // rfind(prefix, 0) looks for a match at position 0 only, so a result of 0 means "starts with".
    // The detail that follows the prefix is left unchecked.
    EXPECT_EQ(builtin.error().rfind(
                  "fetch failed: " + tls.url("/manifest.json") + ": Connection Failed: ", 0),
              0u)
        << builtin.error();
}

TEST(FetchManifest, RefusesARedirectFromHttpsToPlainHttp) {
    ScopedEnv env;
    TestServer plain(serve_manifest);
    // Declared after plain because the handler builds its Location from plain's address.
    TestServer tls(
        [&](const Request&) {
            return http_reply(302, "", "Location: " + plain.url("/manifest.json") + "\r\n");
        },
        test_pki().server);
    // The test root is needed to get past the handshake and reach the redirect at all. The error
    // names the refused target, not the https address that was asked for.
    const Result<Manifest> m = fetch_manifest(tls.url("/down"), test_roots());
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error(), "fetch failed: " + plain.url("/manifest.json") +
                             ": Unknown Scheme: redirect from https to http refused");
    // The refusal has to come before anything is sent to the plain address.
    EXPECT_TRUE(plain.requests().empty());
}

TEST(FetchManifest, RefusesAddressesItCannotServe) {
    ScopedEnv env;
    TestServer server(serve_manifest);
    const std::string port = std::to_string(server.port());
    struct Case {
        std::string url;
        std::string error_prefix;
    };
    // The ftp row carries the port of a live server, so a client that ignored the scheme would
    // leave a request there. An empty address has nothing to name, hence no address and colon
    // before "Bad URL". The last row needs closed_port() to return the same number in both calls.
    const Case cases[] = {
        {"", "fetch failed: Bad URL"},
        {"ftp://127.0.0.1:" + port + "/manifest.json",
         "fetch failed: ftp://127.0.0.1:" + port + "/manifest.json: Unknown Scheme"},
        {"file:///etc/hostname", "fetch failed: file:///etc/hostname: Unknown Scheme"},
        {"manifest.json", "fetch failed: manifest.json: Bad URL"},
        {"http://127.0.0.1:" + std::to_string(closed_port()) + "/manifest.json",
         "fetch failed: http://127.0.0.1:" + std::to_string(closed_port()) +
             "/manifest.json: Connection Failed: "},
    };
    for (const Case& c : cases) {
        const Result<Manifest> m = fetch_manifest(c.url);
        ASSERT_FALSE(m.ok()) << c.url;
        EXPECT_EQ(m.error().rfind(c.error_prefix, 0), 0u) << m.error();
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST(FetchManifest, ManifestUrlIsTheVariableExactlyAsSet) {
    // Adjacent string literals are joined at compile time, so the macro has to expand to a quoted
    // string.
    const std::string builtin = "https://" VORNEK_TEST_UPDATE_HOST "/manifest.json";
    TestServer server(serve_manifest);
    // Trimming the blanks would give a working address, which the server's request record would
    // reveal.
    const std::string blanks = "  " + server.url("/manifest.json") + " ";
    struct Case {
        const char* value;  // null: unset
        std::string url;
    };
    // Unset and non-UTF-8 values give the built-in address, while an empty or padded value is kept
    // as it is. The address on port 9 is only compared, not fetched.
    const Case cases[] = {
        {nullptr, builtin},
        {"", ""},
        {blanks.c_str(), blanks},
        {"\xFF\xFE", builtin},
        {"http://127.0.0.1:9/x", "http://127.0.0.1:9/x"},
    };
    for (const Case& c : cases) {
        ScopedEnv env{{"VORNEK_OTA_URL", c.value}};
        EXPECT_EQ(manifest_url(), c.url);
    }

    // Neither an empty value nor blanks fall back to the built-in address.
    for (const char* value : {"", blanks.c_str()}) {
        ScopedEnv env{{"VORNEK_OTA_URL", value}};
        const Result<Manifest> m = fetch_manifest(manifest_url());
        ASSERT_FALSE(m.ok());
        // With an empty value the expected text is "fetch failed: Bad URL"; with blanks the padded
        // address and a colon stand in between.
        EXPECT_EQ(
            m.error().rfind(
                "fetch failed: " + std::string(value) + (*value ? ": Bad URL" : "Bad URL"), 0),
            0u)
            << m.error();
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST(FetchManifest, UsesTheFirstProxyVariableThatReadsAsAProxy) {
    // All three servers return the same manifest, so a successful fetch does not tell which one
    // answered; the recorded requests do.
    TestServer target(serve_manifest);
    TestServer decoy(serve_manifest);
    TestServer proxy(serve_manifest);
    const std::string proxy_url = proxy.url("");
    const std::string decoy_url = decoy.url("");
    // ALL_PROXY comes first but does not read as a proxy, so HTTPS_PROXY is used even for an http
    // address, and http_proxy is not reached. NO_PROXY lists the target's host and still has no
    // effect.
    ScopedEnv env{{"ALL_PROXY", "not a proxy"},
                  {"HTTPS_PROXY", proxy_url.c_str()},
                  {"http_proxy", decoy_url.c_str()},
                  {"NO_PROXY", "127.0.0.1,localhost"}};

    const Result<Manifest> m = fetch_manifest(target.url("/manifest.json"));
    ASSERT_TRUE(m.ok()) << m.error();
    const auto got = proxy.requests();
    ASSERT_EQ(got.size(), 1u);
    // A proxy receives the full address in the request line, where a direct request carries just
    // the path.
    EXPECT_EQ(got[0].line, "GET " + target.url("/manifest.json") + " HTTP/1.1");
    EXPECT_TRUE(target.requests().empty());
    EXPECT_TRUE(decoy.requests().empty());
}

TEST(FetchManifest, ReadsTheBodyAsLossyUtf8BeforeTheReader) {
    ScopedEnv env;
    struct Case {
        std::string body;
        std::string error;  // empty: accepted
    };
    // The first literal is split because "\xFFb" would be read as one longer hex escape. A bad
    // byte inside a string is accepted after replacement; outside a string the replacement
    // character is no JSON value, so the fault is reported at column 14, right after the 13
    // characters before it.
    const Case cases[] = {
        {"{\"firmware\": {\"notes\": \"a\xFF"
         "b\"}}",
         ""},
        {"{\"firmware\": \xFF}", "bad manifest: expected value at line 1 column 14"},
        {R"({"installer": 5})",
         "bad manifest: invalid type: integer `5`, expected struct InstallerRelease at line 1 "
         "column 15"},
        {"", "bad manifest: EOF while parsing a value at line 1 column 0"},
    };
    for (const Case& c : cases) {
        TestServer server([&](const Request&) { return http_reply(200, c.body); });
        const Result<Manifest> m = fetch_manifest(server.url("/manifest.json"));
        if (c.error.empty()) {
            ASSERT_TRUE(m.ok()) << m.error();
            // EF BF BD is U+FFFD in UTF-8, the character that replaced the FF byte.
            EXPECT_EQ(m->firmware->notes,
                      "a\xEF\xBF\xBD"
                      "b");
        } else {
            ASSERT_FALSE(m.ok());
            EXPECT_EQ(m.error(), c.error);
        }
    }
}

// The stall limit is a client setting so this needs no minute-long wait.
TEST(FetchManifest, AServerThatStopsSendingFailsTheFetch) {
    ScopedEnv env;
    struct Case {
        Reply reply;
        std::string error;
    };
    // Silence before the headers fails the fetch and names the address; silence after them fails
    // the read, whether or not some of the body came. In the last row the transfer ends early
    // instead of stalling: 2 of 100 promised bytes arrived, leaving 98.
    const Case cases[] = {
        {{"", true}, "fetch failed: {url}: Network Error: no data received for 1 s"},
        {{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{}", true},
         "read failed: no data received for 1 s"},
        {{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", true},
         "read failed: no data received for 1 s"},
        {raw_reply("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n", "{}"),
         "read failed: transfer closed with 98 bytes remaining to read"},
    };
    for (const Case& c : cases) {
        TestServer server([&](const Request&) { return c.reply; });
        ClientSettings settings;
        // Reported as "1 s" in the expected texts, so the two must change together.
        settings.stall_limit = std::chrono::milliseconds(1000);
        const Result<Manifest> m = fetch_manifest(server.url("/m"), settings);
        std::string want = c.error;
        // The server's address is known only once it runs, so the table holds a placeholder of 5
        // characters that is filled in here.
        if (const auto at = want.find("{url}"); at != std::string::npos)
            want.replace(at, 5, server.url("/m"));
        ASSERT_FALSE(m.ok());
        EXPECT_EQ(m.error(), want);
    }
}

}  // namespace
}  // namespace vornek::update
