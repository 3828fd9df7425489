/*
 * Tests the dictionary functions through small helpers. Dict owns a qxpr::Buffer holding a
 * dictionary under edit and wraps the header operations in string form, while Items walks a
 * dictionary with GWP_DictNext and reports the code that stopped the walk. The cases cover the
 * item layout, size limits, binary and nested values, a parameterised table of malformed inputs,
 * header editing, and the split and build of dictionary messages, which end in a round trip that
 * must give back the same parts.
 */
#include "gwp/dictionary.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using ::testing::TestWithParam;

// Views the string's own bytes without copying, so the pointer is valid only while `s` lives
// unchanged.
const std::uint8_t* U8(const std::string& s) {
  return reinterpret_cast<const std::uint8_t*>(s.data());
}

std::string Text(const std::uint8_t* p, std::size_t n) {
  return std::string(reinterpret_cast<const char*>(p), n);
}

// Copies the buffer's used part, which is the dictionary itself, so it can be compared as text.
std::string Text(const qxpr::Buffer& b) { return std::string(b.used().begin(), b.used().end()); }

// A dictionary under edit, with the header operations in a readable form.
class Dict {
 public:
  // Seeds the buffer with raw bytes that are not checked, so tests can start from duplicates or
  // malformed input.
  explicit Dict(const std::string& initial = "") {
    QX_BufferAppend(buf_.get(), initial.data(), initial.size());
  }
  QX_RESULT Add(const std::string& tag, const std::string& value) {
    return GWP_DictAdd(buf_.get(), tag.data(), tag.size(), value.data(), value.size());
  }
  QX_RESULT Remove(const std::string& tag) {
    return GWP_DictRemove(buf_.get(), tag.data(), tag.size());
  }
  QX_RESULT SetNested(const std::string& outer, const std::string& tag, const std::string& value) {
    return GWP_DictSetNested(buf_.get(), outer.data(), outer.size(), tag.data(), tag.size(),
                             value.data(), value.size());
  }
  // The value of the first entry `tag`, or the failure's name.
  std::string Find(const std::string& tag) const {
    GWP_DICT_ITEM item{};
    const QX_RESULT rc =
        GWP_DictFind(buf_.used().data(), buf_.used().size(), tag.data(), tag.size(), &item);
    // Folds success and failure into one string, so a test compares either a value or a code name
    // such as "QX_ENOENT" in a single expectation.
    return rc == QX_OK ? Text(item.value, item.value_length) : QX_ErrorName(rc);
  }
  std::string text() const { return Text(buf_); }
  QX_BUFFER* get() { return buf_.get(); }

 private:
  qxpr::Buffer buf_;
};

// Copies every item into string pairs until GWP_DictNext stops; `*end` gets the stopping code,
// QX_FINISHED for a clean end, so callers can check both what was read and why the walk ended.
std::vector<std::pair<std::string, std::string>> Items(const std::string& dict, QX_RESULT* end) {
  std::vector<std::pair<std::string, std::string>> items;
  std::size_t offset = 0;
  GWP_DICT_ITEM item{};
  while ((*end = GWP_DictNext(U8(dict), dict.size(), &offset, &item)) == QX_OK) {
    items.emplace_back(Text(item.tag, item.tag_length), Text(item.value, item.value_length));
  }
  return items;
}

TEST(DictAppend, WritesTheItemLayout) {
  Dict d;
  ASSERT_EQ(GWP_DictAppend(d.get(), "u", 1, "hello", 5), QX_OK);
  // The body "1(u)hello" is 9 bytes: tag length, '(', tag, ')', value.
  EXPECT_EQ(d.text(), "9[1(u)hello]");
  // Null pointers with zero lengths are allowed and give the smallest item, body "0()" of 3 bytes.
  ASSERT_EQ(GWP_DictAppend(d.get(), nullptr, 0, nullptr, 0), QX_OK);
  EXPECT_EQ(d.text(), "9[1(u)hello]3[0()]");
  const std::string tag(10, 't');
  ASSERT_EQ(GWP_DictAppend(d.get(), tag.data(), tag.size(), "v", 1), QX_OK);
  // The 10-byte tag makes both counts two digits: 2 + 1 + 10 + 1 + 1 = 15 body bytes.
  EXPECT_EQ(d.text(), "9[1(u)hello]3[0()]15[10(tttttttttt)v]");
}

