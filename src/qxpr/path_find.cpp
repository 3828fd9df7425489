#include "qxpr/path_find.h"

#include <cstring>
#include <vector>

#include "qxpr/dir_list.h"
#include "qxpr/file_path.h"
#include "qxpr/text.h"
#include "qxpr/trace.h"

namespace {

constexpr const char* kCategory = "qxpr/file";

// The components of `rel`, without empty and "." ones.
std::vector<std::string_view> Components(std::string_view rel) {
  std::vector<std::string_view> parts;
  while (!rel.empty()) {
    std::size_t end = 0;
    while (end < rel.size() && !qxpr::IsPathSeparator(rel[end])) ++end;
    const std::string_view part = rel.substr(0, end);
    if (!part.empty() && part != ".") parts.push_back(part);
    rel.remove_prefix(end < rel.size() ? end + 1 : end);
  }
  return parts;
}

// `dir` + '/' + `name` ('\' in `dir` turned into '/'); `dir` "" gives `name` alone.
std::string Join(std::string_view dir, std::string_view name) {
  std::string out(dir);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  if (!out.empty() && out.back() != '/') out += '/';
  out.append(name);
  return out;
}

// The entry of folder `dir` whose name equals `name` ignoring ASCII case, into `*found`.
// QX_OK with one, QX_ENOENT with none, QX_ENOTUNIQ (traced) with two or more; or the failure
// of the listing.
QX_RESULT MatchIgnoringCase(const std::string& dir, std::string_view name, std::string* found) {
  qxpr::DirList list;
  QX_RESULT rc = list.Open(dir.empty() ? "." : dir.c_str());
  if (rc != QX_OK) return rc;
  found->clear();
  QX_FILE_STATUS entry{};
  while ((rc = list.Next(0, &entry)) == QX_OK) {
    const std::string_view entry_name(entry.name.data());
    if (qxpr::CaseCompare(entry_name, name) != 0) continue;
    if (!found->empty()) {
      QX_TRACE_TEXT(QX_TRACE_FAILURE, kCategory,
                    "two names for '%.*s' in '%s' differ only in case: '%s' and '%s'",
                    static_cast<int>(name.size()), name.data(), dir.empty() ? "." : dir.c_str(),
                    found->c_str(), entry.name.data());
      return QX_ENOTUNIQ;
    }
    *found = entry_name;
  }
  if (rc != QX_FINISHED) return rc;
  return found->empty() ? QX_ENOENT : QX_OK;
}

}  // namespace

namespace qxpr {

std::string FindPath(std::string_view base, std::string_view rel, QX_RESULT* rc) {
  QX_RESULT result = QX_OK;
  std::string path(base);
  const std::vector<std::string_view> parts = Components(rel);
  for (std::string_view part : parts) {
    if (part == "..") {
      result = QX_EINVAL;
      break;
    }
  }
  if (result == QX_OK) {
    // The exact spelling of the whole: one status check when every name is written as it is
    // on disk, which is how the system makes them.
    std::string exact = path;
    for (std::string_view part : parts) exact = Join(exact, part);
    if (QX_PathExists(exact.c_str())) {
      path = std::move(exact);
    } else if (parts.empty()) {
      result = QX_ENOENT;  // the base itself is missing
    } else {
      for (std::size_t i = 0; i < parts.size(); ++i) {
        std::string next = Join(path, parts[i]);
        if (!QX_PathExists(next.c_str())) {
          std::string found;
          result = MatchIgnoringCase(path, parts[i], &found);
          if (result == QX_OK) next = Join(path, found);
        }
        if (result == QX_ENOENT) {
          for (std::size_t j = i; j < parts.size(); ++j) path = Join(path, parts[j]);
          break;
        }
        if (result != QX_OK) break;
        path = std::move(next);
      }
    }
  }
  if (result != QX_OK && result != QX_ENOENT) path.clear();
  if (rc != nullptr) *rc = result;
  return path;
}

std::string CanonicalCompanyCode(std::string_view code) {
  std::string out(code);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool IsCompanyCode(std::string_view code) {
  if (code.size() != 8) return false;
  for (char c : code) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) return false;
  }
  return true;
}

}  // namespace qxpr

QX_RESULT QX_PathFind(const char* base, const char* rel, char* out, std::size_t size) {
  if (out == nullptr || size == 0) return QX_EINVAL;
  out[0] = '\0';
  if (base == nullptr || rel == nullptr) return QX_EINVAL;
  QX_RESULT rc = QX_OK;
  const std::string path = qxpr::FindPath(base, rel, &rc);
  if (path.size() >= size) return QX_ENAMETOOLONG;
  std::memcpy(out, path.c_str(), path.size() + 1);
  return rc;
}
