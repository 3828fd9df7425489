/*
 * Tests for GWP frames, checked through the public GWP_FrameAppend and GWP_FrameFind calls and the
 * gwp::ParseLength helper. Framed builds a frame in a growable buffer and Find looks one up in a
 * string, so each test compares plain strings. A frame is the 12-byte marker, the message length
 * in decimal, then the message between '[' and ']'. The find tests cover a whole frame, each
 * shorter prefix, the parameterised rejections, the limit on the length field, the configurable
 * maximum and null arguments.
 */
#include "gwp/frame.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using ::testing::TestWithParam;

// The marker as a string, so expected frames can be built without repeating its bytes.
std::string Marker() { return std::string(GWP_FRAME_MARKER.begin(), GWP_FRAME_MARKER.end()); }

// The whole frame for `message`; a failed append is reported by EXPECT_EQ and yields whatever the
// buffer then holds.
std::string Framed(const std::string& message) {
  qxpr::Buffer out;
  EXPECT_EQ(GWP_FrameAppend(out.get(), reinterpret_cast<const std::uint8_t*>(message.data()),
                            message.size()),
            QX_OK);
  return std::string(out.used().begin(), out.used().end());
}

// GWP_FrameFind over a string, defaulting the message limit to GWP_MAX_MESSAGE so that only the
// limit tests pass their own.
QX_RESULT Find(const std::string& bytes, GWP_FRAME* frame,
               std::size_t max_message = GWP_MAX_MESSAGE) {
  return GWP_FrameFind(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                       max_message, frame);
}

TEST(FrameAppend, WritesMarkerDecimalLengthAndBrackets) {
  EXPECT_EQ(Framed("abc"), "\xFE\xFF[QX-GWP01]3[abc]");
  EXPECT_EQ(Framed(""), "\xFE\xFF[QX-GWP01]0[]");
  EXPECT_EQ(Framed(std::string(1234, 'x')), Marker() + "1234[" + std::string(1234, 'x') + "]");
}

// The frame must follow the existing "head" bytes, not replace them, and a null buffer or null
// message with a length is refused.
TEST(FrameAppend, AppendsBehindWhatTheBufferHolds) {
  qxpr::Buffer out;
  ASSERT_EQ(QX_BufferAppend(out.get(), "head", 4), QX_OK);
  ASSERT_EQ(GWP_FrameAppend(out.get(), reinterpret_cast<const std::uint8_t*>("z"), 1), QX_OK);
  EXPECT_EQ(std::string(out.used().begin(), out.used().end()), "head" + Marker() + "1[z]");
  EXPECT_EQ(GWP_FrameAppend(nullptr, nullptr, 0), QX_EINVAL);
  EXPECT_EQ(GWP_FrameAppend(out.get(), nullptr, 1), QX_EINVAL);
}

// "abc" needs 12 + 1 + 1 + 3 + 1 = 18 bytes but the fixed buffer has 16, so the append fails and
// the buffer stays empty rather than holding part of a frame.
TEST(FrameAppend, FixedBufferTooSmallAppendsNothing) {
  std::uint8_t room[16];
  QX_BUFFER b{};
  ASSERT_EQ(QX_BufferWrap(&b, room, sizeof room, 0, QX_BUFFER_FIXED), QX_OK);
  EXPECT_EQ(GWP_FrameAppend(&b, reinterpret_cast<const std::uint8_t*>("abc"), 3), QX_ENOBUFS);
  EXPECT_EQ(b.end - b.start, 0u);
  QX_BufferRelease(&b);
}

// Two frames back to back: the size reported is that of the first alone, and the message offset
// points into the input.
TEST(FrameFind, FindsAWholeFrameAndIgnoresWhatFollows) {
  GWP_FRAME frame{};
  const std::string bytes = Framed("abc") + Framed("next");
  ASSERT_EQ(Find(bytes, &frame), QX_OK);
  EXPECT_EQ(frame.start, 0u);
  EXPECT_EQ(frame.size, Framed("abc").size());
  EXPECT_EQ(bytes.substr(frame.message_offset, frame.message_length), "abc");

  // An empty message gives the smallest frame, 12 + "0[]" = 15 bytes.
  ASSERT_EQ(Find(Framed(""), &frame), QX_OK);
  EXPECT_EQ(frame.size, 15u);
  EXPECT_EQ(frame.message_length, 0u);
}

// Every prefix of a frame asks for more, with a hint that never overshoots the frame and
// names its exact size once the length is known.
TEST(FrameFind, EveryPrefixAsksForMoreWithAnHonestHint) {
  // Twenty-seven bytes: 12 for the marker, 2 for "11", 1 for '[', 11 for the message and 1 for
  // ']'. From n = 15 on the prefix holds "11[", so the hint must be exactly 27.
  const std::string whole = Framed("hello world");
  for (std::size_t n = 0; n < whole.size(); ++n) {
    GWP_FRAME frame{};
    ASSERT_EQ(Find(whole.substr(0, n), &frame), QX_EAGAIN) << n;
    EXPECT_GT(frame.size, n) << n;
    EXPECT_LE(frame.size, whole.size()) << n;
    if (n > 14) {
      EXPECT_EQ(frame.size, whole.size()) << n;  // past "11["
    }
  }
}

