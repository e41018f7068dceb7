// Filters, periodic messages, ioctls, versions and the programming voltage through a loaded
// copy of the library: the exact payloads the unit received, and that refused arguments
// send nothing.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/bytes.hpp"
#include "protocol/codes.hpp"
#include "tests/lib/host_units.hpp"

namespace vornek::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using sim::Response;

Bytes le32s(std::initializer_list<std::uint32_t> values) {
    Bytes b;
    for (auto v : values) put_u32(b, v);
    return b;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Members are built in the order written: the unit first, then the device opened on it, then the
// two channels, which the unit numbers 1 and 2. Changing that order would use u or dev before it
// exists.
struct ChannelFixture : ::testing::Test {
    TcpUnit u;
    OpenedDevice dev{u.unit, u.address};
    unsigned long can = dev.connect(CAN);
    unsigned long iso15765 = dev.connect(ISO15765);

    // Opening and connecting have already sent requests; dropping them lets a test count from
    // zero.
    void SetUp() override { u.unit.clear_requests(); }
    std::string last_error() const { return dev.lib->last_error(); }
};

using HostFilter = ChannelFixture;

TEST_F(HostFilter, PassFilterPayload) {
    PASSTHRU_MSG mask = make_msg(CAN, {0xFF, 0xFF, 0xFF, 0xFF}, 0x40);
    PASSTHRU_MSG pattern = make_msg(CAN, {0x00, 0x00, 0x07, 0xE8}, 0x40);
    unsigned long id = 0;
    ASSERT_EQ(dev->start_filter(can, PASS_FILTER, &mask, &pattern, nullptr, &id), STATUS_NOERROR)
        << last_error();
    EXPECT_EQ(id, 1u);
    const auto sent = u.unit.requests_for(cmd::START_MSG_FILTER);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].channel, 1);
    // Type, mask size, pattern size and flow control size come first, then the bytes of each
    // message, then the shared TxFlags. Without a flow control message its size is 0 and it adds
    // no bytes: 16 + 4 + 4 + 4 makes 28.
    EXPECT_EQ(sent[0].payload, concat({le32s({1, 4, 4, 0}),
                                       {0xFF, 0xFF, 0xFF, 0xFF},
                                       {0x00, 0x00, 0x07, 0xE8},
                                       le32s({0x40})}));

    PASSTHRU_MSG fc = make_msg(ISO15765, {0x00, 0x00, 0x07, 0xE0});
    mask.ProtocolID = pattern.ProtocolID = ISO15765;
    ASSERT_EQ(dev->start_filter(iso15765, FLOW_CONTROL_FILTER, &mask, &pattern, &fc, &id),
              STATUS_NOERROR);
    // The flow control message adds its four bytes to the 28 of the plain pass filter.
    EXPECT_EQ(u.unit.requests_for(cmd::START_MSG_FILTER).back().payload.size(), 32u);

    // The id travels as a single byte, which is why values outside 1 to 255 are refused before
    // anything is sent.
    EXPECT_EQ(dev->stop_filter(can, 7), STATUS_NOERROR);
    EXPECT_EQ(u.unit.requests_for(cmd::STOP_MSG_FILTER).back().payload, Bytes{7});
}

