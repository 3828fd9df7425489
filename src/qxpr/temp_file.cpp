/*
 * Creates a new file under a randomly drawn name. It checks the arguments and builds prefix, a run
 * of 'X' and suffix as the last component. It joins that to the directory, which for
 * QX_TEMP_NEIGHBOUR is the directory part of `where`. It then refills the 'X' run in place and
 * tries an exclusive create until a result other than QX_EEXIST or the try limit.
 */
#include "qxpr/temp_file.h"

#include <array>
#include <cstring>
#include <span>
#include <string_view>

#include "qxpr/file_path.h"
#include "qxpr/random_chars.h"

namespace {

constexpr int kDefaultCount = 5;
constexpr int kMaxTries = 238'328;

}  // namespace

QX_RESULT QX_FileTemp(QX_FILE* file, const char* where, std::uint32_t how, const char* prefix,
                      int count, const char* suffix, const QX_FILE_OPTIONS* options, char* name,
                      std::size_t name_size) {
  if (file == nullptr || where == nullptr || prefix == nullptr || suffix == nullptr || count < 0 ||
      (how != QX_TEMP_IN_DIRECTORY && how != QX_TEMP_NEIGHBOUR) ||
      (name == nullptr && name_size != 0)) {
    return QX_EINVAL;
  }
  const std::size_t random = count == 0 ? kDefaultCount : static_cast<std::size_t>(count);
  const std::string_view head(prefix);
  const std::string_view tail(suffix);

  // The last component with a place for the random characters, then the whole path; the
  // random part is found from the end, which joining leaves as it is.
  std::array<char, PATH_MAX> leaf;
  // The check keeps the leaf below PATH_MAX; e.g. prefix "ini", 5 drawn characters and ".tmp" need
  // 12 bytes.
  if (head.size() + random + tail.size() >= leaf.size()) return QX_ENAMETOOLONG;
  head.copy(leaf.data(), head.size());
  std::memset(leaf.data() + head.size(), 'X', random);
  tail.copy(leaf.data() + head.size() + random, tail.size());
  const std::string_view leaf_text(leaf.data(), head.size() + random + tail.size());

  const std::string_view dir =
      how == QX_TEMP_NEIGHBOUR ? qxpr::SplitPath(where).dir : std::string_view(where);
  std::array<char, PATH_MAX> path;
  std::size_t length = 0;
  if (const QX_RESULT rc = qxpr::JoinPath(dir, leaf_text, path, &length); rc != QX_OK) return rc;
  if (name != nullptr && length >= name_size) return QX_ENAMETOOLONG;
  // E.g. path "/d/iniXXXXX.tmp" has length 15, so the drawn run starts at 15 - 4 - 5 = 6.
  const std::span<char> drawn(path.data() + length - tail.size() - random, random);

  // Starting at QX_EEXIST enters the loop; a RandomChars or open failure of any other kind ends it
  // at once.
  QX_RESULT rc = QX_EEXIST;
  for (int tries = 0; tries < kMaxTries && rc == QX_EEXIST; ++tries) {
    rc = qxpr::RandomChars(drawn);
    if (rc == QX_OK) {
      rc = QX_FileOpen(file, path.data(), QX_FILE_READWRITE | QX_FILE_CREATE_NEW, options);
    }
  }
  if (rc == QX_OK && name != nullptr) std::memcpy(name, path.data(), length + 1);
  return rc;
}
