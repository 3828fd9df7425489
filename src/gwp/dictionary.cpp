/*
 * Reads and writes a dictionary format in which each item is the decimal length of its body, '[',
 * the body and ']', and the body is the decimal tag length, '(', the tag, ')' and the value.
 * ReadLength and ReadItem parse one item, and ForEachItem walks items placed back to back.
 * FindItem, the public lookups and the editing calls all build on that walk. ItemSize and
 * WriteItem produce the same layout and must agree byte for byte, because edits reserve exactly
 * ItemSize bytes in a QX_BUFFER, write into that room and commit. The message calls treat tag 'm'
 * as the message and tag 'u' as a nested header dictionary.
 */
#include "gwp/dictionary.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "gwp/frame.h"

namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::size_t kMaxField = GWP_DICT_MAX_FIELD;
// More digits than this before a '[' or '(' cannot be a length a writer produced.
constexpr std::size_t kMaxLengthDigits = 20;
// The largest item body: a tag and a value at their limits, the tag length and "()".
constexpr std::uint64_t kMaxItemBody = 2 * std::uint64_t{kMaxField} + 7 + 2;

constexpr std::uint8_t kMessageTag[] = {'m'};
constexpr std::uint8_t kHeaderTag[] = {'u'};

Bytes AsBytes(const void* p, std::size_t n) { return {static_cast<const std::uint8_t*>(p), n}; }

