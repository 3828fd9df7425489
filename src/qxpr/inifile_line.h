// The syntax of one INI line, and the reader that cuts a file into lines.
//
// Everything is byte-oriented: bytes 0x80-0xFF are ordinary characters. A line is a section
// header, a key line, a comment (empty, or first character ';'), or an invalid line (kept as
// it stands when the file is rewritten).
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "qxpr/result.h"

namespace qxpr {

enum class IniLineKind { kComment, kSection, kKey, kInvalid };

// One classified line. Every view points into the text the line was parsed from. The parts
// of a key line, concatenated, give the line back: indent + key + separator + value + trailing
// (with the quotes of a quoted value inside `value` unless quote stripping removed them; then
// `quote` names the character that was removed). A header is before + name + after.
struct IniLine {
  IniLineKind kind = IniLineKind::kInvalid;
  std::string_view indent;     // skipped blanks before the key; for a header, blanks and '['
  std::string_view name;       // key or section name
  std::string_view separator;  // blanks, '=', blanks
  std::string_view value;      // the value, without quotes when they were stripped
  std::string_view trailing;   // blanks after the value; for a header, ']' and what follows
  char quote = 0;              // the quote character stripped from the value, or 0
};

// Classifies `line` (without its terminator). With `strip_quotes` a value whose first and last
// characters are the same quote (" or ') and that is at least two long loses them.
IniLine ParseIniLine(std::string_view line, bool strip_quotes);

// True for the characters the reader skips at the start of a line and trims around names
// and values.
constexpr bool IsIniBlank(char c) { return c == ' ' || c == '\t'; }

// Reads a file in pieces into a window that starts at 4 096 bytes and grows in steps of 4 096
// up to 20 480; a line (with its terminator) that does not fit fails the read with QX_EILSEQ.
// Lines end at CR LF, LF or CR; a NUL at the start of a line ends the input.
class IniLineReader {
 public:
  static constexpr std::size_t kPiece = 4096;
  static constexpr std::size_t kMaxWindow = 20480;

  // Reads at most `n` bytes into `dst`; returns the count (0 at the end) or a negative
  // result code on failure.
  using Source = std::function<long(char* dst, std::size_t n)>;

  explicit IniLineReader(Source source);

  // Gives the next line in `line` (without terminator, valid until the next call) and its
  // terminator in `terminator` ("" for a last line without one). Returns QX_OK, QX_FINISHED at
  // the end of the input, QX_EILSEQ for an over-long line, or the source's failure.
  QX_RESULT Next(std::string_view* line, std::string_view* terminator);

 private:
  QX_RESULT Fill();

  Source source_;
  std::vector<char> window_;
  std::size_t begin_ = 0;  // first unread byte
  std::size_t end_ = 0;    // one past the last byte read
  bool eof_ = false;
  bool done_ = false;
};

}  // namespace qxpr
