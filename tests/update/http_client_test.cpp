/*
 * Drives HttpClient::get with a BodySink that throws, and expects an HttpFailure as the return
 * value.
 */
#include "update/http_client.hpp"

#include <gtest/gtest.h>

#include <new>

#include "test_server.hpp"

namespace vornek::update {
namespace {

using testing::http_reply;
using testing::Request;
using testing::ScopedEnv;
using testing::TestServer;

// Running out of memory while the body grows must end the request, not the program.
TEST(HttpClient, ASinkThatRunsOutOfMemoryFailsTheBodyRead) {
    struct Greedy : BodySink {
        int pieces = 0;
        void begin(std::optional<std::string_view>) override {}
        Status piece(ByteView) override {
            // Accepting the first piece places the failure in the middle of the body.
            if (++pieces == 2) throw std::bad_alloc();
            return {};
        }
    };
    ScopedEnv env;
    // The body has to be large enough to arrive in at least two pieces, or the throw is not
    // reached.
    TestServer server([](const Request&) { return http_reply(200, std::string(100000, 'x')); });
    Greedy sink;
    HttpClient client;
    const std::optional<HttpFailure> f = client.get(server.url("/big"), sink);
    ASSERT_TRUE(f.has_value());
    EXPECT_TRUE(f->in_body);
    EXPECT_EQ(f->text, "out of memory");
    // No further piece may be delivered after the throw.
    EXPECT_EQ(sink.pieces, 2);
}

}  // namespace
}  // namespace vornek::update