TEST_F(HostFilter, RefusalsInTheirOrderSendNothing) {
    PASSTHRU_MSG m4 = make_msg(CAN, Bytes(4, 0xFF)), p4 = make_msg(CAN, Bytes(4, 0));
    PASSTHRU_MSG p5 = make_msg(CAN, Bytes(5, 0)), m13 = make_msg(CAN, Bytes(13, 0xFF));
    PASSTHRU_MSG p4_flags = make_msg(CAN, Bytes(4, 0), 0x40);
    struct Case {
        unsigned long channel;
        unsigned long type;
        PASSTHRU_MSG *mask, *pattern, *fc;
        bool null_id;
        unsigned long status;
        std::string text;
    };
    // Cases that break two rules fix which check comes first. Handle 999 with no flow control
    // message fails on the missing message, not on the handle, and 13 against 5 bytes fails on the
    // 12-byte limit, not on the difference in size. The last case passes the argument checks and
    // gets as far as the handle.
    const Case cases[] = {
        {can, PASS_FILTER, &m4, &p4, nullptr, true, ERR_NULL_PARAMETER, "pFilterID is null"},
        {can, PASS_FILTER, nullptr, &p4, nullptr, false, ERR_NULL_PARAMETER,
         "mask and pattern are required"},
        {999, FLOW_CONTROL_FILTER, &m4, &p4, nullptr, false, ERR_NO_FLOW_CONTROL,
         "FLOW_CONTROL_FILTER requires pFlowControlMsg"},
        {can, 4, &m4, &p4, nullptr, false, ERR_INVALID_FILTER_ID, "unknown filter type"},
        {can, PASS_FILTER, &m13, &p5, nullptr, false, ERR_INVALID_MSG,
         "filter messages are at most 12 bytes: mask 13, pattern 5, flow control 0"},
        {can, BLOCK_FILTER, &m4, &p5, nullptr, false, ERR_INVALID_MSG,
         "mask and pattern must share DataSize and TxFlags: mask 4 bytes flags 0x0, pattern 5 "
         "bytes flags 0x0"},
        {can, BLOCK_FILTER, &m4, &p4_flags, nullptr, false, ERR_INVALID_MSG,
         "mask and pattern must share DataSize and TxFlags: mask 4 bytes flags 0x0, pattern 4 "
         "bytes flags 0x40"},
        {can, FLOW_CONTROL_FILTER, &m4, &p4, &p4, false, ERR_INVALID_FILTER_ID,
         "FLOW_CONTROL_FILTER is for ISO15765; this is a protocol 5 channel"},
        {999, FLOW_CONTROL_FILTER, &m4, &p4, &p4, false, ERR_INVALID_CHANNEL_ID,
         "unknown channel handle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        unsigned long id = 0;
        EXPECT_EQ(dev->start_filter(c.channel, c.type, c.mask, c.pattern, c.fc,
                                    c.null_id ? nullptr : &id),
                  c.status);
        // Both mismatch texts run past 79 bytes and end inside the word pattern, which is why the
        // expected text is cut as well.
        EXPECT_EQ(last_error(), cut79(c.text));
    }
    for (unsigned long bad : {0ul, 256ul}) {
        EXPECT_EQ(dev->stop_filter(can, bad), ERR_INVALID_FILTER_ID);
        EXPECT_EQ(last_error(), "unknown filter handle");
    }
    EXPECT_EQ(u.unit.request_count(), 0u);
}

using HostPeriodic = ChannelFixture;

TEST_F(HostPeriodic, IntervalAndSizeLimits) {
    struct Case {
        unsigned long interval;
        std::size_t size;
        unsigned long status;
        const char* text;
    };
    // The limits are tried from both sides: 4 and 65536 ms fail while 5 and 65535 pass, 0 and 13
    // bytes fail while 1 and 12 pass. A null text marks a case that must succeed.
    const Case cases[] = {
        {4, 5, ERR_INVALID_TIME_INTERVAL, "interval must be 5..65535 ms"},
        {65536, 5, ERR_INVALID_TIME_INTERVAL, "interval must be 5..65535 ms"},
        {100, 0, ERR_INVALID_MSG, "a periodic message with no data"},
        {100, 13, ERR_INVALID_MSG,
         "a periodic message is at most 12 bytes including the id, not 13"},
        {5, 12, STATUS_NOERROR, nullptr},
        {65535, 1, STATUS_NOERROR, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interval);
        u.unit.clear_requests();
        PASSTHRU_MSG m = make_msg(CAN, Bytes(c.size, 0x5A));
        unsigned long id = 0;
        EXPECT_EQ(dev->start_periodic(can, &m, &id, c.interval), c.status);
        if (c.text != nullptr) {
            EXPECT_EQ(last_error(), c.text);
            EXPECT_EQ(u.unit.request_count(), 0u);
        } else {
            const auto sent = u.unit.requests_for(cmd::START_PERIODIC_MSG);
            ASSERT_EQ(sent.size(), 1u);
            // The payload is the interval in four bytes followed by the data, with no size field:
            // 5 ms with 12 bytes gives 16 bytes.
            EXPECT_EQ(sent[0].payload, concat({le32s({static_cast<std::uint32_t>(c.interval)}),
                                               Bytes(c.size, 0x5A)}));
            EXPECT_NE(id, 0u);
        }
    }
    PASSTHRU_MSG big = make_msg(CAN, {1});
    // One more than the 4128 bytes Data can hold; the size has to be refused before the bytes are
    // copied out.
    big.DataSize = 4129;
    unsigned long id = 0;
    EXPECT_EQ(dev->start_periodic(can, &big, &id, 100), ERR_INVALID_MSG);
    EXPECT_EQ(last_error(), "DataSize is larger than PASSTHRU_MSG.Data");
    EXPECT_EQ(dev->start_periodic(can, nullptr, &id, 100), ERR_NULL_PARAMETER);
    EXPECT_EQ(last_error(), "pMsg or pMsgID is null");

    // The unit reports success but gives no id. The call must fail, since the caller would have no
    // handle to stop the message with.
    u.unit.push(cmd::START_PERIODIC_MSG, Response::ok());
    PASSTHRU_MSG m = make_msg(CAN, Bytes(5, 1));
    EXPECT_EQ(dev->start_periodic(can, &m, &id, 100), ERR_FAILED);
    EXPECT_EQ(last_error(), "device did not return a periodic message id");
}

TEST_F(HostPeriodic, StopChecksTheRangeFirst) {
    // Channel 999 is unknown as well, so the message id error shows that the range is checked
    // before the channel. With id 3 in range, the same channel gives the channel error.
    EXPECT_EQ(dev->stop_periodic(999, 0), ERR_INVALID_MSG_ID);
    EXPECT_EQ(last_error(), "unknown periodic message handle");
    EXPECT_EQ(dev->stop_periodic(999, 256), ERR_INVALID_MSG_ID);
    EXPECT_EQ(u.unit.request_count(), 0u);
    EXPECT_EQ(dev->stop_periodic(999, 3), ERR_INVALID_CHANNEL_ID);
    // An id in range is the unit's to judge: its status 0x0D comes back as ERR_INVALID_MSG_ID.
    u.unit.push(cmd::STOP_PERIODIC_MSG, Response::status(0x0D));
    EXPECT_EQ(dev->stop_periodic(can, 3), ERR_INVALID_MSG_ID);
    EXPECT_EQ(last_error(), "device returned status 0x0D");
    EXPECT_EQ(u.unit.requests_for(cmd::STOP_PERIODIC_MSG).at(0).payload, Bytes{3});
}

using HostIoctl = ChannelFixture;

TEST_F(HostIoctl, UnknownIdsComeFirst) {
    // Handle 999 and the null pointers do not matter until the ioctl id is known. The id is
    // printed with at least two hex digits: 11 becomes 0x0B, 0x8F01 keeps its four.
    for (const auto& [id, text] :
         {std::pair{6ul, "unknown ioctl 0x06"}, std::pair{0x8F01ul, "unknown ioctl 0x8F01"},
          std::pair{11ul, "unknown ioctl 0x0B"}}) {
        EXPECT_EQ(dev->ioctl(999, id, nullptr, nullptr), ERR_INVALID_IOCTL_ID);
        EXPECT_EQ(last_error(), text);
    }
    EXPECT_EQ(dev->ioctl(999, READ_PROG_VOLTAGE, nullptr, nullptr), ERR_NOT_SUPPORTED);
    EXPECT_EQ(last_error(), "this device has no programming voltage generator");
    EXPECT_EQ(dev->set_programming_voltage(999, 12, 5000), ERR_NOT_SUPPORTED);
    EXPECT_EQ(u.unit.request_count(), 0u);
}

TEST_F(HostIoctl, ClearsSendTheirCommand) {
    const std::pair<unsigned long, std::uint8_t> cases[] = {
        {CLEAR_TX_BUFFER, cmd::CLEAR_TX_BUFFER},
        {CLEAR_RX_BUFFER, cmd::CLEAR_RX_BUFFER},
        {CLEAR_PERIODIC_MSGS, cmd::CLEAR_PERIODIC_MSGS},
        {CLEAR_MSG_FILTERS, cmd::CLEAR_MSG_FILTERS},
    };
    for (const auto& [ioctl_id, command] : cases) {
        u.unit.clear_requests();
        // iso15765 is the second channel connected, so the unit must see channel 2; the first
        // channel would not tell a correct number from a fixed 1.
        EXPECT_EQ(dev->ioctl(iso15765, ioctl_id, nullptr, nullptr), STATUS_NOERROR);
        const auto sent = u.unit.requests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].cmd, command);
        EXPECT_EQ(sent[0].channel, 2);
        EXPECT_TRUE(sent[0].payload.empty());
    }
}

