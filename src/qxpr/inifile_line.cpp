#include "qxpr/inifile_line.h"

#include <cstring>

namespace qxpr {

namespace {

// 0x1A (the old end-of-file mark) is skipped at the start of a line like a blank.
bool IsLeadingSkip(char c) { return IsIniBlank(c) || c == '\x1a'; }

std::size_t SkipBlanks(std::string_view s, std::size_t pos) {
  while (pos < s.size() && IsIniBlank(s[pos])) ++pos;
  return pos;
}

// One past the last non-blank character of s[from, to).
std::size_t TrimEnd(std::string_view s, std::size_t from, std::size_t to) {
  while (to > from && IsIniBlank(s[to - 1])) --to;
  return to;
}

IniLine ParseHeader(std::string_view line, std::size_t open) {
  IniLine out;
  const std::size_t close = line.rfind(']');
  if (close == std::string_view::npos || close <= open + 1) return out;  // "[abc" or "[]"
  out.kind = IniLineKind::kSection;
  out.indent = line.substr(0, open + 1);
  out.name = line.substr(open + 1, close - open - 1);
  out.trailing = line.substr(close);
  return out;
}

IniLine ParseKey(std::string_view line, std::size_t first, std::size_t eq, bool strip_quotes) {
  IniLine out;
  out.kind = IniLineKind::kKey;
  const std::size_t key_end = TrimEnd(line, first, eq);
  const std::size_t value_begin = SkipBlanks(line, eq + 1);
  const std::size_t value_end = TrimEnd(line, value_begin, line.size());
  out.indent = line.substr(0, first);
  out.name = line.substr(first, key_end - first);
  out.separator = line.substr(key_end, value_begin - key_end);
  out.value = line.substr(value_begin, value_end - value_begin);
  out.trailing = line.substr(value_end);
  const std::string_view v = out.value;
  if (strip_quotes && v.size() >= 2 && (v.front() == '"' || v.front() == '\'') &&
      v.back() == v.front()) {
    out.quote = v.front();
    out.value = v.substr(1, v.size() - 2);
  }
  return out;
}

}  // namespace

IniLine ParseIniLine(std::string_view line, bool strip_quotes) {
  // A NUL inside a line ends what the line says; the bytes after it stay for a rewrite only.
  const std::size_t nul = line.find('\0');
  if (nul != std::string_view::npos) line = line.substr(0, nul);
  std::size_t first = 0;
  while (first < line.size() && IsLeadingSkip(line[first])) ++first;
  if (first == line.size() || line[first] == ';') {
    IniLine out;
    out.kind = IniLineKind::kComment;
    return out;
  }
  if (line[first] == '[') return ParseHeader(line, first);
  const std::size_t eq = line.find('=', first);
  if (eq == std::string_view::npos) return IniLine{};
  return ParseKey(line, first, eq, strip_quotes);
}

IniLineReader::IniLineReader(Source source) : source_(std::move(source)), window_(kPiece) {}

QX_RESULT IniLineReader::Fill() {
  if (begin_ > 0) {  // keep the unread bytes at the front of the window
    std::memmove(window_.data(), window_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == window_.size()) {
    if (window_.size() >= kMaxWindow) return QX_EILSEQ;
    window_.resize(window_.size() + kPiece);
  }
  const std::size_t room = window_.size() - end_;
  const long got = source_(window_.data() + end_, room < kPiece ? room : kPiece);
  if (got < 0) return static_cast<QX_RESULT>(-got);
  if (got == 0) eof_ = true;
  end_ += static_cast<std::size_t>(got);
  return QX_OK;
}

QX_RESULT IniLineReader::Next(std::string_view* line, std::string_view* terminator) {
  if (done_) return QX_FINISHED;
  for (;;) {
    const char* base = window_.data() + begin_;
    const std::size_t avail = end_ - begin_;
    if (avail > 0 && base[0] == '\0') {
      done_ = true;
      return QX_FINISHED;
    }
    std::size_t i = 0;
    while (i < avail && base[i] != '\n' && base[i] != '\r') ++i;
    // A CR at the end of what is buffered may be the first half of CR LF: read on first,
    // unless the window cannot take more (then the CR ends the line by itself).
    const bool cr_at_edge = i + 1 == avail && base[i] == '\r' && !eof_;
    const bool found = i < avail && !(cr_at_edge && (begin_ > 0 || window_.size() < kMaxWindow));
    if (found) {
      const std::size_t term = (base[i] == '\r' && i + 1 < avail && base[i + 1] == '\n') ? 2 : 1;
      *line = std::string_view(base, i);
      *terminator = std::string_view(base + i, term);
      begin_ += i + term;
      return QX_OK;
    }
    if (eof_) {
      if (avail == 0) {
        done_ = true;
        return QX_FINISHED;
      }
      *line = std::string_view(base, avail);
      *terminator = std::string_view();
      begin_ = end_;
      return QX_OK;
    }
    const QX_RESULT rc = Fill();
    if (rc != QX_OK) {
      done_ = true;
      return rc;
    }
  }
}

}  // namespace qxpr