// Pins the limit from both sides: one byte over in either field, or null bytes with a non-zero
// length, append nothing; exactly GWP_DICT_MAX_FIELD is written and reads back whole.
TEST(DictAppend, RefusesOversizedFields) {
  Dict d;
  const std::string big(GWP_DICT_MAX_FIELD + 1, 'x');
  EXPECT_EQ(GWP_DictAppend(d.get(), "t", 1, big.data(), big.size()), QX_EINVAL);
  EXPECT_EQ(GWP_DictAppend(d.get(), big.data(), big.size(), "v", 1), QX_EINVAL);
  EXPECT_EQ(GWP_DictAppend(d.get(), "t", 1, nullptr, 1), QX_EINVAL);
  EXPECT_EQ(d.text(), "");
  ASSERT_EQ(GWP_DictAppend(d.get(), "t", 1, big.data(), GWP_DICT_MAX_FIELD), QX_OK);
  QX_RESULT end = QX_OK;
  const auto items = Items(d.text(), &end);
  EXPECT_EQ(end, QX_FINISHED);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].second.size(), GWP_DICT_MAX_FIELD);
}

TEST(DictNext, WalksItemsIncludingBinaryAndNestedValues) {
  Dict inner;
  ASSERT_EQ(inner.Add("k", "v"), QX_OK);
  Dict d;
  // The explicit length keeps the NUL; the value holds every delimiter byte, which the reader must
  // skip over by count rather than scan for.
  const std::string binary("a]b[c(d)\0e", 10);
  ASSERT_EQ(GWP_DictAppend(d.get(), "bin", 3, binary.data(), binary.size()), QX_OK);
  ASSERT_EQ(d.Add("nest", inner.text()), QX_OK);
  QX_RESULT end = QX_OK;
  const auto items = Items(d.text(), &end);
  EXPECT_EQ(end, QX_FINISHED);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0], std::make_pair(std::string("bin"), binary));
  EXPECT_EQ(items[1].second, "5[1(k)v]");
  // A nested value is itself a dictionary and walks the same way.
  EXPECT_EQ(Items(items[1].second, &end)[0].second, "v");
}

struct Malformed {
  const char* name;
  std::string dict;
  QX_RESULT expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Malformed& c, std::ostream* os) { *os << c.name; }

class DictRejects : public TestWithParam<Malformed> {};