TEST_F(HostIoctl, GetAndSetConfig) {
    std::vector<SCONFIG> params(33, SCONFIG{1, 0});
    SCONFIG_LIST list{33, params.data()};
    EXPECT_EQ(dev->ioctl(can, GET_CONFIG, &list, nullptr), ERR_EXCEEDED_LIMIT);
    EXPECT_EQ(last_error(), "33 parameters; the device accepts 32");
    // The first parameter is accepted, as the call further down shows, yet parameter 2 makes the
    // whole list fail and nothing is sent for either.
    params[0] = {0x8027, 1};
    params[1] = {2, 0};
    list.NumOfParams = 2;
    EXPECT_EQ(dev->ioctl(can, SET_CONFIG, &list, nullptr), ERR_NOT_SUPPORTED);
    EXPECT_EQ(last_error(), "parameter 0x2 is not a J2534 GET_CONFIG/SET_CONFIG parameter");
    list.NumOfParams = 0;
    EXPECT_EQ(dev->ioctl(can, GET_CONFIG, &list, nullptr), ERR_NULL_PARAMETER);
    EXPECT_EQ(last_error(), "SCONFIG_LIST is empty");
    EXPECT_EQ(dev->ioctl(can, GET_CONFIG, nullptr, nullptr), ERR_NULL_PARAMETER);
    EXPECT_EQ(last_error(), "pInput is null");
    EXPECT_EQ(u.unit.request_count(), 0u);

    params[0] = {0x8027, 11};
    params[1] = {0xF103, 22};
    list.NumOfParams = 2;
    EXPECT_EQ(dev->ioctl(can, SET_CONFIG, &list, nullptr), STATUS_NOERROR);
    EXPECT_EQ(u.unit.requests_for(cmd::SET_CONFIG).at(0).payload, le32s({0x8027, 11, 0xF103, 22}));

    // Two parameters need 16 bytes, eight for each. A 12-byte reply is refused as a whole, so both
    // values in the caller's list stay at 11 and 22.
    u.unit.push(cmd::GET_CONFIG, Response::ok(Bytes(12, 0)));
    EXPECT_EQ(dev->ioctl(can, GET_CONFIG, &list, nullptr), ERR_FAILED);
    EXPECT_EQ(last_error(), "GET_CONFIG returned 12 bytes for 2 parameters");
    EXPECT_EQ(params[0].Value, 11u);
    EXPECT_EQ(params[1].Value, 22u);

    // The ids in this reply are 0, not 0x8027 and 0xF103, so the values are matched to the list by
    // position.
    u.unit.push(cmd::GET_CONFIG, Response::ok(le32s({0, 500000, 0, 0xFFFFFFFF})));
    EXPECT_EQ(dev->ioctl(can, GET_CONFIG, &list, nullptr), STATUS_NOERROR);
    EXPECT_EQ(params[0].Value, 500000u);
    EXPECT_EQ(params[1].Value, 0xFFFFFFFFu);
    // The request has the same pair layout as SET_CONFIG and carries the values the list held
    // before the reply replaced them.
    EXPECT_EQ(u.unit.requests_for(cmd::GET_CONFIG).back().payload, le32s({0x8027, 11, 0xF103, 22}));
}

