// INI files: the front end every part of the program reads and writes configuration with.
//
// Values come from a process-wide cache of parsed files; a cached read costs one status check
// of the file. A write goes through at once: the whole file is rewritten through a temporary
// file and a rename, merged with the file as it is on disk, so lines this process did not
// change (comments, spacing, keys other programs wrote) survive byte for byte.
//
// These calls keep the older conventions of the platform: counts of characters and 1/0
// answers, not result codes. Texts are byte strings; names compare without ASCII case.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "qxpr/buffer.h"
#include "qxpr/result.h"

struct QX_INIFILE_CODEC;

// Encoder: turns the plain text in `in` into the bytes to store, appended to `out`.
using QX_INIFILE_ENCODE = QX_RESULT (*)(const QX_INIFILE_CODEC* codec, QX_BUFFER* out,
                                        QX_BUFFER* in);
// Decoder: turns the stored bytes of the file `path` in `in` into plain text appended to `out`.
using QX_INIFILE_DECODE = QX_RESULT (*)(const QX_INIFILE_CODEC* codec, QX_BUFFER* out,
                                        QX_BUFFER* in, const char* path);

// A codec works on whole files. The record is copied when configured; `priv` belongs to the
// callbacks (a file key, for example).
struct QX_INIFILE_CODEC {
  QX_INIFILE_ENCODE encode;  // may be null: written files are plain text
  QX_INIFILE_DECODE decode;  // may be null: read files are plain text
  std::array<std::uint8_t, 16> priv;
};

// Flag of the configuration calls: the path is a prefix that applies to every path beginning
// with it (the longest match wins), not one exact path.
inline constexpr std::uint32_t QX_INIFILE_PREFIX = 0x40000000;

// Copies the value of `key` in `section` of `file` into `buf` (`size` bytes with the NUL) and
// returns the number of characters placed, without the NUL. A missing key, section or file
// (or an unreadable one) gives `def` (null counts as ""). A text longer than the buffer is cut
// to size-1 characters. Size 0 writes nothing and returns 0.
// With `section` null: the names of all sections (the part before the first header is never
// listed); with `key` null: the keys of `section`. A list is NUL-separated names and one more
// NUL; a list that does not fit holds the whole names that fit and the result is size-2.
std::size_t QX_InifileGetString(const char* section, const char* key, const char* def, char* buf,
                                std::size_t size, const char* file);

// Returns the value of `key` as a signed 32-bit decimal (optional sign, digits only, no
// overflow), or `def` when the value is missing, 20 characters or longer, or malformed.
std::int32_t QX_InifileGetInt(const char* section, const char* key, std::int32_t def,
                              const char* file);

// Sets `key` of `section` to `value` and writes the file through. A null `value` removes the
// key; a null `key` removes the whole section. Returns 1 on success, 0 on failure; a failed
// write leaves the cache as it was before the call: the change is never read back by this
// process nor written out by a later write of the file (when only a step after the new file
// went into place failed, the file holds it and the next read sees it there).
// Names and values that could not read back as written are refused with 0 and change nothing:
// a CR or LF in any of them, or a key that is empty, contains '=', starts with '[' or ';', or
// begins or ends with a blank.
int QX_InifileWriteString(const char* section, const char* key, const char* value,
                          const char* file);

// As QX_InifileWriteString with the decimal text of `value`.
int QX_InifileWriteInt(const char* section, const char* key, std::int32_t value, const char* file);

// Removes `key` of `section`: QX_InifileWriteString with a null value.
int QX_InifileRemoveKey(const char* section, const char* key, const char* file);

// Installs (codec non-null) or removes (null) the codec of `path`; `flags` is 0 or
// QX_INIFILE_PREFIX. Entries already cached for matching paths are reloaded on next use.
QX_RESULT QX_InifileConfigureCodecV1(const char* path, std::uint32_t flags,
                                     const QX_INIFILE_CODEC* codec);
