/*
 * Case-insensitive look-up and insertion for INI sections and keys, and the rule for recording
 * writes in the tree. Every look-up folds the requested name with FoldCase and searches the map by
 * that folded string. Insertion reuses an existing record, so the first spelling stays; only a new
 * name creates a record, stored under its folded form with the given spelling. Write uses these
 * helpers and raises the changed flags on key, section and tree only when the stored state really
 * differs.
 */
#include "qxpr/inifile_tree.h"

#include <array>

#include "qxpr/text.h"

namespace qxpr {

namespace {

// Names up to this size are folded in a stack buffer for look-ups.
constexpr std::size_t kSmallName = 24;

// Returns a pointer to the mapped record that is const when the map is, so one template serves
// both overloads of each finder. Names of at most kSmallName bytes are folded into the stack array
// with no allocation; longer names go through IniFold into a string. The view must not outlive
// small or big, and it doesn't, because find runs before the function returns.
template <typename Map>
auto FindFolded(Map& map, std::string_view name) -> decltype(&map.begin()->second) {
  std::array<char, kSmallName> small;
  std::string big;
  std::string_view folded;
  if (name.size() <= small.size()) {
    for (std::size_t i = 0; i < name.size(); ++i) {
      small[i] = static_cast<char>(FoldCase(static_cast<unsigned char>(name[i])));
    }
    // Only the first name.size() bytes of small are filled, so the view is cut to that length;
    // "Main" gives a 4-byte view of "main".
    folded = std::string_view(small.data(), name.size());
  } else {
    IniFold(name, &big);
    folded = big;
  }
  const auto it = map.find(folded);
  return it == map.end() ? nullptr : &it->second;
}

template <typename Map>
typename Map::mapped_type& InsertFolded(Map& map, std::string_view name) {
  // Looking up first keeps an existing record and its spelling: inserting "PATH" after "Path"
  // returns the "Path" record unchanged.
  if (auto* found = FindFolded(map, name)) return *found;
  std::string folded;
  IniFold(name, &folded);
  auto& record = map[folded];
  record.name = std::string(name);
  return record;
}

}  // namespace

void IniFold(std::string_view name, std::string* out) {
  // Resizing first keeps every index in range and replaces whatever out held before.
  out->resize(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    (*out)[i] = static_cast<char>(FoldCase(static_cast<unsigned char>(name[i])));
  }
}

IniSection* IniFindSection(IniSectionMap& sections, std::string_view name) {
  return FindFolded(sections, name);
}

IniKey* IniFindKey(IniKeyMap& keys, std::string_view name) { return FindFolded(keys, name); }

const IniSection* IniFindSection(const IniSectionMap& sections, std::string_view name) {
  return FindFolded(sections, name);
}

const IniKey* IniFindKey(const IniKeyMap& keys, std::string_view name) {
  return FindFolded(keys, name);
}

IniSection& IniSectionOf(IniSectionMap& sections, std::string_view name) {
  return InsertFolded(sections, name);
}

IniKey& IniKeyOf(IniKeyMap& keys, std::string_view name) { return InsertFolded(keys, name); }

bool IniTree::Write(std::string_view section_name, const std::string_view* key_name,
                    const std::string_view* value) {
  // The section record is created before anything is decided, so it exists even when the write
  // changes nothing.
  IniSection& section = IniSectionOf(sections, section_name);
  bool changed = false;
  if (key_name == nullptr) {
    for (auto& [folded, key] : section.keys) {
      key.removed = true;
      key.changed = true;
    }
    // Removing counts as a change when the section was live or still holds keys; the keys stay in
    // the map, marked removed and changed.
    changed = !section.removed || !section.keys.empty();
    section.removed = true;
  } else {
    // Any key write revives a removed section, but this alone does not set changed.
    section.removed = false;
    IniKey* key = IniFindKey(section.keys, *key_name);
    if (value == nullptr) {
      if (key != nullptr && !key->removed) {
        key->removed = key->changed = changed = true;
      }
    } else if (key == nullptr || key->removed || key->value != *value) {
      // IniKeyOf is needed because key may be null here; for an existing key it returns that same
      // record.
      key = &IniKeyOf(section.keys, *key_name);
      key->value = std::string(*value);
      key->removed = false;
      key->changed = changed = true;
    }
  }
  // A change on a key marks its section and the whole tree.
  if (changed) {
    section.changed = true;
    modified = true;
  }
  return changed;
}

}  // namespace qxpr

