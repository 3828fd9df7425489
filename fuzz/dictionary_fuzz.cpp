// Arbitrary bytes as dictionary messages and header dictionaries.
//
// Checks: every item the walk reports lies inside the bytes; a message that parses builds back
// into one that parses to the same message, header and extra items; on a well-formed
// dictionary the header operations keep it well-formed and do what they say.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "gwp/dictionary.h"

namespace {

using Bytes = std::span<const std::uint8_t>;

void Check(bool ok) {
  if (!ok) std::abort();
}

bool Same(const std::uint8_t* a, std::size_t an, const std::uint8_t* b, std::size_t bn) {
  return an == bn && (an == 0 || std::equal(a, a + an, b));
}

bool Inside(Bytes whole, const std::uint8_t* p, std::size_t n) {
  return n == 0 || (p >= whole.data() && n <= whole.size() &&
                    p <= whole.data() + whole.size() - n);
}

void Walk(Bytes dict) {
  std::size_t offset = 0;
  GWP_DICT_ITEM item{};
  QX_RESULT rc = QX_OK;
  while ((rc = GWP_DictNext(dict.data(), dict.size(), &offset, &item)) == QX_OK) {
    Check(offset <= dict.size());
    Check(Inside(dict, item.tag, item.tag_length) && Inside(dict, item.value, item.value_length));
    Check(item.tag_length <= GWP_DICT_MAX_FIELD && item.value_length <= GWP_DICT_MAX_FIELD);
  }
  Check(rc == QX_FINISHED || rc == QX_EBADMSG || rc == QX_EINVAL);
  Check((rc == QX_FINISHED) == (GWP_DictCheck(dict.data(), dict.size()) == QX_OK));
}

void RoundTrip(Bytes bytes) {
  GWP_DICT_MESSAGE parts{};
  qxpr::Buffer extras;
  if (GWP_DictMessageParse(bytes.data(), bytes.size(), &parts, extras.get()) != QX_OK) return;
  Check(Inside(bytes, parts.message, parts.message_length));
  Check(Inside(bytes, parts.header, parts.header_length));

  qxpr::Buffer built;
  Check(GWP_DictMessageBuild(built.get(), parts.message, parts.message_length, parts.header,
                             parts.header_length, extras.used().data(),
                             extras.used().size()) == QX_OK);
  GWP_DICT_MESSAGE again{};
  qxpr::Buffer extras_again;
  Check(GWP_DictMessageParse(built.used().data(), built.used().size(), &again,
                             extras_again.get()) == QX_OK);
  Check(again.has_message);
  Check(Same(again.message, again.message_length, parts.message, parts.message_length));
  Check(Same(again.header, again.header_length, parts.header, parts.header_length));
  Check(Same(extras_again.used().data(), extras_again.used().size(), extras.used().data(),
             extras.used().size()));
}

QX_RESULT Find(const qxpr::Buffer& d, std::string_view tag, GWP_DICT_ITEM* item) {
  return GWP_DictFind(d.used().data(), d.used().size(), tag.data(), tag.size(), item);
}

// How many items of the top level carry `tag`.
int Count(const qxpr::Buffer& d, std::string_view tag) {
  std::size_t offset = 0;
  GWP_DICT_ITEM item{};
  int n = 0;
  while (GWP_DictNext(d.used().data(), d.used().size(), &offset, &item) == QX_OK) {
    n += Same(item.tag, item.tag_length, reinterpret_cast<const std::uint8_t*>(tag.data()),
              tag.size());
  }
  return n;
}

void Edit(Bytes bytes) {
  if (GWP_DictCheck(bytes.data(), bytes.size()) != QX_OK) return;
  qxpr::Buffer d;
  Check(QX_BufferAppend(d.get(), bytes.data(), bytes.size()) == QX_OK);
  GWP_DICT_ITEM item{};
  const bool had = Find(d, "t", &item) == QX_OK;
  Check(GWP_DictAdd(d.get(), "t", 1, "v", 1) == (had ? QX_EEXIST : QX_OK));
  Check(Find(d, "t", &item) == QX_OK);
  Check(GWP_DictRemove(d.get(), "t", 1) == QX_OK);
  Check(GWP_DictCheck(d.used().data(), d.used().size()) == QX_OK);

  // Setting a nested entry removes and re-adds the first "o"; with a second "o" in the
  // dictionary a look-up would find that one, so only dictionaries with at most one are checked.
  if (Count(d, "o") > 1) return;
  const QX_RESULT rc = GWP_DictSetNested(d.get(), "o", 1, "i", 1, "w", 1);
  Check(rc == QX_OK || rc == QX_EBADMSG || rc == QX_EINVAL);  // the old "o" may be no dictionary
  if (rc != QX_OK) return;
  Check(Find(d, "o", &item) == QX_OK);
  GWP_DICT_ITEM inner{};
  Check(GWP_DictFind(item.value, item.value_length, "i", 1, &inner) == QX_OK);
  Check(Same(inner.value, inner.value_length, reinterpret_cast<const std::uint8_t*>("w"), 1));
  Check(GWP_DictCheck(d.used().data(), d.used().size()) == QX_OK);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Bytes bytes(data, size);
  Walk(bytes);
  RoundTrip(bytes);
  Edit(bytes);
  return 0;
}