// The walk stops at the first bad item with its code, having read only the bytes given.
TEST_P(DictRejects, WithTheCodeForTheFault) {
  QX_RESULT end = QX_OK;
  // The item walk and GWP_DictCheck must stop with the same code for each case.
  Items(GetParam().dict, &end);
  EXPECT_EQ(end, GetParam().expected);
  EXPECT_EQ(GWP_DictCheck(U8(GetParam().dict), GetParam().dict.size()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DictRejects,
    ::testing::Values(Malformed{"NoOpening", "9", QX_EBADMSG},
                      Malformed{"NoDigits", "[1(u)]", QX_EBADMSG},
                      Malformed{"SignedLength", "+4[1(u)]", QX_EBADMSG},
                      Malformed{"BodyPastTheEnd", "10[1(u)hello]", QX_EBADMSG},
                      Malformed{"NoClosing", "9[1(u)hello", QX_EBADMSG},
                      Malformed{"WrongClosing", "9[1(u)hello)", QX_EBADMSG},
                      Malformed{"NoTagOpening", "4[1uab]", QX_EBADMSG},
                      Malformed{"TagPastTheBody", "4[9(u)]", QX_EBADMSG},
                      Malformed{"NoTagClosing", "4[1(uv]", QX_EBADMSG},
                      Malformed{"EmptyBody", "0[]", QX_EBADMSG},
                      Malformed{"GarbageAfterItem", "3[0()]x", QX_EBADMSG},
                      Malformed{"TooManyDigits", std::string(25, '0') + "3[0()]", QX_EBADMSG},
                      Malformed{"TagAboveMaximum", "10[4194305(x)]", QX_EINVAL},
                      Malformed{"HugeItem", "99999999999[", QX_EINVAL}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DictNext, ValueAboveMaximumIsRefused) {
  const std::string value(GWP_DICT_MAX_FIELD + 1, 'v');
  // The body is "1(t)" plus the value, hence its length is value.size() + 4.
  const std::string dict = std::to_string(value.size() + 4) + "[1(t)" + value + "]";
  QX_RESULT end = QX_OK;
  Items(dict, &end);
  EXPECT_EQ(end, QX_EINVAL);
}

TEST(DictNext, OffsetAndArgumentChecks) {
  const std::string d = "3[0()]";
  GWP_DICT_ITEM item{};
  std::size_t offset = d.size() + 1;
  // An offset past the end is an argument fault, not the end of the dictionary.
  EXPECT_EQ(GWP_DictNext(U8(d), d.size(), &offset, &item), QX_EINVAL);
  offset = 0;
  EXPECT_EQ(GWP_DictNext(nullptr, 1, &offset, &item), QX_EINVAL);
  EXPECT_EQ(GWP_DictNext(U8(d), d.size(), nullptr, &item), QX_EINVAL);
  // Null bytes with zero length are an empty dictionary, so the walk simply finishes.
  EXPECT_EQ(GWP_DictNext(nullptr, 0, &offset, &item), QX_FINISHED);
}

TEST(DictHeader, AddFindRemoveClear) {
  Dict d;
  EXPECT_EQ(d.Add("a", "1"), QX_OK);
  EXPECT_EQ(d.Add("b", "2"), QX_OK);
  // A duplicate tag is refused and the text below shows nothing was written.
  EXPECT_EQ(d.Add("a", "3"), QX_EEXIST);
  EXPECT_EQ(d.text(), "5[1(a)1]5[1(b)2]");
  EXPECT_EQ(d.Find("b"), "2");
  EXPECT_EQ(d.Find("c"), "QX_ENOENT");
  EXPECT_EQ(d.Remove("a"), QX_OK);
  // A second remove finds nothing left under that tag.
  EXPECT_EQ(d.Remove("a"), QX_ENOENT);
  EXPECT_EQ(d.text(), "5[1(b)2]");
  EXPECT_EQ(GWP_DictClear(d.get()), QX_OK);
  EXPECT_EQ(d.text(), "");
}

TEST(DictHeader, FindTakesTheFirstMatch) {
  // Seeded raw, since Add would refuse the second "a"; Find and Remove both act on the first match
  // only.
  Dict d("5[1(a)1]5[1(a)2]");
  EXPECT_EQ(d.Find("a"), "1");
  EXPECT_EQ(d.Remove("a"), QX_OK);
  EXPECT_EQ(d.Find("a"), "2");
}

TEST(DictHeader, SetNestedCreatesReplacesAndKeepsOtherEntries) {
  Dict d;
  ASSERT_EQ(d.Add("x", "1"), QX_OK);
  ASSERT_EQ(d.SetNested("opts", "kdfv", "1"), QX_OK);
  EXPECT_EQ(d.Find("opts"), "8[4(kdfv)1]");
  // Setting "kdfv" again removes and re-adds it inside "opts", so it moves after "flag" and
  // carries the new value.
  ASSERT_EQ(d.SetNested("opts", "flag", ""), QX_OK);
  ASSERT_EQ(d.SetNested("opts", "kdfv", "2"), QX_OK);
  EXPECT_EQ(d.Find("opts"), "7[4(flag)]8[4(kdfv)2]");
  EXPECT_EQ(d.Find("x"), "1");
  QX_RESULT end = QX_OK;
  // The top level still has two items: the outer "opts" entry is replaced, not duplicated.
  EXPECT_EQ(Items(d.text(), &end).size(), 2u);
}

TEST(DictHeader, MalformedDictionaryIsLeftAlone) {
  // A truncated item: every edit must fail with QX_EBADMSG and leave the bytes exactly as they
  // were.
  Dict d("9[1(u)hel");
  EXPECT_EQ(d.Add("a", "1"), QX_EBADMSG);
  EXPECT_EQ(d.Remove("a"), QX_EBADMSG);
  EXPECT_EQ(d.SetNested("a", "b", "c"), QX_EBADMSG);
  EXPECT_EQ(d.text(), "9[1(u)hel");
  // The outer dictionary is well formed but the value of "o" is not a dictionary, which SetNested
  // also refuses.
  Dict nested_bad("8[1(o)junk]");
  EXPECT_EQ(nested_bad.SetNested("o", "b", "c"), QX_EBADMSG);
}

TEST(DictMessage, ParseSplitsMessageHeaderAndExtras) {
  // The "u" body is "1(u)" plus the 8-byte header, 12 bytes; extras on both sides of "m" are kept
  // in their written order.
  const std::string dict = "12[1(u)5[1(k)v]]6[1(x)ex]8[1(m)body]6[1(y)ey]";
  GWP_DICT_MESSAGE parts{};
  qxpr::Buffer extras;
  ASSERT_EQ(GWP_DictMessageParse(U8(dict), dict.size(), &parts, extras.get()), QX_OK);
  ASSERT_TRUE(parts.has_message);
  ASSERT_TRUE(parts.has_header);
  EXPECT_EQ(Text(parts.message, parts.message_length), "body");
  EXPECT_EQ(Text(parts.header, parts.header_length), "5[1(k)v]");
  EXPECT_EQ(Text(extras), "6[1(x)ex]6[1(y)ey]");
}

TEST(DictMessage, EmptyAndMissingParts) {
  GWP_DICT_MESSAGE parts{};
  // Null bytes with zero length parse as an empty message with neither part.
  ASSERT_EQ(GWP_DictMessageParse(nullptr, 0, &parts, nullptr), QX_OK);
  EXPECT_FALSE(parts.has_message);
  EXPECT_FALSE(parts.has_header);
  // The "u" body is 4 + 6 = 10 bytes; a header may be present without a message.
  const std::string only_header = "10[1(u)3[0()]]";
  ASSERT_EQ(GWP_DictMessageParse(U8(only_header), only_header.size(), &parts, nullptr), QX_OK);
  EXPECT_FALSE(parts.has_message);
  EXPECT_TRUE(parts.has_header);
}

TEST(DictMessage, ParseRefusals) {
  const struct {
    std::string dict;
    QX_RESULT expected;
  } cases[] = {
      {"5[1(m)a]5[1(m)b]", QX_EEXIST},
      {"4[1(u)]4[1(u)]", QX_EEXIST},
      {"8[1(u)junk]", QX_EBADMSG},  // a header that is not a dictionary
      {"5[1(m)a]5[1(m)", QX_EBADMSG},
  };
  for (const auto& c : cases) {
    GWP_DICT_MESSAGE parts{};
    qxpr::Buffer extras;
    // Extras are pre-seeded so the check below shows a failed parse appends nothing.
    ASSERT_EQ(QX_BufferAppend(extras.get(), "kept", 4), QX_OK);
    EXPECT_EQ(GWP_DictMessageParse(U8(c.dict), c.dict.size(), &parts, extras.get()), c.expected)
        << c.dict;
    EXPECT_EQ(Text(extras), "kept") << c.dict;  // nothing half-appended
    // Even inputs whose first item is a valid "m" leave has_message false after a refusal.
    EXPECT_FALSE(parts.has_message);
  }
}

TEST(DictMessage, BuildWritesHeaderMessageExtrasInOrder) {
  qxpr::Buffer out;
  const std::string header = "5[1(k)v]";
  const std::string extras = "6[1(x)ex]";
  ASSERT_EQ(GWP_DictMessageBuild(out.get(), U8(std::string("hi")), 2, U8(header), header.size(),
                                 U8(extras), extras.size()),
            QX_OK);
  // "u" comes first, then "m" (body "1(m)hi", 6 bytes), then the extras as given.
  EXPECT_EQ(Text(out), "12[1(u)5[1(k)v]]6[1(m)hi]6[1(x)ex]");

  qxpr::Buffer bare;
  ASSERT_EQ(GWP_DictMessageBuild(bare.get(), nullptr, 0, nullptr, 0, nullptr, 0), QX_OK);
  // With nothing given, only the empty "m" item is written.
  EXPECT_EQ(Text(bare), "4[1(m)]");  // "m" is always there, "u" only with entries

  GWP_DICT_MESSAGE parts{};
  qxpr::Buffer back;
  // Parsing the built message must give back the same message, header and extras.
  ASSERT_EQ(GWP_DictMessageParse(out.used().data(), out.used().size(), &parts, back.get()), QX_OK);
  EXPECT_EQ(Text(parts.message, parts.message_length), "hi");
  EXPECT_EQ(Text(parts.header, parts.header_length), header);
  EXPECT_EQ(Text(back), extras);
}

TEST(DictMessage, BuildRefusesHeadersThatAreNotItems) {
  qxpr::Buffer out;
  const std::string junk = "junk";
  // Build refuses a non-dictionary header with QX_EINVAL, where Parse refuses it as QX_EBADMSG.
  EXPECT_EQ(GWP_DictMessageBuild(out.get(), nullptr, 0, U8(junk), junk.size(), nullptr, 0),
            QX_EINVAL);
  EXPECT_EQ(GWP_DictMessageBuild(out.get(), nullptr, 0, nullptr, 0, U8(junk), junk.size()),
            QX_EINVAL);
  // Neither refusal wrote anything to `out`.
  EXPECT_EQ(Text(out), "");
}

}  // namespace
