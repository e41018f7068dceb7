// A unit whose link goes away at every step of PassThruOpen and of PassThruWriteMsgs.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "protocol/codes.hpp"
#include "tests/hostile/hostile_driver.hpp"

namespace vornek::hostile {
namespace {

using sim::Response;

// A lost link ends a call with this status and a "link error: " text naming the failure.
void expect_link_error(const Outcome& o) {
    EXPECT_EQ(o.status, ERR_DEVICE_NOT_CONNECTED) << o.text;
    EXPECT_EQ(o.text.rfind("link error: ", 0), 0u) << o.text;
    EXPECT_GT(o.text.size(), std::string("link error: ").size()) << o.text;
}

// ---- PassThruOpen ----------------------------------------------------------------------

struct OpenCut {
    std::string name;
    std::function<void(sim::SimUnit&)> script;
    // The clean-up's failures are not reported, so a link lost there still opens.
    bool opens;
    std::size_t pings;        // PINGs the unit received
    std::size_t disconnects;  // clean-up DISCONNECTs the unit received
    // The link goes right behind a reply that decides the outcome.
    bool right_after_reply = false;
};

std::vector<OpenCut> open_cuts() {
    std::vector<OpenCut> cuts = {
        {"AtFirstPing", [](sim::SimUnit& u) { u.push(cmd::PING, Response::none().close_before()); },
         false, 1, 0},
        {"AtSecondPing",
         [](sim::SimUnit& u) {
             u.push(cmd::PING, Response::none());
             u.push(cmd::PING, Response::none().close_before());
         },
         false, 2, 0},
        {"AfterPingReply", [](sim::SimUnit& u) { u.push(cmd::PING, Response::ok().close_after()); },
         true, 1, 0, true},
    };
    for (std::uint8_t ch = 1; ch <= 8; ++ch) {
        cuts.push_back({"AtCleanupChannel" + std::to_string(ch),
                        [ch](sim::SimUnit& u) {
                            u.push_channel(ch, cmd::DISCONNECT, Response::none().close_before());
                        },
                        true, 1, ch});
    }
    cuts.push_back(
        {"AfterCleanup",
         [](sim::SimUnit& u) { u.push_channel(8, cmd::DISCONNECT, Response::ok().close_after()); },
         true, 1, 8});
    return cuts;
}

struct OpenCase {
    Link link;
    OpenCut cut;
};

std::vector<OpenCase> open_cases() {
    std::vector<OpenCase> cases;
    for (const Link link : {Link::Tcp, Link::Pty})
        for (const OpenCut& cut : open_cuts()) cases.push_back({link, cut});
    return cases;
}

std::string open_case_name(const ::testing::TestParamInfo<OpenCase>& info) {
    return std::string(info.param.link == Link::Tcp ? "Tcp" : "Pty") + info.param.cut.name;
}

void PrintTo(const OpenCase& c, std::ostream* os) {
    *os << c.cut.name;
}

class LinkLostDuringOpen : public ::testing::TestWithParam<OpenCase> {};

TEST_P(LinkLostDuringOpen, EndsWithAStatusAndTheDeviceFailsCleanly) {
    const OpenCase& c = GetParam();
    Unit unit(c.link);
    auto lib = Driver::load();
    ASSERT_TRUE(lib);
    c.cut.script(unit.sim);

    unsigned long id = 0;
    const auto opened = guarded(*lib, "PassThruOpen", [&] {
        return (*lib)->open(const_cast<char*>(unit.target.c_str()), &id);
    });
    EXPECT_EQ(unit.sim.requests_for(cmd::PING).size(), c.cut.pings);
    EXPECT_EQ(unit.sim.requests_for(cmd::DISCONNECT).size(), c.cut.disconnects);
    // A pseudo-terminal that hangs up may throw away what was written just before.
    const bool reply_lost =
        c.link == Link::Pty && c.cut.right_after_reply && opened.status != STATUS_NOERROR;
    if (!c.cut.opens || reply_lost) {
        expect_link_error(opened);
        return;
    }
    ASSERT_EQ(opened.status, STATUS_NOERROR) << opened.text;

    // The device is registered but its link is gone: calls fail at once, close succeeds.
    unsigned long ch = 0;
    expect_link_error(
        guarded(*lib, "PassThruConnect", [&] { return (*lib)->connect(id, CAN, 0, 500000, &ch); }));
    const auto closed = guarded(*lib, "PassThruClose", [&] { return (*lib)->close(id); });
    EXPECT_EQ(closed.status, STATUS_NOERROR) << closed.text;
}

INSTANTIATE_TEST_SUITE_P(Hostile, LinkLostDuringOpen, ::testing::ValuesIn(open_cases()),
                         open_case_name);

// Before any step: nothing listens on the port any more.
TEST(HostileOpen, AUnitThatIsGoneIsNotReached) {
    std::string target;
    {
        Unit gone;
        target = gone.target;
    }
    auto lib = Driver::load();
    ASSERT_TRUE(lib);
    unsigned long id = 0;
    const auto o = guarded(*lib, "PassThruOpen",
                           [&] { return (*lib)->open(const_cast<char*>(target.c_str()), &id); });
    EXPECT_EQ(o.status, ERR_DEVICE_NOT_CONNECTED);
    const std::string head = target + " could not be reached (";
    EXPECT_EQ(o.text.rfind(head, 0), 0u) << o.text;
    EXPECT_GT(o.text.size(), head.size()) << o.text;
}

// ---- PassThruWriteMsgs -----------------------------------------------------------------

enum class Where { BeforeReply, AfterQueuedReply, AfterConfirmation };

struct WriteCut {
    unsigned long message;  // the WRITE_MSG (counted from 0) at which the link goes
    Where where;
};

constexpr unsigned long kMessages = 3;

std::vector<WriteCut> write_cuts() {
    std::vector<WriteCut> cuts;
    for (unsigned long i = 0; i < kMessages; ++i)
        for (const Where w :
             {Where::BeforeReply, Where::AfterQueuedReply, Where::AfterConfirmation})
            cuts.push_back({i, w});
    return cuts;
}

std::string write_case_name(const ::testing::TestParamInfo<WriteCut>& info) {
    static const char* const where[] = {"BeforeReply", "AfterQueuedReply", "AfterConfirmation"};
    return "Message" + std::to_string(info.param.message) +
           where[static_cast<int>(info.param.where)];
}

// Answers WRITE_MSG as the unit does (queued, then confirmed) and drops the link at the cut.
sim::Handler cutting_writer(const WriteCut& cut) {
    auto count = std::make_shared<unsigned long>(0);
    return [cut, count](const Frame& req) {
        const sim::SimEvent done{req.channel, event::TX_DONE, 0, sim::tx_done_payload(req.seq, 0)};
        const unsigned long i = (*count)++;
        if (i != cut.message) return Response::ok({0}).event_after(done);
        switch (cut.where) {
            case Where::BeforeReply:
                return Response::none().close_before();
            case Where::AfterQueuedReply:
                return Response::ok({0}).close_after();
            case Where::AfterConfirmation:
                break;
        }
        return Response::ok({0}).event_after(done).close_after();
    };
}

void PrintTo(const WriteCut& c, std::ostream* os) {
    *os << "message " << c.message << ", step " << static_cast<int>(c.where);
}

class LinkLostDuringWrite : public ::testing::TestWithParam<WriteCut> {};

TEST_P(LinkLostDuringWrite, CountsWhatWentOutAndFailsWithALinkError) {
    const WriteCut& cut = GetParam();
    Unit unit;
    Session s(unit);
    ASSERT_TRUE(s.ready());
    unit.sim.on(cmd::WRITE_MSG, cutting_writer(cut));

    std::vector<PASSTHRU_MSG> msgs;
    for (unsigned long i = 0; i < kMessages; ++i)
        msgs.push_back(make_msg(CAN, {0x00, 0x00, 0x07, 0xE0, static_cast<std::uint8_t>(i)}));
    unsigned long n = kMessages;
    const auto o = guarded(*s.lib, "PassThruWriteMsgs",
                           [&] { return s->write_msgs(s.channel, msgs.data(), &n, 1000); });

    const bool confirmed = cut.where == Where::AfterConfirmation;
    const unsigned long written = cut.message + (confirmed ? 1 : 0);
    EXPECT_EQ(n, written);
    if (written == kMessages) {
        // The link went after the last confirmation: the call itself succeeded.
        EXPECT_EQ(o.status, STATUS_NOERROR) << o.text;
    } else {
        expect_link_error(o);
    }
    EXPECT_EQ(unit.sim.requests_for(cmd::WRITE_MSG).size(), cut.message + 1)
        << "the unit got nothing after the cut";

    // Later writes fail at once and the device still closes.
    n = 1;
    expect_link_error(guarded(*s.lib, "PassThruWriteMsgs again",
                              [&] { return s->write_msgs(s.channel, msgs.data(), &n, 1000); }));
    EXPECT_EQ(n, 0u);
    const auto closed = guarded(*s.lib, "PassThruClose", [&] { return s->close(s.device); });
    EXPECT_EQ(closed.status, STATUS_NOERROR) << closed.text;
}

INSTANTIATE_TEST_SUITE_P(Hostile, LinkLostDuringWrite, ::testing::ValuesIn(write_cuts()),
                         write_case_name);

}  // namespace
}  // namespace vornek::hostile
