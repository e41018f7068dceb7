// A unit that answers with the wrong sequence numbers, with replies shorter than the
// layout the call reads, or with a frame that announces 65536 bytes and never ends.

#include <gtest/gtest.h>

#include <functional>

#include "protocol/codes.hpp"
#include "protocol/frame.hpp"
#include "tests/hostile/hostile_driver.hpp"

namespace vornek::hostile {
namespace {

using sim::Response;
using sim::SimReply;

Bytes le32(std::initializer_list<std::uint32_t> values) {
    Bytes b;
    for (auto v : values) put_u32(b, v);
    return b;
}

// One exported call that sends one unit command and reads `layout` bytes of its body.
struct CallCase {
    const char* name;
    std::uint8_t cmd;
    Bytes good_body;                                     // a body the call accepts
    std::size_t layout;                                  // bodies shorter than this are refused...
    std::function<std::string(std::size_t)> short_text;  // ...with ERR_FAILED and this text
    std::function<unsigned long(Session&)> run;
};

unsigned long run_connect(Session& s) {
    unsigned long ch = 0;
    return s->connect(s.device, ISO15765, 0, 500000, &ch);
}

unsigned long run_read_version(Session& s) {
    char fw[80], dll[80], api[80];
    return s->read_version(s.device, fw, dll, api);
}

unsigned long run_read_vbatt(Session& s) {
    unsigned long mv = 0;
    return s->ioctl(s.device, READ_VBATT, nullptr, &mv);
}

// A failed GET_CONFIG must leave every Value as the caller set it.
unsigned long run_get_config(Session& s) {
    SCONFIG params[2] = {{1, 0xAAAA}, {3, 0xBBBB}};
    SCONFIG_LIST list{2, params};
    const unsigned long st = s->ioctl(s.channel, GET_CONFIG, &list, nullptr);
    if (st != STATUS_NOERROR && (params[0].Value != 0xAAAA || params[1].Value != 0xBBBB))
        ADD_FAILURE() << "a refused GET_CONFIG changed the Values";
    return st;
}

unsigned long run_start_filter(Session& s) {
    PASSTHRU_MSG mask = make_msg(CAN, {0xFF, 0xFF, 0xFF, 0xFF});
    PASSTHRU_MSG pattern = make_msg(CAN, {0x00, 0x00, 0x07, 0xE8});
    unsigned long id = 0;
    return s->start_filter(s.channel, PASS_FILTER, &mask, &pattern, nullptr, &id);
}

unsigned long run_start_periodic(Session& s) {
    PASSTHRU_MSG m = make_msg(CAN, {0x00, 0x00, 0x07, 0xDF, 0x01, 0x3E});
    unsigned long id = 0;
    return s->start_periodic(s.channel, &m, &id, 100);
}

unsigned long run_write(Session& s) {
    PASSTHRU_MSG m = make_msg(CAN, {0x00, 0x00, 0x07, 0xE0, 0x02, 0x10, 0x03});
    unsigned long n = 1;
    return s->write_msgs(s.channel, &m, &n, 100);
}

unsigned long run_disconnect(Session& s) {
    return s->disconnect(s.channel);
}

std::function<std::string(std::size_t)> fixed(const char* text) {
    return [text](std::size_t) { return std::string(text); };
}

const CallCase kCalls[] = {
    {"Connect", cmd::CONNECT, {2}, 1, fixed("device did not return a channel"), run_connect},
    {"ReadVersion", cmd::GET_VERSION, le32({0, 0x01000A, 0x010203, 0x13F}), 12,
     fixed("short GET_VERSION response"), run_read_version},
    {"ReadVbatt", cmd::READ_VBATT, le32({12600}), 4, fixed("short READ_VBATT response"),
     run_read_vbatt},
    {"GetConfig", cmd::GET_CONFIG, le32({1, 7, 3, 9}), 16,
     [](std::size_t n) {
         return "GET_CONFIG returned " + std::to_string(n) + " bytes for 2 parameters";
     },
     run_get_config},
    {"StartFilter",
     cmd::START_MSG_FILTER,
     {1},
     1,
     fixed("device did not return a filter id"),
     run_start_filter},
    {"StartPeriodic",
     cmd::START_PERIODIC_MSG,
     {1},
     1,
     fixed("device did not return a periodic message id"),
     run_start_periodic},
    // An empty WRITE_MSG body counts as gone out, and DISCONNECT's body is not read.
    {"WriteMsgs", cmd::WRITE_MSG, {1}, 0, nullptr, run_write},
    {"Disconnect", cmd::DISCONNECT, {}, 0, nullptr, run_disconnect},
};

// Keeps gtest from dumping the case's bytes into the test names.
void PrintTo(const CallCase& c, std::ostream* os) {
    *os << c.name;
}

class EveryCall : public ::testing::TestWithParam<CallCase> {};

std::string call_name(const ::testing::TestParamInfo<CallCase>& info) {
    return info.param.name;
}

SimReply reply_with_seq(const Bytes& body, int offset, std::optional<std::uint16_t> seq = {}) {
    SimReply r;
    r.seq_offset = offset;
    r.seq = seq;
    r.body = body;
    return r;
}

// A reply payload too short to hold the status header.
SimReply truncated(std::size_t n) {
    SimReply r;
    r.raw_payload = Bytes(n, 0);
    return r;
}

// Replies to earlier, later and never-used numbers, each with a body the call would take.
Response wrong_numbers(const Bytes& body) {
    Response r = Response::none();
    r.replies = {reply_with_seq(body, -1), reply_with_seq(body, +1), reply_with_seq(body, 0, 0)};
    return r;
}

TEST_P(EveryCall, RepliesWithWrongSequenceNumbersAreNotTheAnswer) {
    const CallCase& c = GetParam();
    Unit unit;
    Session s(unit);
    ASSERT_TRUE(s.ready());

    unit.sim.push(c.cmd, wrong_numbers(c.good_body));
    const auto o = guarded(*s.lib, c.name, [&] { return c.run(s); });
    EXPECT_EQ(o.status, ERR_TIMEOUT);
    EXPECT_EQ(o.text, "the device did not respond");

    // The same replies followed by the right one: the wrong ones are passed over.
    Response late_right = wrong_numbers(c.good_body);
    late_right.replies.push_back(reply_with_seq(c.good_body, 0));
    unit.sim.push(c.cmd, late_right);
    const auto again = guarded(*s.lib, c.name, [&] { return c.run(s); });
    EXPECT_EQ(again.status, STATUS_NOERROR) << again.text;
}

TEST_P(EveryCall, RepliesShorterThanTheLayoutFailWithTheirText) {
    const CallCase& c = GetParam();
    Unit unit;
    Session s(unit);
    ASSERT_TRUE(s.ready());

    // Under the 4-byte status header: not even a status to read.
    for (std::size_t n = 0; n < 4; ++n) {
        SCOPED_TRACE("reply payload of " + std::to_string(n) + " bytes");
        unit.sim.push(c.cmd, Response::none().also_reply(truncated(n)));
        const auto o = guarded(*s.lib, c.name, [&] { return c.run(s); });
        EXPECT_EQ(o.status, ERR_DEVICE_NOT_CONNECTED);
        EXPECT_EQ(o.text, "link error: truncated response");
    }
    for (std::size_t n = 0; n < c.layout; ++n) {
        SCOPED_TRACE("body of " + std::to_string(n) + " bytes");
        unit.sim.push(c.cmd, Response::ok(Bytes(c.good_body.begin(),
                                                c.good_body.begin() + static_cast<long>(n))));
        const auto o = guarded(*s.lib, c.name, [&] { return c.run(s); });
        EXPECT_EQ(o.status, ERR_FAILED);
        EXPECT_EQ(o.text, c.short_text(n));
    }
    // None of it harmed the link; a call that reads nothing takes an empty body (for
    // WRITE_MSG without waiting for a confirmation that never comes).
    unit.sim.push(c.cmd, Response::ok(c.layout == 0 ? Bytes{} : c.good_body));
    const auto o = guarded(*s.lib, c.name, [&] { return c.run(s); });
    EXPECT_EQ(o.status, STATUS_NOERROR) << o.text;
}

INSTANTIATE_TEST_SUITE_P(Hostile, EveryCall, ::testing::ValuesIn(kCalls), call_name);

TEST(HostileOpen, PingRepliesThatAreNoAnswer) {
    struct Case {
        const char* name;
        Response first, second;  // the answers to the two pings
        std::size_t pings;
        std::string text;  // after the target text
    };
    const Case cases[] = {
        {"wrong numbers", wrong_numbers({}), wrong_numbers({}), 2, " did not answer a ping"},
        // Not a time-out, so there is no second ping.
        {"truncated", Response::none().also_reply(truncated(3)), Response::ok(), 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Unit unit;
        auto lib = Driver::load();
        ASSERT_TRUE(lib);
        unit.sim.push(cmd::PING, c.first);
        unit.sim.push(cmd::PING, c.second);
        unsigned long id = 0;
        const auto o = guarded(*lib, "PassThruOpen", [&] {
            return (*lib)->open(const_cast<char*>(unit.target.c_str()), &id);
        });
        EXPECT_EQ(o.status, ERR_DEVICE_NOT_CONNECTED);
        EXPECT_EQ(o.text, c.text.empty() ? "link error: truncated response" : unit.target + c.text);
        EXPECT_EQ(unit.sim.requests_for(cmd::PING).size(), c.pings);
        EXPECT_TRUE(unit.sim.requests_for(cmd::DISCONNECT).empty()) << "nothing after the pings";
    }
}

// Header of a frame whose payload would be 65536 bytes, and the first 100 of them.
Bytes endless_frame(FrameKind kind, std::uint16_t seq, std::uint8_t channel, std::uint8_t code) {
    Bytes b = {'V', 'K', kFrameVersion, static_cast<std::uint8_t>(kind)};
    put_u16(b, seq);
    b.push_back(channel);
    b.push_back(code);
    put_u32(b, kMaxPayload);
    b.resize(b.size() + 100, 0x5A);
    return b;
}

sim::Handler answer_endlessly() {
    return [](const Frame& req) {
        return Response::none().noise_before(
            endless_frame(FrameKind::Reply, req.seq, req.channel, req.cmd));
    };
}

TEST(HostileFrame, AReplyThatNeverEndsTimesOutAndTheDeviceStillCloses) {
    Unit unit;
    Session s(unit);
    ASSERT_TRUE(s.ready());
    unit.sim.push(cmd::CONNECT, answer_endlessly());
    const auto o = guarded(*s.lib, "PassThruConnect", [&] { return run_connect(s); });
    EXPECT_EQ(o.status, ERR_TIMEOUT);
    EXPECT_EQ(o.text, "the device did not respond");

    // The half frame swallows the replies behind it; closing still ends in time.
    const auto closed = guarded(*s.lib, "PassThruClose", [&] { return s->close(s.device); });
    EXPECT_EQ(closed.status, STATUS_NOERROR) << closed.text;
}

TEST(HostileFrame, AnEventThatNeverEndsLeavesTheReadEmpty) {
    Unit unit;
    Session s(unit);
    ASSERT_TRUE(s.ready());
    ASSERT_TRUE(unit.sim.send_raw(endless_frame(FrameKind::Event, 0, 1, event::RX_MSG)).ok());
    PASSTHRU_MSG msg{};
    unsigned long n = 1;
    const auto o =
        guarded(*s.lib, "PassThruReadMsgs", [&] { return s->read_msgs(s.channel, &msg, &n, 300); });
    EXPECT_EQ(o.status, ERR_BUFFER_EMPTY);
    EXPECT_EQ(o.text, "no messages available");
    EXPECT_EQ(n, 0u);
}

// The drain before the second ping throws the half frame away, so the unit opens.
TEST(HostileFrame, APingReplyThatNeverEndsIsDrainedBeforeTheSecondPing) {
    for (const Link link : {Link::Tcp, Link::Pty}) {
        SCOPED_TRACE(link == Link::Tcp ? "tcp" : "pty");
        Unit unit(link);
        auto lib = Driver::load();
        ASSERT_TRUE(lib);
        unit.sim.push(cmd::PING, answer_endlessly());
        unsigned long id = 0;
        const auto o = guarded(*lib, "PassThruOpen", [&] {
            return (*lib)->open(const_cast<char*>(unit.target.c_str()), &id);
        });
        ASSERT_EQ(o.status, STATUS_NOERROR) << o.text;
        EXPECT_EQ(unit.sim.requests_for(cmd::PING).size(), 2u);
        unsigned long ch = 0;
        const auto c = guarded(*lib, "PassThruConnect",
                               [&] { return (*lib)->connect(id, CAN, 0, 500000, &ch); });
        EXPECT_EQ(c.status, STATUS_NOERROR) << c.text;
        EXPECT_EQ((*lib)->close(id), STATUS_NOERROR);
    }
}

}  // namespace
}  // namespace vornek::hostile
