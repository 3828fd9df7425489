#include "qxpr/inifile_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "qxpr/buffer.h"
#include "qxpr/file.h"
#include "qxpr/file_path.h"
#include "qxpr/file_status.h"
#include "qxpr/inifile_merge.h"
#include "qxpr/temp_file.h"
#include "qxpr/trace.h"

namespace qxpr {

namespace {

constexpr const char* kCategory = "qxpr/inifile";
constexpr std::uint32_t kStatusFields =
    QX_STATUS_IDENTITY | QX_STATUS_SIZE | QX_STATUS_WRITE_TIME | QX_STATUS_CREATION_TIME;
// The most symbolic links followed from the path of a rewritten file to the file itself.
constexpr int kMaxLinks = 40;

IniStatus FromFileStatus(const QX_FILE_STATUS& st) {
  IniStatus s;
  s.device = st.volume;
  s.inode = st.index;
  s.size = st.size;
  s.written = st.write_time;
  s.created = st.creation_time;
  return s;
}

// Serialises rewrites of the files of one folder between processes and threads: the lock is
// an flock on the folder itself, held from reading the file to renaming its replacement, so a
// rewrite always merges with the file as the previous rewrite left it.
class FolderLock {
 public:
  explicit FolderLock(const char* path) {
    char dir[PATH_MAX];
    rc_ = QX_PathSplit(path, dir, sizeof dir, nullptr, 0);
    if (rc_ != QX_OK) return;
    fd_ = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
      rc_ = QX_TRACE_ERRNO("qxpr/file", "open", errno);
      return;
    }
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        rc_ = QX_TRACE_ERRNO("qxpr/file", "flock", errno);
        return;
      }
    }
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the descriptor releases the lock
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  QX_RESULT result() const { return rc_; }

 private:
  int fd_ = -1;
  QX_RESULT rc_ = QX_OK;
};

// The bytes a merge reads: the open file itself, or a decoded copy in memory.
class Input {
 public:
  // Opens `file`; the decoder is told the file's name as the caller gave it, `path`.
  QX_RESULT Open(const char* file, const char* path, const QX_INIFILE_CODEC* codec,
                 IniStatus* status) {
    const QX_RESULT rc = file_.Open(file, QX_FILE_READ | QX_FILE_OPEN_EXISTING);
    if (rc == QX_ENOENT) {
      *status = IniStatus{};  // a missing file reads as empty
      return QX_OK;
    }
    if (rc != QX_OK) return rc;
    QX_FILE_STATUS st{};
    if (const QX_RESULT s = QX_FileStatusOf(file_.get(), kStatusFields, &st); s != QX_OK) return s;
    *status = FromFileStatus(st);
    if (codec != nullptr && codec->decode != nullptr) return Decode(path, *codec, st.size);
    return QX_OK;
  }

  IniLineReader Reader() {
    return IniLineReader([this](char* dst, std::size_t n) -> long { return Read(dst, n); });
  }

 private:
  long Read(char* dst, std::size_t n) {
    if (decoding_) {
      QX_BUFFER* d = decoded_.get();
      const std::size_t take = std::min(n, d->end - d->start);
      std::memcpy(dst, d->data + d->start, take);
      QX_BufferConsume(d, take);
      return static_cast<long>(take);
    }
    if (!file_.is_open()) return 0;
    std::int64_t done = 0;
    const QX_RESULT rc = QX_FileRead(file_.get(), dst, static_cast<std::int64_t>(n), &done);
    return rc == QX_OK ? static_cast<long>(done) : -static_cast<long>(rc);
  }

  // The codec works on whole files: read it all (within the limit) and decode it.
  QX_RESULT Decode(const char* path, const QX_INIFILE_CODEC& codec, std::int64_t size) {
    if (size < 0 || static_cast<std::uint64_t>(size) > kIniMaxCodedFile) return QX_ERANGE;
    Buffer raw;
    QX_RESULT rc = QX_BufferReserve(raw.get(), 0, static_cast<std::size_t>(size) + 1);
    if (rc == QX_OK) rc = ReadAll(raw.get());
    if (rc != QX_OK) return rc;
    rc = codec.decode(&codec, decoded_.get(), raw.get(), path);
    decoding_ = rc == QX_OK;
    return rc;
  }

