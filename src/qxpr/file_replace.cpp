/*
 * Replaces a file's contents through a temporary file made beside it. The bytes are written,
 * optionally synced, and the file is closed, then renamed over the target with replace. A failure
 * at any step deletes the temporary. With QX_REPLACE_SYNC the folder is synced last.
 */
#include "qxpr/file_replace.h"

#include <climits>
#include <cstring>
#include <string>

#include "qxpr/file.h"
#include "qxpr/file_path.h"
#include "qxpr/temp_file.h"

QX_RESULT QX_FileReplace(const char* path, std::span<const std::uint8_t> bytes,
                         std::uint32_t how) {
  if (path == nullptr || *path == '\0') return QX_EINVAL;
  const std::string_view whole(path);
  if (whole.back() == '/') return QX_EINVAL;
  const std::size_t slash = whole.find_last_of('/');
  // For "dir/stats" the prefix is ".stats.", which QX_FileTemp extends into the temporary's name.
  const std::string prefix =
      "." + std::string(slash == std::string_view::npos ? whole : whole.substr(slash + 1)) + ".";

  qxpr::File tmp;
  char tmp_name[PATH_MAX];
  QX_RESULT rc = QX_FileTemp(tmp.get(), path, QX_TEMP_NEIGHBOUR, prefix.c_str(), 5,
                             ".tmp", nullptr, tmp_name, sizeof tmp_name);
  if (rc != QX_OK) return rc;
  std::int64_t done = 0;
  rc = QX_FileWrite(tmp.get(), bytes.data(), static_cast<std::int64_t>(bytes.size()), &done);
  if (rc == QX_OK && done != static_cast<std::int64_t>(bytes.size())) rc = QX_EIO;
  if (rc == QX_OK && (how & QX_REPLACE_SYNC) != 0) rc = QX_FileSync(tmp.get());
  const QX_RESULT closed = tmp.Close();
  // The close runs on every path so the handle is released before the rename or delete. Its
  // failure counts only when nothing failed earlier.
  if (rc == QX_OK) rc = closed;
  if (rc == QX_OK) rc = QX_PathRename(tmp_name, path, true);
  if (rc != QX_OK) {
    QX_PathDelete(tmp_name, true);
    return rc;
  }
  // Synced, the rename must outlive a power cut too, or the old contents come back.
  return (how & QX_REPLACE_SYNC) != 0 ? QX_DirSyncOf(path) : QX_OK;
}