TEST_F(HostIoctl, ReadVbattTakesADeviceId) {
    // With all bits set beforehand, a write of just the low 32 bits of a 64-bit unsigned long
    // would leave a value other than 12600.
    unsigned long mv = ~0ul;
    EXPECT_EQ(dev->ioctl(dev.id, READ_VBATT, nullptr, &mv), STATUS_NOERROR);
    EXPECT_EQ(mv, 12600u) << "the whole unsigned long is written";
    EXPECT_EQ(u.unit.requests_for(cmd::READ_VBATT).at(0).channel, 0);
    EXPECT_EQ(dev->ioctl(iso15765, READ_VBATT, nullptr, &mv), ERR_INVALID_DEVICE_ID);
    EXPECT_EQ(last_error(),
              "unknown device handle - READ_VBATT takes a device handle, not a "
              "channel");
    EXPECT_EQ(dev->ioctl(dev.id, READ_VBATT, nullptr, nullptr), ERR_NULL_PARAMETER);
    EXPECT_EQ(last_error(), "pOutput is null");
    u.unit.push(cmd::READ_VBATT, Response::ok({1, 2, 3}));
    EXPECT_EQ(dev->ioctl(dev.id, READ_VBATT, nullptr, &mv), ERR_FAILED);
    EXPECT_EQ(last_error(), "short READ_VBATT response");
}