// One rejected input: the name used in the test listing, the bytes, and the result Find must give.
struct Rejected {
  const char* name;
  std::string bytes;
  QX_RESULT expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Rejected& c, std::ostream* os) { *os << c.name; }

class FrameFindRejects : public TestWithParam<Rejected> {};

TEST_P(FrameFindRejects, WithTheCodeForTheFault) {
  GWP_FRAME frame{};
  EXPECT_EQ(Find(GetParam().bytes, &frame), GetParam().expected);
}

// The three foreign inputs differ from the marker at its first byte, part-way through it, and at
// its last byte; the others carry the marker with a bad length field or closing byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameFindRejects,
    ::testing::Values(Rejected{"ForeignFirstByte", "x", GWP_NOTFRAME},
                      Rejected{"ForeignPartialMarker", "\xFE\xFF[QX-GWQ", GWP_NOTFRAME},
                      Rejected{"ForeignLastMarkerByte", "\xFE\xFF[QX-GWP02]3[abc]", GWP_NOTFRAME},
                      Rejected{"NoDigits", Marker() + "[abc]", QX_EBADMSG},
                      Rejected{"Sign", Marker() + "+3[abc]", QX_EBADMSG},
                      Rejected{"LetterInLength", Marker() + "3a", QX_EBADMSG},
                      Rejected{"BadClosingByte", Marker() + "3[abc)", QX_EBADMSG},
                      Rejected{"AboveMaximum", Marker() + "4194305[", QX_EBADMSG},
                      Rejected{"HugeLength", Marker() + "99999999999999999999999[", QX_EBADMSG},
                      // 31 digits without '[': refused as soon as 43 bytes are there.
                      Rejected{"ThirtyOneDigits", Marker() + std::string(31, '1'), QX_EBADMSG}),
    [](const auto& info) { return std::string(info.param.name); });

// After the 12-byte marker, 30 digits may still be followed by '[', so the input waits for more;
// the 31st digit fills 43 bytes and is refused.
TEST(FrameFind, LengthWindowRefusesAt43BytesNotBefore) {
  GWP_FRAME frame{};
  EXPECT_EQ(Find(Marker() + std::string(30, '1'), &frame), QX_EAGAIN);   // 42 bytes
  EXPECT_EQ(Find(Marker() + std::string(31, '1'), &frame), QX_EBADMSG);  // 43 bytes
}

// With "4194304[" only the header is present, yet the size of the whole frame is already known: 12
// marker bytes, 7 digits, '[', the message and ']'.
TEST(FrameFind, MaximumIsAcceptedAndConfigurable) {
  GWP_FRAME frame{};
  ASSERT_EQ(Find(Marker() + "4194304[", &frame), QX_EAGAIN);
  EXPECT_EQ(frame.size, 12u + 7 + 1 + 4194304 + 1);
  EXPECT_EQ(Find(Marker() + "4194305[", &frame), QX_EBADMSG);

  // A caller's limit replaces the default: four bytes pass under limit 4 and five do not, and
  // limit 0 still admits an empty message.
  EXPECT_EQ(Find(Framed("abcd"), &frame, 4), QX_OK);
  EXPECT_EQ(Find(Framed("abcde"), &frame, 4), QX_EBADMSG);
  EXPECT_EQ(Find(Framed(""), &frame, 0), QX_OK);
}

TEST(FrameFind, WholeMaximumFrameIsFound) {
  const std::string message(GWP_MAX_MESSAGE, 'q');
  GWP_FRAME frame{};
  ASSERT_EQ(Find(Framed(message), &frame), QX_OK);
  EXPECT_EQ(frame.message_length, GWP_MAX_MESSAGE);
}

TEST(FrameFind, NullArguments) {
  GWP_FRAME frame{};
  EXPECT_EQ(GWP_FrameFind(nullptr, 1, GWP_MAX_MESSAGE, &frame), QX_EINVAL);
  EXPECT_EQ(GWP_FrameFind(nullptr, 0, GWP_MAX_MESSAGE, nullptr), QX_EINVAL);
  // Empty input with a valid frame pointer just asks for more, even when the data pointer is null.
  EXPECT_EQ(GWP_FrameFind(nullptr, 0, GWP_MAX_MESSAGE, &frame), QX_EAGAIN);
}

// Leading zeros are accepted ("007"). A value above `max` gives QX_ERANGE, including one past
// UINT64_MAX, which does not wrap. Empty text and any non-digit give QX_EBADMSG.
TEST(ParseLength, DigitsOnlyWithinTheLimit) {
  const auto parse = [](const std::string& text, std::uint64_t max, std::uint64_t* v) {
    return gwp::ParseLength({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, max,
                            v);
  };
  std::uint64_t v = 0;
  EXPECT_EQ(parse("0", 0, &v), QX_OK);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(parse("007", 7, &v), QX_OK);
  EXPECT_EQ(v, 7u);
  EXPECT_EQ(parse("8", 7, &v), QX_ERANGE);
  EXPECT_EQ(parse("5", 3, &v), QX_ERANGE);
  EXPECT_EQ(parse("18446744073709551615", UINT64_MAX, &v), QX_OK);
  EXPECT_EQ(parse("18446744073709551616", UINT64_MAX, &v), QX_ERANGE);
  EXPECT_EQ(parse("", 10, &v), QX_EBADMSG);
  EXPECT_EQ(parse("1 ", 10, &v), QX_EBADMSG);
}

}  // namespace