  // Reads the rest of the file into `raw`; a file that grew past the limit is refused.
  QX_RESULT ReadAll(QX_BUFFER* raw) {
    constexpr std::size_t kPiece = 4096;
    for (;;) {
      if (const QX_RESULT rc = QX_BufferReserve(raw, 0, kPiece); rc != QX_OK) return rc;
      std::int64_t done = 0;
      const QX_RESULT rc = QX_FileRead(file_.get(), raw->data + raw->end,
                                       static_cast<std::int64_t>(raw->size - raw->end), &done);
      if (rc != QX_OK) return rc;
      if (done == 0) return QX_OK;
      QX_BufferCommit(raw, static_cast<std::size_t>(done));
      if (raw->end - raw->start > kIniMaxCodedFile) return QX_ERANGE;
    }
  }

  File file_;
  Buffer decoded_;
  bool decoding_ = false;  // the merge reads decoded_ (consuming it), not the file
};

// The file a rewrite of `path` replaces, into `out`: `path` itself, or, when it is a symbolic
// link, the file its chain of links leads to (a relative link read from the link's folder), so
// that the rewrite changes that file and every link stays a link. A link to a file that does
// not exist leads to the name the file will have. QX_ELOOP beyond kMaxLinks links; the traced
// failure of lstat or readlink; the path's own failure (QX_EINVAL, QX_ENAMETOOLONG).
QX_RESULT RewriteTarget(const char* path, std::string* out) {
  const PlatformPath platform(path);
  if (platform.status() != QX_OK) return platform.status();
  std::string current = platform.c_str();
  for (int links = 0; links <= kMaxLinks; ++links) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0) {
      if (errno != ENOENT) return QX_TRACE_ERRNO(kCategory, "lstat", errno);
      break;  // a file to be made
    }
    if (!S_ISLNK(st.st_mode)) break;
    char target[PATH_MAX];
    const ssize_t n = ::readlink(current.c_str(), target, sizeof target);
    if (n < 0) return QX_TRACE_ERRNO(kCategory, "readlink", errno);
    if (n == 0 || static_cast<std::size_t>(n) >= sizeof target) return QX_ENAMETOOLONG;
    const std::string_view held(target, static_cast<std::size_t>(n));
    const std::size_t slash = current.rfind('/');
    if (held.front() == '/' || slash == std::string::npos) {
      current.assign(held);
    } else {
      current.replace(slash + 1, std::string::npos, held);
    }
    if (links == kMaxLinks) return QX_ELOOP;
  }
  *out = std::move(current);
  return QX_OK;
}

// Gives the new file `fd` the owner and mode of the file `path` it is to replace, before a byte
// is written to it; with no file at `path` yet it stays as made. The traced failure of stat,
// fchown (another owner needs the right to give it) or fchmod: a rewrite that cannot keep them
// does not happen.
QX_RESULT KeepModeAndOwner(int fd, const char* path) {
  struct stat old {};
  if (::stat(path, &old) != 0) {
    return errno == ENOENT ? QX_OK : QX_TRACE_ERRNO(kCategory, "stat", errno);
  }
  struct stat now {};
  if (::fstat(fd, &now) != 0) return QX_TRACE_ERRNO(kCategory, "fstat", errno);
  if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
      ::fchown(fd, old.st_uid, old.st_gid) != 0) {
    return QX_TRACE_ERRNO(kCategory, "fchown", errno);
  }
  // After the owner: a change of owner clears the set-user and set-group bits.
  if (::fchmod(fd, old.st_mode & 07777) != 0) return QX_TRACE_ERRNO(kCategory, "fchmod", errno);
  return QX_OK;
}

