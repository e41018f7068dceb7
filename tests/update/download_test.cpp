/*
 * Downloads from a local test server and checks the returned bytes, the progress reports and the
 * error texts. A test picks the replies the server gives, and the download helper runs one call
 * and collects its result together with the reported fractions. A body passes through three
 * stages, the request, the read and the digest check, and the error text tells which one failed.
 * Progress is part of the contract too: 1.0 as the last report means that the whole body arrived,
 * even if its digest is then rejected.
 */
#include "update/download.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_server.hpp"
#include "test_tls.hpp"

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

// The SHA-256 of no bytes. It fits the empty body, and elsewhere serves as a well-formed digest
// that the body does not match.
constexpr const char* kEmptySha =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Views the string's own bytes without a copy, which is fine because the view ends with the call.
std::string digest_of(const std::string& s) {
    return sha256_hex(ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

std::string text_of(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

struct Outcome {
    Result<Bytes> result;
    std::vector<float> progress;
};

// By default the download runs with plain ClientSettings; the TLS test passes its own roots.
Outcome download(const std::string& url, std::string_view sha,
                 const ClientSettings& settings = ClientSettings{}) {
    std::vector<float> progress;
    // The callback writes to a local vector, so the reports must all come before the call returns;
    // the vector is moved out right after.
    Result<Bytes> r = download_verified(
        url, sha, [&](float f) { progress.push_back(f); }, settings);
    return {std::move(r), std::move(progress)};
}

// Letter i is 'a' + 7i mod 26, giving a, h, o, v, c and so on, repeating after 26. A lost
// 16384-byte piece shifts the text by 4 letters, as 16384 mod 26 is 4, so the comparison notices
// it.
std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7) % 26);
    return s;
}

TEST(DownloadVerified, ReportsProgressOnlyWhenTheLengthIsKnown) {
    ScopedEnv env;
    const std::string body = pattern(200000);
    const std::string packed = testing::gzip(body);
    // per_piece expects rising fractions, only_final a single 1.0 at the end, and capped reports
    // that would pass 1.0 and are held there.
    enum class Expect { per_piece, only_final, capped };
    struct Case {
        const char* name;
        Reply reply;
        std::string body;
        Expect expect;
    };
    const Case cases[] = {
        {"length", http_reply(200, body), body, Expect::per_piece},
        {"no length", raw_reply("HTTP/1.1 200 OK\r\nConnection: close\r\n", body), body,
         Expect::only_final},
        // Too wide for 64 bits; libcurl passes over it too and reads to the close.
        {"unreadable length",
         raw_reply("HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n", body), body,
         Expect::only_final},
        {"length 0", http_reply(200, ""), "", Expect::only_final},
        // Content-Length counts the coded bytes, so it is smaller than the body.
        {"length below body", http_reply(200, packed, "Content-Encoding: gzip\r\n"), body,
         Expect::capped},
    };
    for (const Case& c : cases) {
        TestServer server([&](const Request&) { return c.reply; });
        const Outcome run = download(server.url("/image.bin"), digest_of(c.body));
        ASSERT_TRUE(run.result.ok()) << c.name << ": " << run.result.error();
        EXPECT_EQ(text_of(*run.result), c.body) << c.name;
        ASSERT_FALSE(run.progress.empty()) << c.name;
        EXPECT_EQ(run.progress.back(), 1.0f) << c.name;
        // The final report is split off, since it is due in all the cases; what comes before it
        // depends on the length header.
        const std::vector<float> during(run.progress.begin(), run.progress.end() - 1);
        switch (c.expect) {
            case Expect::only_final:
                EXPECT_TRUE(during.empty()) << c.name;
                break;
            case Expect::capped:
                ASSERT_FALSE(during.empty()) << c.name;
                // The repeating text packs very small, so the first unpacked piece already reaches
                // the announced length and its fraction must be cut to 1.0.
                for (const float f : during) EXPECT_EQ(f, 1.0f) << c.name;
                break;
            case Expect::per_piece: {
                // Pieces of at most 16384 bytes: at least 13 reports for 200000 bytes.
                ASSERT_GE(during.size(), 13u) << c.name;
                float last = 0.0f;
                for (const float f : during) {
                    EXPECT_GT(f, last) << c.name;
                    // One piece may add at most 16384 / 200000 = 0.08192; the extra 1e-4 allows
                    // for float rounding.
                    EXPECT_LE(f - last, 16384.0f / 200000.0f + 1e-4f) << c.name;
                    last = f;
                }
                // The last piece brings the fraction to 1.0 by itself, so a run with a known
                // length ends with 1.0 twice.
                EXPECT_EQ(last, 1.0f) << c.name;
                break;
            }
        }
    }
}