TEST_F(HostIoctl, FiveBaudAndFastInit) {
    unsigned char address[2] = {0x33, 0x44};
    unsigned char keys[4] = {};
    // The input gives two bytes and the output has room for one: the unit must get the first
    // address byte alone, and one key byte comes back without touching keys[1].
    SBYTE_ARRAY in{2, address}, out{1, keys};
    EXPECT_EQ(dev->ioctl(can, FIVE_BAUD_INIT, &in, &out), STATUS_NOERROR);
    EXPECT_EQ(out.NumOfBytes, 1u);
    EXPECT_EQ(keys[0], 0x08);
    EXPECT_EQ(keys[1], 0) << "only the buffer's capacity is written";
    EXPECT_EQ(u.unit.requests_for(cmd::FIVE_BAUD_INIT).at(0).payload, Bytes{0x33});
    SBYTE_ARRAY no_address{0, address};
    EXPECT_EQ(dev->ioctl(can, FIVE_BAUD_INIT, &no_address, &out), ERR_NULL_PARAMETER);
    EXPECT_EQ(last_error(), "FIVE_BAUD_INIT needs the address byte");
    // Found only once the unit has done the initialisation.
    SBYTE_ARRAY no_buffer{4, nullptr};
    EXPECT_EQ(dev->ioctl(can, FIVE_BAUD_INIT, &in, &no_buffer), ERR_NULL_PARAMETER);
    EXPECT_EQ(last_error(), "the output SBYTE_ARRAY has no buffer");
    EXPECT_EQ(u.unit.requests_for(cmd::FIVE_BAUD_INIT).size(), 2u);

    PASSTHRU_MSG request = make_msg(ISO14230, {0xC1, 0x33, 0xF1, 0x81});
    PASSTHRU_MSG response;
    // The fill makes unwritten fields stand out, so the zeros below, Data[6] just past the
    // six-byte response among them, were put there by the call.
    std::memset(&response, 0xEE, sizeof response);
    u.unit.push(cmd::FAST_INIT, Response::ok({0x83, 0xF1, 0x10, 0xC1, 0xEF, 0x8F}));
    EXPECT_EQ(dev->ioctl(can, FAST_INIT, &request, &response), STATUS_NOERROR);
    EXPECT_EQ(u.unit.requests_for(cmd::FAST_INIT).at(0).payload, (Bytes{0xC1, 0x33, 0xF1, 0x81}));
    // The protocol comes from the channel the call was made on, not from the request, which says
    // ISO14230.
    EXPECT_EQ(response.ProtocolID, CAN);
    EXPECT_EQ(response.RxStatus, 0u);
    EXPECT_EQ(response.DataSize, 6u);
    EXPECT_EQ(response.ExtraDataIndex, 6u);
    EXPECT_NE(response.Timestamp, 0u);
    EXPECT_EQ(response.Data[5], 0x8F);
    EXPECT_EQ(response.Data[6], 0);
    EXPECT_EQ(dev->ioctl(999, FAST_INIT, &request, nullptr), ERR_INVALID_CHANNEL_ID);
    EXPECT_EQ(last_error(), "unknown channel handle");

    EXPECT_EQ(dev->ioctl(can, FAST_INIT, &request, nullptr), STATUS_NOERROR)
        << "without an output the response is dropped";
    u.unit.push(cmd::FAST_INIT, Response::ok(Bytes(4200, 0x11)));
    EXPECT_EQ(dev->ioctl(can, FAST_INIT, &request, &response), ERR_FAILED);
    EXPECT_EQ(last_error(), "FAST_INIT response is longer than a PASSTHRU_MSG");
    // Three requests: the complete call, the one without an output and the overlong one. The call
    // on channel 999 sent nothing.
    EXPECT_EQ(u.unit.requests_for(cmd::FAST_INIT).size(), 3u);
}