bool SameBytes(Bytes a, Bytes b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

// An item read from a dictionary: its tag and value, and where it begins and ends.
struct Item {
  Bytes tag;
  Bytes value;
  // Offset of the item's first length digit; end is one past its ']', so the pair spans the item
  // verbatim.
  std::size_t begin = 0;
  std::size_t end = 0;
};

// Reads the length written in digits from `pos` up to `delimiter`; `*after` is the position
// after the delimiter. A value above `max` is a field too long to accept (QX_EINVAL); anything
// that is not digits followed by the delimiter is malformed.
QX_RESULT ReadLength(Bytes in, std::size_t pos, std::uint8_t delimiter, std::uint64_t max,
                     std::uint64_t* value, std::size_t* after) {
  // Allows at most 20 digits plus the delimiter: with pos 0 in a 100-byte input, only indices 0 to
  // 20 are scanned.
  const std::size_t limit = std::min(in.size(), pos + kMaxLengthDigits + 1);
  std::size_t end = pos;
  while (end < limit && in[end] != delimiter) ++end;
  // Either the input ended or the digit cap was reached before the delimiter appeared.
  if (end == limit) return QX_EBADMSG;
  const QX_RESULT rc = gwp::ParseLength(in.subspan(pos, end - pos), max, value);
  // Maps an over-limit length to QX_EINVAL so callers can tell a field that is too long from a
  // malformed one.
  if (rc == QX_ERANGE) return QX_EINVAL;
  if (rc != QX_OK) return rc;
  *after = end + 1;
  return QX_OK;
}

QX_RESULT ReadItem(Bytes dict, std::size_t offset, Item* item) {
  std::uint64_t body_length = 0;
  std::size_t body = 0;
  if (const QX_RESULT rc = ReadLength(dict, offset, '[', kMaxItemBody, &body_length, &body);
      rc != QX_OK) {
    return rc;
  }
  // body <= dict.size(): the '[' was found inside the dictionary.
  if (body_length >= dict.size() - body) return QX_EBADMSG;  // no room for the body and ']'
  // For "6[1(m)hi]" at offset 0: body is 2, body_length is 6, and close is 8, which holds ']', so
  // the item ends at 9.
  const std::size_t close = body + static_cast<std::size_t>(body_length);
  if (dict[close] != ']') return QX_EBADMSG;

  const Bytes inner = dict.subspan(body, close - body);
  std::uint64_t tag_length = 0;
  std::size_t tag_at = 0;
  if (const QX_RESULT rc = ReadLength(inner, 0, '(', kMaxField, &tag_length, &tag_at);
      rc != QX_OK) {
    return rc;
  }
  // Inside "1(m)hi": tag_at is 2 and tag_length is 1, so tag_end is 3 (the ')'), and the value is
  // "hi".
  if (tag_length >= inner.size() - tag_at) return QX_EBADMSG;  // no room for the tag and ')'
  const std::size_t tag_end = tag_at + static_cast<std::size_t>(tag_length);
  if (inner[tag_end] != ')') return QX_EBADMSG;
  const Bytes value = inner.subspan(tag_end + 1);
  // The tag is capped by ReadLength's max, but the value is only whatever remains, so it is
  // checked here.
  if (value.size() > kMaxField) return QX_EINVAL;
  *item = Item{inner.subspan(tag_at, tag_end - tag_at), value, offset, close + 1};
  return QX_OK;
}

// Calls `visit(item)` for each item until it returns something other than QX_OK (returned as
// is); QX_OK after the last item, or the first parse failure.
template <typename Visit>
QX_RESULT ForEachItem(Bytes dict, Visit&& visit) {
  Item item;
  // Items must sit back to back with no separators; an empty dictionary returns QX_OK without
  // calling visit.
  for (std::size_t offset = 0; offset < dict.size(); offset = item.end) {
    if (const QX_RESULT rc = ReadItem(dict, offset, &item); rc != QX_OK) return rc;
    if (const QX_RESULT rc = visit(item); rc != QX_OK) return rc;
  }
  return QX_OK;
}

QX_RESULT FindItem(Bytes dict, Bytes tag, Item* found) {
  const QX_RESULT rc = ForEachItem(dict, [&](const Item& item) {
    // QX_FINISHED stops the walk at the first match, so items after it are never parsed and a
    // malformed tail goes unreported.
    if (!SameBytes(item.tag, tag)) return QX_OK;
    *found = item;
    return QX_FINISHED;
  });
  if (rc == QX_FINISHED) return QX_OK;
  // QX_ENOENT only when every item parsed and none matched; parse errors pass through.
  return rc == QX_OK ? QX_ENOENT : rc;
}

// Tag "m" with value "hi": body is 1 + 2 + 1 + 2 = 6, and the total is 1 + 2 + 6 = 9, matching
// "6[1(m)hi]".
std::size_t ItemSize(std::size_t tag_length, std::size_t value_length) {
  const std::size_t body = gwp::DecimalDigits(tag_length) + 2 + tag_length + value_length;
  return gwp::DecimalDigits(body) + 2 + body;
}

// p must have ItemSize(tag.size(), value.size()) bytes of room; returns the position just past the
// ']'.
std::uint8_t* WriteItem(std::uint8_t* p, Bytes tag, Bytes value) {
  const std::size_t body = gwp::DecimalDigits(tag.size()) + 2 + tag.size() + value.size();
  p += gwp::WriteDecimal(p, body);
  *p++ = '[';
  p += gwp::WriteDecimal(p, tag.size());
  *p++ = '(';
  // Empty pieces may carry null data, so nothing is copied for them.
  if (!tag.empty()) p = std::copy(tag.begin(), tag.end(), p);
  *p++ = ')';
  if (!value.empty()) p = std::copy(value.begin(), value.end(), p);
  *p++ = ']';
  return p;
}

// A null pointer is accepted only together with a zero length.
bool ValidPiece(const void* p, std::size_t n) { return p != nullptr || n == 0; }

Bytes Used(const QX_BUFFER* b) { return qxpr::BufferUsed(*b); }

}  // namespace

QX_RESULT GWP_DictNext(const std::uint8_t* dict, std::size_t length, std::size_t* offset,
                       GWP_DICT_ITEM* item) {
  // An offset equal to length is allowed and means iteration is over.
  if (!ValidPiece(dict, length) || offset == nullptr || item == nullptr || *offset > length) {
    return QX_EINVAL;
  }
  if (*offset == length) return QX_FINISHED;
  Item found;
  if (const QX_RESULT rc = ReadItem(AsBytes(dict, length), *offset, &found); rc != QX_OK) {
    return rc;
  }
  *item = GWP_DICT_ITEM{found.tag.data(), found.tag.size(), found.value.data(), found.value.size()};
  *offset = found.end;
  return QX_OK;
}