// Writes `text` (encoded when the codec has an encoder) to a new temporary file beside `path`
// with the owner and mode of `path`, makes it durable, renames it over `path` and syncs the
// folder. On any failure before the rename the temporary file is deleted; a failure of the
// folder's sync or of the close after it leaves the new file in place.
QX_RESULT Replace(const char* path, const QX_INIFILE_CODEC* codec, const std::string& text,
                  IniStatus* status) {
  Buffer encoded;
  const void* bytes = text.data();
  std::size_t length = text.size();
  if (codec != nullptr && codec->encode != nullptr) {
    QX_BUFFER plain;
    QX_BufferWrap(&plain, const_cast<char*>(text.data()), text.size(), text.size(),
                  QX_BUFFER_FIXED | QX_BUFFER_NOWIPE);
    if (const QX_RESULT rc = codec->encode(codec, encoded.get(), &plain); rc != QX_OK) return rc;
    bytes = encoded.get()->data + encoded.get()->start;
    length = encoded.get()->end - encoded.get()->start;
  }
  File tmp;
  char tmp_name[PATH_MAX];
  QX_RESULT rc = QX_FileTemp(tmp.get(), path, QX_TEMP_NEIGHBOUR, "ini", 6, ".tmp", nullptr,
                             tmp_name, sizeof tmp_name);
  if (rc != QX_OK) return rc;
  QX_FILE_STATUS st{};
  if ((rc = KeepModeAndOwner(tmp.get()->fd, path)) == QX_OK &&
      (rc = QX_FileWrite(tmp.get(), bytes, static_cast<std::int64_t>(length), nullptr)) == QX_OK &&
      (rc = QX_FileSync(tmp.get())) == QX_OK &&
      (rc = QX_FileStatusOf(tmp.get(), kStatusFields, &st)) == QX_OK &&
      (rc = QX_PathRename(tmp_name, path, true)) == QX_OK) {
    *status = FromFileStatus(st);
    // The new name must outlive a power cut too, or the old contents come back: a failure
    // here leaves the new file in place.
    const QX_RESULT synced = QX_DirSyncOf(path);
    const QX_RESULT closed = tmp.Close();
    return synced != QX_OK ? synced : closed;
  }
  tmp.Close();
  QX_PathDelete(tmp_name, true);
  return rc;
}

}  // namespace

bool IniStatus::Same(const IniStatus& o, bool identity) const {
  if (size != o.size || QX_TimeCompare(written, o.written) != 0 ||
      QX_TimeCompare(created, o.created) != 0) {
    return false;
  }
  return !identity || (device == o.device && inode == o.inode);
}

QX_RESULT IniStatusOf(const char* path, IniStatus* out) {
  QX_FILE_STATUS st{};
  const QX_RESULT rc = QX_FileStatus(path, kStatusFields, &st);
  if (rc == QX_ENOENT || rc == QX_ENOTDIR) {
    *out = IniStatus{};
    return QX_OK;
  }
  if (rc == QX_OK) *out = FromFileStatus(st);
  return rc;
}

QX_RESULT IniLoadFile(const char* path, const QX_INIFILE_CODEC* codec, const IniTree* cache,
                      IniTree* out, IniStatus* status) {
  // Only a rewrite needs the folder lock: a plain read sees either the old file or its whole
  // replacement, because replacements arrive by rename. A rewrite works on the file its links
  // lead to, and locks that file's folder, where the replacement is made.
  std::string target = path;
  std::optional<FolderLock> lock;
  if (cache != nullptr) {
    if (const QX_RESULT rc = RewriteTarget(path, &target); rc != QX_OK) return rc;
    lock.emplace(target.c_str());
    if (lock->result() != QX_OK) return lock->result();
  }
  Input input;
  QX_RESULT rc = input.Open(target.c_str(), path, codec, status);
  if (rc != QX_OK) return rc;
  IniLineReader reader = input.Reader();
  std::string text;
  rc = IniMerge(cache, reader, out, cache != nullptr ? &text : nullptr);
  if (rc != QX_OK || cache == nullptr) return rc;
  return Replace(target.c_str(), codec, text, status);
}

}  // namespace qxpr
