/*
 * Reads the file once through IniLineReader and feeds each line to a Merger, which tracks the
 * current section in both the cache tree and the new tree and copies, drops or replaces the line.
 * A header, and the end of input, first flush the cached keys the section still owes; Finish then
 * adds cached sections the file lacked. Without output text the cache is never consulted, so the
 * pass is a plain load.
 */
#include "qxpr/inifile_merge.h"

#include <unordered_set>

namespace qxpr {

// Example: " x" and "'x'" need quotes because a reread would trim the blank or strip the pair;
// "x'" and a lone "'" do not.
bool IniValueNeedsQuotes(std::string_view v) {
  if (v.empty()) return false;
  if (IsIniBlank(v.front()) || IsIniBlank(v.back())) return true;
  return v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front();
}

namespace {

class Merger {
 public:
  Merger(const IniTree* cache, IniTree* out, std::string* text)
      : cache_(cache), out_(out), text_(text) {
    // Keys before the first header go to the unnamed section, which is created in the new tree at
    // once.
    EnterSection("");
  }

  void Line(std::string_view raw, std::string_view terminator) {
    // Every emitted line ends with the first terminator the file uses, so mixed terminators come
    // out uniform; a file without any keeps the CR LF default.
    if (!have_terminator_ && !terminator.empty()) {
      terminator_ = std::string(terminator);
      have_terminator_ = true;
    }
    const IniLine line = ParseIniLine(raw, true);
    switch (line.kind) {
      case IniLineKind::kComment:
      case IniLineKind::kInvalid: Emit(raw); break;
      case IniLineKind::kSection: Header(raw, line); break;
      case IniLineKind::kKey: Key(raw, line); break;
    }
  }

  // Named sections that are changed, not removed and absent from the file are added after it; one
  // with nothing pending gets only an empty entry in the new tree and no header.
  void Finish() {
    AppendPending();
    if (cache_ == nullptr || text_ == nullptr) return;
    for (const auto& [folded, section] : cache_->sections) {
      if (folded.empty() || !section.changed || section.removed) continue;
      if (out_->sections.count(folded) != 0) continue;
      EnterSection(section.name);
      if (!HasPending(section)) continue;  // nothing left to say about it
      Emit(header_before_ + section.name + header_after_);
      AppendPending();
    }
  }

 private:
  void EnterSection(std::string_view name) {
    cache_section_ = cache_ != nullptr ? IniFindSection(cache_->sections, name) : nullptr;
    new_section_ = &IniSectionOf(out_->sections, name);
  }

  void Header(std::string_view raw, const IniLine& line) {
    // Flushing first puts a section's new keys after its last line and before the next header,
    // even a header about to be dropped.
    AppendPending();
    header_before_ = std::string(line.indent);
    header_after_ = std::string(line.trailing);
    const IniSection* cached = cache_ != nullptr ? IniFindSection(cache_->sections, line.name) : nullptr;
    const bool repeated = IniFindSection(out_->sections, line.name) != nullptr;
    if (repeated || (cached != nullptr && cached->removed && text_ != nullptr)) {
      // Dropped with every key line under it; the pending keys of a removed section are none.
      cache_section_ = nullptr;
      new_section_ = nullptr;
      return;
    }
    EnterSection(line.name);
    Emit(raw);
  }

  void Key(std::string_view raw, const IniLine& line) {
    // Layout is taken before the checks, so a line that is then dropped or skipped as a repeat
    // still sets what the next written line copies.
    RememberLayout(line);
    if (new_section_ == nullptr) return;                                      // dropped section
    if (IniFindKey(new_section_->keys, line.name) != nullptr) return;         // a repeat
    const IniKey* cached = cache_section_ != nullptr && text_ != nullptr
                               ? IniFindKey(cache_section_->keys, line.name)
                               : nullptr;
    if (cached != nullptr && cached->removed) {
      written_.insert(cached);
      return;
    }
    if (cached != nullptr && cached->changed) {
      written_.insert(cached);
      WriteKey(*cached);
      return;
    }
    IniKey& key = IniKeyOf(new_section_->keys, line.name);
    key.value = std::string(line.value);
    Emit(raw);
  }

  void RememberLayout(const IniLine& line) {
    indent_ = std::string(line.indent);
    separator_ = std::string(line.separator);
    trailing_ = std::string(line.trailing);
    // Example: after k='q' a value that needs quotes is wrapped in single quotes; after an
    // unquoted line it gets double quotes.
    quote_ = line.quote != 0 ? line.quote : '"';
  }

  // Adds a changed key to the new tree and writes its line with the layout last seen.
  void WriteKey(const IniKey& key) {
    IniKey& fresh = IniKeyOf(new_section_->keys, key.name);
    fresh.name = key.name;
    fresh.value = key.value;
    if (text_ == nullptr) return;
    // Example: the line <tab>Key =  old with three trailing blanks, changed to new, becomes
    // <tab>Key =  new with the same three blanks.
    std::string line = indent_ + key.name + separator_;
    if (IniValueNeedsQuotes(key.value)) {
      line += quote_ + key.value + quote_;
    } else {
      line += key.value;
    }
    Emit(line + trailing_);
  }

  bool IsPending(const IniKey& key) const {
    // The written_ set is what keeps a key already written in place by Key from being appended a
    // second time by AppendPending.
    return key.changed && !key.removed && written_.count(&key) == 0;
  }

  bool HasPending(const IniSection& section) const {
    for (const auto& [folded, key] : section.keys) {
      if (IsPending(key)) return true;
    }
    return false;
  }

  // Writes the keys of the current cache section that the file did not have.
  void AppendPending() {
    if (cache_section_ == nullptr || new_section_ == nullptr || text_ == nullptr) return;
    for (const auto& [folded, key] : cache_section_->keys) {
      if (!IsPending(key)) continue;
      written_.insert(&key);
      WriteKey(key);
    }
  }

  void Emit(std::string_view line) {
    if (text_ == nullptr) return;
    text_->append(line);
    text_->append(terminator_);
  }

  const IniTree* cache_;
  IniTree* out_;
  std::string* text_;
  const IniSection* cache_section_ = nullptr;
  IniSection* new_section_ = nullptr;  // null inside a dropped section
  std::unordered_set<const IniKey*> written_;
  std::string terminator_ = "\r\n";
  bool have_terminator_ = false;
  // The layout of the last key line read, and of the last header; what new lines copy.
  std::string indent_ = "  ", separator_ = "=", trailing_;
  char quote_ = '"';
  std::string header_before_ = "[", header_after_ = "]";
};

}  // namespace

QX_RESULT IniMerge(const IniTree* cache, IniLineReader& reader, IniTree* out, std::string* text) {
  Merger merger(cache, out, text);
  std::string_view line, terminator;
  QX_RESULT rc;
  while ((rc = reader.Next(&line, &terminator)) == QX_OK) merger.Line(line, terminator);
  // A reader failure skips Finish, leaving the tree and text only partly built.
  if (rc != QX_FINISHED) return rc;
  merger.Finish();
  return QX_OK;
}

}  // namespace qxpr