QX_RESULT GWP_DictCheck(const std::uint8_t* dict, std::size_t length) {
  if (!ValidPiece(dict, length)) return QX_EINVAL;
  // Parses every item and discards it; the result is the first parse error or QX_OK.
  return ForEachItem(AsBytes(dict, length), [](const Item&) { return QX_OK; });
}

QX_RESULT GWP_DictFind(const std::uint8_t* dict, std::size_t length, const void* tag,
                       std::size_t tag_length, GWP_DICT_ITEM* item) {
  if (!ValidPiece(dict, length) || !ValidPiece(tag, tag_length)) return QX_EINVAL;
  Item found;
  const QX_RESULT rc = FindItem(AsBytes(dict, length), AsBytes(tag, tag_length), &found);
  // item may be null to test only for presence.
  if (rc == QX_OK && item != nullptr) {
    *item =
        GWP_DICT_ITEM{found.tag.data(), found.tag.size(), found.value.data(), found.value.size()};
  }
  return rc;
}

QX_RESULT GWP_DictAppend(QX_BUFFER* dict, const void* tag, std::size_t tag_length,
                         const void* value, std::size_t value_length) {
  if (dict == nullptr || !ValidPiece(tag, tag_length) || !ValidPiece(value, value_length) ||
      tag_length > kMaxField || value_length > kMaxField) {
    return QX_EINVAL;
  }
  const std::size_t size = ItemSize(tag_length, value_length);
  // Nothing is written or committed if the reserve fails, leaving the buffer as it was.
  if (const QX_RESULT rc = QX_BufferReserve(dict, 0, size); rc != QX_OK) return rc;
  WriteItem(qxpr::BufferRoom(*dict).data(), AsBytes(tag, tag_length), AsBytes(value, value_length));
  return QX_BufferCommit(dict, size);
}

QX_RESULT GWP_DictAdd(QX_BUFFER* dict, const void* tag, std::size_t tag_length, const void* value,
                      std::size_t value_length) {
  if (dict == nullptr || !ValidPiece(tag, tag_length)) return QX_EINVAL;
  Item found;
  // A parse failure in the existing contents stops the add instead of appending past it.
  const QX_RESULT rc = FindItem(Used(dict), AsBytes(tag, tag_length), &found);
  if (rc == QX_OK) return QX_EEXIST;
  if (rc != QX_ENOENT) return rc;
  return GWP_DictAppend(dict, tag, tag_length, value, value_length);
}

QX_RESULT GWP_DictRemove(QX_BUFFER* dict, const void* tag, std::size_t tag_length) {
  if (dict == nullptr || !ValidPiece(tag, tag_length)) return QX_EINVAL;
  Item found;
  if (const QX_RESULT rc = FindItem(Used(dict), AsBytes(tag, tag_length), &found); rc != QX_OK) {
    return rc;
  }
  // Only the first matching item is removed; duplicates written by GWP_DictAppend remain.
  return QX_BufferRemove(dict, found.begin, found.end - found.begin);
}

QX_RESULT GWP_DictSetNested(QX_BUFFER* dict, const void* outer, std::size_t outer_length,
                            const void* tag, std::size_t tag_length, const void* value,
                            std::size_t value_length) {
  if (dict == nullptr || !ValidPiece(outer, outer_length) || outer_length > kMaxField) {
    return QX_EINVAL;
  }
  Item found;
  const QX_RESULT rc = FindItem(Used(dict), AsBytes(outer, outer_length), &found);
  if (rc != QX_OK && rc != QX_ENOENT) return rc;
  const bool present = rc == QX_OK;

  // Working copy of the outer item's value, edited as a dictionary of its own.
  qxpr::Buffer nested;
  if (present) {
    if (const QX_RESULT r = QX_BufferAppend(nested.get(), found.value.data(), found.value.size());
        r != QX_OK) {
      return r;
    }
    // A missing inner tag is fine; the new entry is simply added.
    if (const QX_RESULT r = GWP_DictRemove(nested.get(), tag, tag_length);
        r != QX_OK && r != QX_ENOENT) {
      return r;
    }
  }
  // Tag and value limits are enforced here by GWP_DictAppend on the nested copy.
  if (const QX_RESULT r = GWP_DictAppend(nested.get(), tag, tag_length, value, value_length);
      r != QX_OK) {
    return r;
  }
  const Bytes inner = nested.used();
  if (inner.size() > kMaxField) return QX_EINVAL;

  // Room first, so that the old entry is only removed once the new one is sure to fit.
  if (const QX_RESULT r = QX_BufferReserve(dict, 0, ItemSize(outer_length, inner.size()));
      r != QX_OK) {
    return r;
  }
  // The updated outer item is appended at the end rather than kept in its old position.
  if (present) QX_BufferRemove(dict, found.begin, found.end - found.begin);
  return GWP_DictAppend(dict, outer, outer_length, inner.data(), inner.size());
}