TEST_F(HostIoctl, VendorBusFaultQuery) {
    // Having no fault is a success: the four nines must be overwritten with zeros, and the
    // last-error text says that nothing was reported.
    unsigned long fault[4] = {9, 9, 9, 9};
    EXPECT_EQ(dev->ioctl(can, VORNEK_READ_BUS_FAULT, nullptr, fault), STATUS_NOERROR);
    EXPECT_EQ(std::vector<unsigned long>(fault, fault + 4), std::vector<unsigned long>(4, 0));
    EXPECT_EQ(last_error(), "no bus fault has been reported for this channel");

    // The event follows the reply to the first clear, so that call may return before the library
    // has read it. The second clear makes another round trip, and the event is ahead of its reply.
    u.unit.push(cmd::CLEAR_TX_BUFFER,
                Response::ok().event_after({1, event::BUS_STATUS, 0, {0x01, 16, 32, 0x00}}));
    ASSERT_EQ(dev->ioctl(can, CLEAR_TX_BUFFER, nullptr, nullptr), STATUS_NOERROR);
    ASSERT_EQ(dev->ioctl(can, CLEAR_TX_BUFFER, nullptr, nullptr), STATUS_NOERROR);
    EXPECT_EQ(dev->ioctl(can, VORNEK_READ_BUS_FAULT, nullptr, fault), STATUS_NOERROR);
    // The event's first three bytes, 1, 16 and 32, land in the first three elements; of the fourth
    // the test asks just that it is no longer zero.
    EXPECT_EQ(fault[0], 1u);
    EXPECT_EQ(fault[1], 16u);
    EXPECT_EQ(fault[2], 32u);
    EXPECT_NE(fault[3], 0u);
    EXPECT_EQ(last_error(),
              "the device reported CAN bus-off (transmit errors 16, receive errors 32)");
    EXPECT_EQ(dev->ioctl(can, VORNEK_READ_BUS_FAULT, nullptr, nullptr), ERR_NULL_PARAMETER);
}

