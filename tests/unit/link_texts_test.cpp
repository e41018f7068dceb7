/*
 * Pins the exact wording of device statuses and link errors with tables of inputs and texts. The
 * two tests overlap on purpose: a refused request carries the status text inside its own, so 0x83
 * gives "too large" alone and "device refused: too large" as an error.
 */
#include "unit/link_texts.hpp"

#include <gtest/gtest.h>

namespace vornek {
namespace {

// A code without a name must still be identifiable. 0x81 lies between two named codes, so names
// cannot be assigned by range.
TEST(StatusText, NamedCodesAndTwoDigitUpperHexForTheRest) {
    struct Case {
        std::uint8_t status;
        const char* text;
    };
    const Case cases[] = {
        {0x01, "not supported"},    {0x06, "invalid flags"},
        {0x07, "failed"},           {0x08, "device not connected"},
        {0x09, "timeout"},          {0x0A, "invalid message"},
        {0x0E, "device in use"},    {0x80, "bad CRC"},
        {0x82, "stage incomplete"}, {0x83, "too large"},
        {0x00, "status 0x00"},      {0x02, "status 0x02"},
        {0x1A, "status 0x1A"},      {0x81, "status 0x81"},
        {0xFF, "status 0xFF"},
    };
    // The status is widened to int because a stream would print a std::uint8_t as a character.
    for (const Case& c : cases) EXPECT_EQ(status_text(c.status), c.text) << int{c.status};
}

TEST(RequestErrorText, EachLinkErrorKind) {
    struct Case {
        LinkError error;
        const char* text;
    };
    const Case cases[] = {
        {LinkError::timeout(), "no answer"},
        {LinkError::device_status(0x83), "device refused: too large"},
        {LinkError::device_status(0x1A), "device refused: status 0x1A"},
        {LinkError::closed(), "cancelled"},
        {LinkError::failed("version: short reply"), "link: version: short reply"},
        // The text is data, never a format string.
        {LinkError::failed("{} {:x}"), "link: {} {:x}"},
    };
    for (const Case& c : cases) EXPECT_EQ(request_error_text(c.error), c.text) << c.text;
}

}  // namespace
}  // namespace vornek
