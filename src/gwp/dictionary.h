// Dictionaries: the tagged items that carry a message and its header in the dictionary modes
// of the framing channel.
//
// A dictionary is a run of items, each written as
//
//   N '[' T '(' tag ')' value ']'
//
// where N is the number of bytes between the '[' and the item's ']' and T the number of bytes
// of the tag, both in decimal ASCII. The tag "u" with the value "hello" is "9[1(u)hello]". A
// value may itself be a dictionary. Tags and values are bytes; neither may exceed
// GWP_DICT_MAX_FIELD bytes.
//
// A dictionary message (what a frame carries in the dictionary modes) holds at its top level
// at most one item "m" (the application message), at most one item "u" (the message's header
// dictionary) and any number of other items, which are kept as extra items. It is written as
// "u" (only when the header has entries), "m", then the extra items.
//
// A dictionary being built or edited lives in a QX_BUFFER (its used part is the dictionary);
// one being read is a byte range the caller owns. Bytes handed to an operation that changes a
// buffer must not lie inside that buffer (it may move while it grows). Every parse is bounded by
// the given length: no declared length makes a reader look outside the bytes it was given.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qxpr/buffer.h"
#include "qxpr/result.h"

// The largest tag or value accepted.
inline constexpr std::size_t GWP_DICT_MAX_FIELD = 4194304;

// One item of a dictionary being read; the pointers point into the dictionary's bytes.
struct GWP_DICT_ITEM {
  const std::uint8_t* tag;
  std::size_t tag_length;
  const std::uint8_t* value;
  std::size_t value_length;
};

// The parts of a dictionary message; the pointers point into the message's bytes.
struct GWP_DICT_MESSAGE {
  const std::uint8_t* message;  // value of "m"
  std::size_t message_length;
  bool has_message;
  const std::uint8_t* header;  // value of "u"
  std::size_t header_length;
  bool has_header;
};

// Reads the item that begins at `*offset` of the `length` bytes at `dict` into `*item` and
// moves `*offset` past it.
//   QX_OK        an item was read
//   QX_FINISHED  `*offset` is at the end: no more items
//   QX_EBADMSG   the bytes at `*offset` are not a whole item
//   QX_EINVAL    a tag or value longer than GWP_DICT_MAX_FIELD, null arguments, or an offset
//                past the end
QX_RESULT GWP_DictNext(const std::uint8_t* dict, std::size_t length, std::size_t* offset,
                       GWP_DICT_ITEM* item);

// Checks that the `length` bytes at `dict` are a run of whole items: QX_OK, or the first
// failure of GWP_DictNext.
QX_RESULT GWP_DictCheck(const std::uint8_t* dict, std::size_t length);

// Finds the first item tagged with the `tag_length` bytes at `tag`. QX_ENOENT when there is
// none; a malformed dictionary gives GWP_DictNext's failure. `item` may be null when only
// presence matters.
QX_RESULT GWP_DictFind(const std::uint8_t* dict, std::size_t length, const void* tag,
                       std::size_t tag_length, GWP_DICT_ITEM* item);

// Appends an item to `dict` without looking at what is there (for building). QX_EINVAL for a
// null `dict`, null bytes with a non-zero length, or a tag or value above GWP_DICT_MAX_FIELD;
// the buffer's QX_ENOMEM / QX_ENOBUFS. Nothing is appended on failure.
QX_RESULT GWP_DictAppend(QX_BUFFER* dict, const void* tag, std::size_t tag_length,
                         const void* value, std::size_t value_length);

// Header dictionary operations on the dictionary in `dict`'s used part. A malformed
// dictionary gives GWP_DictNext's failure and is left as it is.
//
// Add: appends the entry; QX_EEXIST (nothing changed) when an entry with the tag is there.
QX_RESULT GWP_DictAdd(QX_BUFFER* dict, const void* tag, std::size_t tag_length, const void* value,
                      std::size_t value_length);
// Remove: removes the first entry with the tag; QX_ENOENT when there is none.
QX_RESULT GWP_DictRemove(QX_BUFFER* dict, const void* tag, std::size_t tag_length);
// SetNested: sets the entry `tag` = `value` inside the dictionary held by the entry `outer`:
// the inner entry is removed when present and added again, and the outer entry is replaced by
// one with the new nested dictionary (created when missing; it moves to the end).
QX_RESULT GWP_DictSetNested(QX_BUFFER* dict, const void* outer, std::size_t outer_length,
                            const void* tag, std::size_t tag_length, const void* value,
                            std::size_t value_length);
// Clear: removes every entry.
QX_RESULT GWP_DictClear(QX_BUFFER* dict);

// Splits the dictionary message in the `length` bytes at `bytes` into `*out`; the items that
// are neither "m" nor "u" are appended, as they were written, to `extras` when it is not null.
//   QX_EEXIST    a second "m" or "u" item
//   QX_EBADMSG   malformed items, or a "u" value that is not a dictionary
//   QX_EINVAL    a tag or value above GWP_DICT_MAX_FIELD, null arguments
//   the buffer's QX_ENOMEM when the extras do not fit
QX_RESULT GWP_DictMessageParse(const std::uint8_t* bytes, std::size_t length, GWP_DICT_MESSAGE* out,
                               QX_BUFFER* extras);

// Appends to `out` the dictionary message of `message`, its header dictionary `header` (no "u"
// item when it is empty) and `extras` (a run of items written after "m"). QX_EINVAL for a
// header or extras that are not whole items, fields above GWP_DICT_MAX_FIELD or null
// arguments; the buffer's QX_ENOMEM / QX_ENOBUFS. Nothing is appended on failure.
QX_RESULT GWP_DictMessageBuild(QX_BUFFER* out, const std::uint8_t* message,
                               std::size_t message_length, const std::uint8_t* header,
                               std::size_t header_length, const std::uint8_t* extras,
                               std::size_t extras_length);