TEST(HostVersion, FillsDllAndApiVersionsEvenForAnUnknownDevice) {
    TcpUnit u;
    OpenedDevice dev(u.unit, u.address);
    char fw[80] = "x", dll[80] = "x", api[80] = "x";
    // The two versions the library knows by itself are filled in although the device lookup fails;
    // fw, which needs the unit, keeps its x.
    EXPECT_EQ(dev->read_version(dev.id + 1, fw, dll, api), ERR_INVALID_DEVICE_ID);
    EXPECT_STREQ(dll, "1.0.10");
    EXPECT_STREQ(api, "04.04");
    EXPECT_STREQ(fw, "x");
    EXPECT_EQ(dev->read_version(dev.id, fw, nullptr, api), ERR_NULL_PARAMETER);
    EXPECT_EQ(dev.lib->last_error(), "a version buffer is null");

    EXPECT_EQ(dev->read_version(dev.id, fw, dll, api), STATUS_NOERROR);
    EXPECT_STREQ(fw, "ESP 1.0.10 / STM 1.2.3");
    u.unit.push(cmd::GET_VERSION, Response::ok(Bytes(11, 0)));
    EXPECT_EQ(dev->read_version(dev.id, fw, dll, api), ERR_FAILED);
    EXPECT_EQ(dev.lib->last_error(), "short GET_VERSION response");
}

// Calls on two devices run at the same time: each unit gets its request while the other
// is still holding its reply back.
TEST(HostConcurrency, CallsOnTwoDevicesOverlap) {
    TcpUnit a, b;
    auto lib = HostLibrary::load();
    ASSERT_TRUE(lib);
    unsigned long st = 0;
    const unsigned long da = lib->open(a.address, &st), db = lib->open(b.address, &st);
    ASSERT_EQ(st, STATUS_NOERROR);
    std::atomic<Clock::rep> arrived_a{0}, arrived_b{0};
    const auto slow_version = [](std::atomic<Clock::rep>& arrived) {
        return [&arrived](const Frame&) {
            arrived = Clock::now().time_since_epoch().count();
            // The delay starts after the arrival time is stored. Were the calls taken in turn, the
            // second request would arrive at least 600 ms after the first, well over the 300 ms
            // allowed below; overlapping calls differ by little more than thread start-up.
            return Response::ok(Bytes(12, 1)).with_delay(600ms);
        };
    };
    a.unit.on(cmd::GET_VERSION, slow_version(arrived_a));
    b.unit.on(cmd::GET_VERSION, slow_version(arrived_b));

    unsigned long st_a = 0, st_b = 0;
    const auto read = [&](unsigned long device, unsigned long& status) {
        char fw[80], dll[80], api[80];
        status = (*lib)->read_version(device, fw, dll, api);
    };
    std::thread ta(read, da, std::ref(st_a)), tb(read, db, std::ref(st_b));
    ta.join();
    tb.join();
    EXPECT_EQ(st_a, STATUS_NOERROR);
    EXPECT_EQ(st_b, STATUS_NOERROR);
    const auto apart = Clock::duration(std::abs(arrived_a.load() - arrived_b.load()));
    EXPECT_LT(apart, 300ms) << "the second request waited for the first reply";
}