QX_RESULT GWP_DictClear(QX_BUFFER* dict) {
  if (dict == nullptr) return QX_EINVAL;
  return QX_BufferTruncate(dict, dict->end - dict->start);  // wipes what it held
}

QX_RESULT GWP_DictMessageParse(const std::uint8_t* bytes, std::size_t length, GWP_DICT_MESSAGE* out,
                               QX_BUFFER* extras) {
  if (!ValidPiece(bytes, length) || out == nullptr) return QX_EINVAL;
  *out = GWP_DICT_MESSAGE{};
  GWP_DICT_MESSAGE parts{};
  const Bytes dict = AsBytes(bytes, length);
  // Remembers how many bytes extras held, so a failure can drop only what this call appended.
  const std::size_t extras_before = extras != nullptr ? extras->end - extras->start : 0;

  const QX_RESULT rc = ForEachItem(dict, [&](const Item& item) -> QX_RESULT {
    if (SameBytes(item.tag, kMessageTag)) {
      // A second 'm' or 'u' item fails the parse with QX_EEXIST.
      if (parts.has_message) return QX_EEXIST;
      parts.message = item.value.data();
      parts.message_length = item.value.size();
      parts.has_message = true;
      return QX_OK;
    }
    if (SameBytes(item.tag, kHeaderTag)) {
      if (parts.has_header) return QX_EEXIST;
      // The header must itself parse as a dictionary before it is accepted.
      if (const QX_RESULT r = ForEachItem(item.value, [](const Item&) { return QX_OK; });
          r != QX_OK) {
        return r;
      }
      parts.header = item.value.data();
      parts.header_length = item.value.size();
      parts.has_header = true;
      return QX_OK;
    }
    if (extras == nullptr) return QX_OK;
    // Any other item is copied verbatim, length prefix included, so extras stays a valid
    // dictionary.
    return QX_BufferAppend(extras, dict.data() + item.begin, item.end - item.begin);
  });
  if (rc != QX_OK) {
    // Truncating by the number of bytes appended restores extras to its size on entry.
    if (extras != nullptr) QX_BufferTruncate(extras, extras->end - extras->start - extras_before);
    return rc;
  }
  *out = parts;
  return QX_OK;
}

QX_RESULT GWP_DictMessageBuild(QX_BUFFER* out, const std::uint8_t* message,
                               std::size_t message_length, const std::uint8_t* header,
                               std::size_t header_length, const std::uint8_t* extras,
                               std::size_t extras_length) {
  if (out == nullptr || !ValidPiece(message, message_length) ||
      !ValidPiece(header, header_length) || !ValidPiece(extras, extras_length) ||
      message_length > kMaxField || header_length > kMaxField ||
      GWP_DictCheck(header, header_length) != QX_OK ||
      GWP_DictCheck(extras, extras_length) != QX_OK) {
    return QX_EINVAL;
  }
  // Each tag is one byte; the header item is omitted when empty, but the message item is always
  // written, even if empty.
  const std::size_t size = (header_length > 0 ? ItemSize(1, header_length) : 0) +
                           ItemSize(1, message_length) + extras_length;
  if (const QX_RESULT rc = QX_BufferReserve(out, 0, size); rc != QX_OK) return rc;
  std::uint8_t* p = qxpr::BufferRoom(*out).data();
  // Order is header, then message, then the raw extras bytes.
  if (header_length > 0) p = WriteItem(p, kHeaderTag, AsBytes(header, header_length));
  p = WriteItem(p, kMessageTag, AsBytes(message, message_length));
  if (extras_length > 0) std::memcpy(p, extras, extras_length);
  return QX_BufferCommit(out, size);
}
