/*
 * Checks Base64Encode, Base64Decode and Base64Length against the standard vectors in both
 * directions. Then it feeds the decoder one malformed spelling per strict rule, and checks that
 * each is refused with QX_EILSEQ and that the buffer is left as it was.
 */
#include "nvpi/base64.h"

#include <string>

#include <gtest/gtest.h>

namespace {

using nvpi_standin::Base64Decode;
using nvpi_standin::Base64Encode;

std::span<const std::uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string Text(const qxpr::Buffer& b) {
  return {reinterpret_cast<const char*>(b.used().data()), b.used().size()};
}

// Each vector is encoded, its length compared with Base64Length (for "fooba", (5 + 2) / 3 * 4 =
// 8), then decoded back. The last vector holds a zero byte and bytes above 0x7f.
TEST(Base64Test, EncodesAndDecodesTheStandardVectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\0\xff\xfe\x3e\x3f", 5), "AP/+Pj8="},
  };
  for (const auto& [plain, encoded] : cases) {
    qxpr::Buffer e, d;
    ASSERT_EQ(Base64Encode(Bytes(plain), e.get()), QX_OK);
    EXPECT_EQ(Text(e), encoded);
    EXPECT_EQ(nvpi_standin::Base64Length(plain.size()), encoded.size());
    ASSERT_EQ(Base64Decode(Bytes(encoded), d.get()), QX_OK) << encoded;
    EXPECT_EQ(Text(d), plain);
  }
}

TEST(Base64Test, RefusesEverythingButTheOneStrictSpelling) {
  const char* bad[] = {
      "Zg=",     // length not a multiple of four
      "Zg===",   // too much padding
      "Z===",    // a group needs at least two digits
      "Zh==",    // non-zero bits under the padding
      "Zm9=",    // same, one '='
      "Zm9v\n",  // line break
      "Zm 9",    // blank
      "Zm=v",    // '=' inside
      "Zm9-",    // URL-safe alphabet
      "====",    // padding only
  };
  for (const char* text : bad) {
    qxpr::Buffer out;
    // A byte appended beforehand shows that a refused text adds nothing after what the buffer
    // already held.
    ASSERT_EQ(QX_BufferAppend(out.get(), "x", 1), QX_OK);
    EXPECT_EQ(Base64Decode(Bytes(text), out.get()), QX_EILSEQ) << text;
    EXPECT_EQ(Text(out), "x") << "nothing appended for " << text;
  }
}

}  // namespace