// Several threads on two channels of one device: writers and readers take turns on the
// device without losing or mixing up a message, and each thread keeps its own last error.
TEST(HostConcurrency, ThreadsOnTwoChannelsOfOneDevice) {
    TcpUnit u;
    OpenedDevice dev(u.unit, u.address);
    const unsigned long ch[2] = {dev.connect(CAN), dev.connect(CAN)};
    ASSERT_NE(ch[0], 0u);
    ASSERT_NE(ch[1], 0u);
    const std::uint8_t unit_ch[2] = {1, 2};  // the unit hands out 1, then 2
    constexpr int kMessages = 200;

    // Shared by the writers and readers: one failure ends the other loops early, and the main
    // thread checks it once after the joins.
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int c = 0; c < 2; ++c) {
        threads.emplace_back([&, c] {  // writer
            // The last data byte is the running number, 0 to 199, which fits one byte, and the
            // id's low byte tells the channel: 0xE0 for the first, 0xE1 for the second.
            for (int i = 0; i < kMessages && !failed; ++i) {
                PASSTHRU_MSG m = make_msg(CAN, {0, 0, 7, static_cast<std::uint8_t>(0xE0 + c),
                                                static_cast<std::uint8_t>(i)});
                unsigned long n = 1;
                if (dev->write_msgs(ch[c], &m, &n, 1000) != STATUS_NOERROR || n != 1)
                    failed = true;
            }
        });
        threads.emplace_back([&, c] {  // reader: messages of its channel only, in order
            int next = 0;
            // The deadline turns lost messages into a failure after the loop; without it next
            // would never reach 200 and the test would hang.
            const auto end = Clock::now() + 20s;
            while (next < kMessages && Clock::now() < end && !failed) {
                PASSTHRU_MSG msgs[16];
                unsigned long n = 16;
                const unsigned long st = dev->read_msgs(ch[c], msgs, &n, 100);
                // ERR_BUFFER_EMPTY is normal while events are still being sent: nothing came
                // within the 100 ms. The loop below relies on n for the number of messages
                // received, whichever of the two results came back.
                if (st != STATUS_NOERROR && st != ERR_BUFFER_EMPTY) failed = true;
                for (unsigned long k = 0; k < n; ++k) {
                    // A message of the other channel fails on Data[3], 0x10 against 0x11; a lost,
                    // repeated or reordered one fails on the counter in Data[4].
                    if (msgs[k].DataSize != 5 || msgs[k].Data[3] != 0x10 + c ||
                        msgs[k].Data[4] != static_cast<std::uint8_t>(next))
                        failed = true;
                    ++next;
                }
            }
            if (next != kMessages) failed = true;
            // A failure on this thread leaves its own text, whatever the others do.
            unsigned long n = 1;
            EXPECT_EQ(dev->read_msgs(ch[c] + 100, nullptr, &n, 0), ERR_NULL_PARAMETER);
            EXPECT_FALSE(dev.lib->last_error().empty());
        });
    }
    // Sent while the threads run, alternating between the channels, so each reader's stream has to
    // be separated from the other's.
    for (int i = 0; i < kMessages; ++i)
        for (int c = 0; c < 2; ++c)
            ASSERT_TRUE(u.unit.send_event(unit_ch[c], event::RX_MSG, 0,
                                          Bytes{0, 0, 7, static_cast<std::uint8_t>(0x10 + c),
                                                static_cast<std::uint8_t>(i)}).ok());
    for (auto& t : threads) t.join();
    EXPECT_FALSE(failed);

    // Every write reached the unit once, on its own channel, in order.
    for (int c = 0; c < 2; ++c) {
        int next = 0;
        for (const Frame& f : u.unit.requests_for(cmd::WRITE_MSG)) {
            // Requests of both writers are mixed in one log; within a channel the counter must
            // still run 0, 1, 2 up to 199.
            if (f.channel != unit_ch[c]) continue;
            // Eight bytes come before the five data bytes, so Data[3] is at 11 and Data[4] at 12.
            ASSERT_EQ(f.payload.size(), 13u);
            EXPECT_EQ(f.payload[11], 0xE0 + c);
            EXPECT_EQ(f.payload[12], static_cast<std::uint8_t>(next++));
        }
        EXPECT_EQ(next, kMessages);
    }
}

}  // namespace
}  // namespace vornek::test
