/*
 * Implements the configuration calls of inifile.h on top of the cache's backend table. Reads wrap
 * the caller's buffer as a fixed QX_BUFFER and forward to get_sections, get_keys or get_value,
 * then turn the result code into a character count or the default. Writes are screened by Writable
 * before they reach the backend's write, and answer 1 or 0. Integers pass through a 20-byte text
 * buffer, and removing a key is a write with a null value.
 */
#include "qxpr/inifile.h"

#include <cstring>
#include <string_view>

#include "qxpr/inifile_cache.h"
#include "qxpr/inifile_line.h"
#include "qxpr/number.h"
#include "qxpr/text.h"
#include "qxpr/trace.h"

namespace {

// Every call here reaches the cache through this table, fetched anew each time.
const QX_INIFILE_BACKEND& Backend() { return *QX_InifileCacheBackend(); }

// A value is read into this many bytes for QX_InifileGetInt; 20 characters or more is no int.
constexpr std::size_t kIntBuf = 20;

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// What a file can hold so that it reads back as it was written.
bool Writable(const char* section, const char* key, const char* value) {
  if (section == nullptr || HasLineBreak(section)) return false;
  if (value != nullptr && HasLineBreak(value)) return false;
  // A null key removes the whole section, so only the section and value need checking.
  if (key == nullptr) return true;
  const std::string_view k = key;
  // Each refused form is one the header lists as not reading back as written. Blanks at either end
  // are judged by qxpr::IsIniBlank.
  return !k.empty() && !HasLineBreak(k) && k.find('=') == std::string_view::npos &&
         k.front() != '[' && k.front() != ';' && k.front() != '\x1a' &&
         !qxpr::IsIniBlank(k.front()) && !qxpr::IsIniBlank(k.back());
}

// Copies `def` into the caller's buffer, cut to fit; returns the characters placed.
std::size_t CopyDefault(const char* def, char* buf, std::size_t size) {
  QX_StrCopy(buf, size, def != nullptr ? def : "");
  // The length after the copy, so a default cut to the buffer is counted as placed.
  return std::strlen(buf);
}

}  // namespace

std::size_t QX_InifileGetString(const char* section, const char* key, const char* def, char* buf,
                                std::size_t size, const char* file) {
  QX_TRACE_FRAME("qxpr/inifile");
  if (buf == nullptr || size == 0) return 0;
  QX_BUFFER out;
  // A fixed buffer keeps the backend within the caller's `size` bytes.
  if (QX_BufferWrap(&out, buf, size, 0, QX_BUFFER_FIXED | QX_BUFFER_NOWIPE) != QX_OK) return 0;
  if (section == nullptr || key == nullptr) {
    const QX_RESULT rc = section == nullptr ? Backend().get_sections(file, &out)
                                            : Backend().get_keys(file, section, &out);
    // The list ends in two NULs; for sections A and B the bytes are A\0B\0\0, end is 5, and 4 is
    // returned.
    if (rc == QX_OK) return out.end - 1;   // the names without the closing NUL
    // The size < 2 guard avoids wrapping below zero; size 1 gives 0.
    if (rc == QX_ERANGE) return size < 2 ? 0 : size - 2;
    // On any other failure an empty list is left: two NULs where there is room.
    buf[0] = '\0';
    if (size > 1) buf[1] = '\0';
    return 0;
  }
  const QX_RESULT rc = Backend().get_value(file, section, key, &out);
  // A cut value still ends in its NUL. A 4-byte buffer and the value "hello" hold "hel\0", so end
  // is 4 and 3 is returned.
  if (rc == QX_OK || rc == QX_ERANGE) return out.end - 1;
  return CopyDefault(def, buf, size);
}

std::int32_t QX_InifileGetInt(const char* section, const char* key, std::int32_t def,
                              const char* file) {
  QX_TRACE_FRAME("qxpr/inifile");
  if (section == nullptr || key == nullptr) return def;
  char text[kIntBuf];
  QX_BUFFER out;
  // A value of 20 characters or more cannot fit with its NUL, so the read fails and the default is
  // returned.
  if (QX_BufferWrap(&out, text, sizeof text, 0, QX_BUFFER_FIXED | QX_BUFFER_NOWIPE) != QX_OK ||
      Backend().get_value(file, section, key, &out) != QX_OK) {
    return def;
  }
  std::int32_t value = 0;
  // Parses exactly the characters read, in base 10; any parse failure gives the default.
  return QX_StrToI32(text, out.end - 1, 10, &value) == QX_OK ? value : def;
}

int QX_InifileWriteString(const char* section, const char* key, const char* value,
                          const char* file) {
  QX_TRACE_FRAME("qxpr/inifile");
  // Refused before the backend is called, so nothing changes.
  if (!Writable(section, key, value)) return 0;
  return Backend().write(file, section, key, value) == QX_OK ? 1 : 0;
}

int QX_InifileWriteInt(const char* section, const char* key, std::int32_t value, const char* file) {
  QX_TRACE_FRAME("qxpr/inifile");
  char text[kIntBuf];
  // Every int32 fits: "-2147483648" is 11 characters plus the NUL.
  if (QX_StrFromI64(text, sizeof text, value, 10) != QX_OK) return 0;
  // The decimal text passes the same checks as any written value.
  return QX_InifileWriteString(section, key, text, file);
}

int QX_InifileRemoveKey(const char* section, const char* key, const char* file) {
  QX_TRACE_FRAME("qxpr/inifile");
  if (key == nullptr) return 0;  // removing "no key" must not remove the whole section
  return QX_InifileWriteString(section, key, nullptr, file);
}

QX_RESULT QX_InifileConfigureCodecV1(const char* path, std::uint32_t flags,
                                     const QX_INIFILE_CODEC* codec) {
  QX_TRACE_FRAME("qxpr/inifile");
  // Checking the path and flags is left to the backend.
  return Backend().configure_codec(path, flags, codec);
}
