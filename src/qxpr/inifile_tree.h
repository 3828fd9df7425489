// The parsed content of one INI file: sections by folded name, each with its keys by folded
// name, both ordered by the bytes of the folded name.
//
// Names compare without regard to ASCII letter case (A-Z equal a-z, nothing else is folded);
// each record also keeps the name as it was spelled when stored, which is what a rewrite writes.
// A tree is not synchronised: the INI cache guards it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace qxpr {

struct IniKey {
  std::string name;   // as spelled
  std::string value;
  std::uint8_t reads = 0;  // successful reads, saturating at kMaxReads
  bool changed = false;    // holds a value not yet written to the file
  bool removed = false;    // removed, not yet written
  static constexpr std::uint8_t kMaxReads = 10;
};

using IniKeyMap = std::map<std::string, IniKey, std::less<>>;

struct IniSection {
  std::string name;  // as spelled; "" for the part before the first header
  bool removed = false;
  bool changed = false;  // some key (or the section itself) holds unwritten changes
  IniKeyMap keys;
};

using IniSectionMap = std::map<std::string, IniSection, std::less<>>;

// Folds ASCII letters of `name` to lower case into `out` (replacing its content).
void IniFold(std::string_view name, std::string* out);

// Looks up `name` folded; null when absent. Small names are folded on the stack.
IniSection* IniFindSection(IniSectionMap& sections, std::string_view name);
IniKey* IniFindKey(IniKeyMap& keys, std::string_view name);
const IniSection* IniFindSection(const IniSectionMap& sections, std::string_view name);
const IniKey* IniFindKey(const IniKeyMap& keys, std::string_view name);

// Finds or inserts the record of `name` (keeping the spelling of the first insert).
IniSection& IniSectionOf(IniSectionMap& sections, std::string_view name);
IniKey& IniKeyOf(IniKeyMap& keys, std::string_view name);

struct IniTree {
  IniSectionMap sections;
  bool modified = false;  // some section holds changes not yet written

  // Records a write of `value` to `key` in `section` (null value: remove the key; null key:
  // remove the section with all its keys). Returns true when the tree changed; writing the
  // value a key already has, or removing a key that is not there, changes nothing.
  bool Write(std::string_view section, const std::string_view* key, const std::string_view* value);
};

}  // namespace qxpr
