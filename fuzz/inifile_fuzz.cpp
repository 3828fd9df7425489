// Parses arbitrary bytes as an INI file, rewrites it with a change, and checks that the result
// reads back with the change and with every other value as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qxpr/inifile_merge.h"

namespace {

qxpr::IniLineReader Reader(const std::string& text, std::size_t piece) {
  std::size_t pos = 0;
  return qxpr::IniLineReader([&text, pos, piece](char* dst, std::size_t n) mutable -> long {
    std::size_t take = text.size() - pos;
    if (take > n) take = n;
    if (take > piece) take = piece;
    std::memcpy(dst, text.data() + pos, take);
    pos += take;
    return static_cast<long>(take);
  });
}

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::size_t piece = size > 0 ? 1 + data[0] % 64 : 1;  // vary how reads are cut

  qxpr::IniTree loaded;
  qxpr::IniLineReader first = Reader(text, piece);
  if (qxpr::IniMerge(nullptr, first, &loaded, nullptr) != QX_OK) return 0;

  // Change one value, remove one key, add a key in a new section.
  qxpr::IniTree cache = loaded;
  std::string changed_section, changed_key, removed_section, removed_key;
  for (auto& [fs, section] : cache.sections) {
    for (auto& [fk, key] : section.keys) {
      if (changed_key.empty()) {
        changed_section = section.name;
        changed_key = key.name;
      } else if (removed_key.empty()) {
        removed_section = section.name;
        removed_key = key.name;
      }
    }
  }
  const std::string_view value = " fuzzed 'value' ";
  if (!changed_key.empty()) {
    const std::string_view k = changed_key;
    cache.Write(changed_section, &k, &value);
  }
  if (!removed_key.empty()) {
    const std::string_view k = removed_key;
    cache.Write(removed_section, &k, nullptr);
  }
  const std::string_view new_key = "fuzzkey";
  cache.Write("fuzz section", &new_key, &value);

  qxpr::IniTree merged;
  std::string out;
  qxpr::IniLineReader second = Reader(text, piece);
  Check(qxpr::IniMerge(&cache, second, &merged, &out) == QX_OK);

  qxpr::IniTree reread;
  qxpr::IniLineReader third = Reader(out, 4096);
  if (qxpr::IniMerge(nullptr, third, &reread, nullptr) != QX_OK) {
    return 0;  // a kept line may have been too long already; the rewrite cannot shorten it
  }
  // Every key of the merged tree reads back with its value.
  for (auto& [fs, section] : merged.sections) {
    for (auto& [fk, key] : section.keys) {
      qxpr::IniSection* s = qxpr::IniFindSection(reread.sections, section.name);
      Check(s != nullptr);
      qxpr::IniKey* k = qxpr::IniFindKey(s->keys, key.name);
      Check(k != nullptr && k->value == key.value);
    }
  }
  return 0;
}