// The expected digest may differ from the computed one in letter case only. It is not trimmed, and
// the error repeats it as given, which is why a space or newline shows up before the comma.
TEST(DownloadVerified, AcceptsTheBodyOnlyWhenItsDigestMatches) {
    ScopedEnv env;
    const std::string body = "encrypted image";
    const std::string sha = digest_of(body);
    std::string upper = sha;
    // The cast to unsigned char is needed because std::toupper is undefined for negative values.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    TestServer server(
        [&](const Request& r) { return http_reply(200, r.target == "/empty" ? "" : body); });
    struct Case {
        const char* path;
        std::string expected;
        std::string error;  // empty: the body comes back
    };
    // An empty expected digest has its own error, so it is not mistaken for a damaged download.
    const Case cases[] = {
        {"/image", sha, ""},
        {"/image", upper, ""},
        {"/empty", kEmptySha, ""},
        {"/image", sha + " ", "sha256 mismatch: expected " + sha + " , got " + sha},
        {"/image", sha + "\n", "sha256 mismatch: expected " + sha + "\n, got " + sha},
        {"/image", kEmptySha,
         "sha256 mismatch: expected " + std::string(kEmptySha) + ", got " + sha},
        {"/image", "", "manifest gave no sha256 for this download"},
    };
    for (const Case& c : cases) {
        const Outcome run = download(server.url(c.path), c.expected);
        // The whole body arrives and is hashed before any digest check.
        ASSERT_FALSE(run.progress.empty());
        EXPECT_EQ(run.progress.back(), 1.0f) << c.expected;
        if (c.error.empty()) {
            ASSERT_TRUE(run.result.ok()) << run.result.error();
            EXPECT_EQ(text_of(*run.result), std::string(c.path) == "/empty" ? "" : body);
        } else {
            ASSERT_FALSE(run.result.ok());
            EXPECT_EQ(run.result.error(), c.error);
        }
    }
}

TEST(DownloadVerified, FailuresOfTheRequestAndOfTheBody) {
    ScopedEnv env;
    // The replies for /cut and /cut-at-body announce 1000 bytes and send 500 and 0, which leaves
    // the 500 and 1000 remaining bytes named in the errors.
    TestServer server([](const Request& r) {
        if (r.target == "/cut")
            return raw_reply("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n", std::string(500, 'x'));
        if (r.target == "/cut-at-body")
            return raw_reply("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n", "");
        if (r.target == "/bad-length")
            return raw_reply("HTTP/1.1 200 OK\r\nContent-Length: abc\r\n", "body");
        return http_reply(404, "no");
    });
    // Nothing listens on this port, so the connection itself fails and no HTTP status exists.
    const std::string refused = "http://127.0.0.1:" + std::to_string(closed_port()) + "/x";
    struct Case {
        std::string url;
        std::string error_prefix;
    };
    // "download failed" with the URL marks a request that got no usable reply head; "download
    // read" marks a body that broke off after the head was accepted.
    const Case cases[] = {
        {server.url("/cut"), "download read: transfer closed with 500 bytes remaining to read"},
        // The head was accepted, so a body cut before its first byte is a read failure too.
        {server.url("/cut-at-body"),
         "download read: transfer closed with 1000 bytes remaining to read"},
        {server.url("/gone"), "download failed: " + server.url("/gone") + ": status code 404"},
        {refused, "download failed: " + refused + ": Connection Failed: "},
        {"ftp://127.0.0.1:21/x", "download failed: ftp://127.0.0.1:21/x: Unknown Scheme"},
        // A length that is not a number is a broken reply, not an unknown length.
        {server.url("/bad-length"),
         "download failed: " + server.url("/bad-length") + ": Bad Status: Invalid Content-Length"},
    };
    for (const Case& c : cases) {
        // The digest does not matter here, as each case must fail before it is compared.
        const Outcome run = download(c.url, kEmptySha);
        ASSERT_FALSE(run.result.ok()) << c.url;
        // Only the start is compared, because the end of a connection error depends on the
        // platform.
        EXPECT_EQ(run.result.error().rfind(c.error_prefix, 0), 0u) << run.result.error();
        // A failed body gets no final report.
        for (const float f : run.progress) EXPECT_LT(f, 1.0f) << c.url;
    }
}

TEST(DownloadVerified, DownloadsOverTlsWithTheGivenRoots) {
    ScopedEnv env;
    const std::string body = pattern(50000);
    TestServer tls([&](const Request&) { return http_reply(200, body); }, test_pki().server);
    // The test CA is passed as the root, so the server's certificate can be verified.
    const Outcome run = download(tls.url("/fw.bin"), digest_of(body), {test_pki().ca_pem});
    ASSERT_TRUE(run.result.ok()) << run.result.error();
    EXPECT_EQ(text_of(*run.result), body);

    // The same URL and digest without that root must fail. This shows that the first download
    // succeeded because of the given root and not because verification was skipped.
    const Outcome builtin = download(tls.url("/fw.bin"), digest_of(body));
    ASSERT_FALSE(builtin.result.ok());
    // A rejected certificate is reported as a failed connection, since no HTTP exchange has taken
    // place.
    EXPECT_EQ(builtin.result.error().rfind(
                  "download failed: " + tls.url("/fw.bin") + ": Connection Failed: ", 0),
              0u)
        << builtin.result.error();
}

}  // namespace
}  // namespace vornek::update
