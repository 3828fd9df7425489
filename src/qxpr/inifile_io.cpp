#include "qxpr/inifile_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <string>

#include "qxpr/buffer.h"
#include "qxpr/file.h"
#include "qxpr/file_path.h"
#include "qxpr/file_status.h"
#include "qxpr/inifile_merge.h"
#include "qxpr/temp_file.h"
#include "qxpr/trace.h"

namespace qxpr {

namespace {

constexpr std::uint32_t kStatusFields =
    QX_STATUS_IDENTITY | QX_STATUS_SIZE | QX_STATUS_WRITE_TIME | QX_STATUS_CREATION_TIME;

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
  QX_RESULT Open(const char* path, const QX_INIFILE_CODEC* codec, IniStatus* status) {
    const QX_RESULT rc = file_.Open(path, QX_FILE_READ | QX_FILE_OPEN_EXISTING);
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

// Writes `text` (encoded when the codec has an encoder) to a new temporary file beside `path`,
// makes it durable and renames it over `path`. On any failure the temporary file is deleted.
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
  if ((rc = QX_FileWrite(tmp.get(), bytes, static_cast<std::int64_t>(length), nullptr)) == QX_OK &&
      (rc = QX_FileSync(tmp.get())) == QX_OK &&
      (rc = QX_FileStatusOf(tmp.get(), kStatusFields, &st)) == QX_OK &&
      (rc = QX_PathRename(tmp_name, path, true)) == QX_OK) {
    *status = FromFileStatus(st);
    return tmp.Close();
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
  // replacement, because replacements arrive by rename.
  std::optional<FolderLock> lock;
  if (cache != nullptr) {
    lock.emplace(path);
    if (lock->result() != QX_OK) return lock->result();
  }
  Input input;
  QX_RESULT rc = input.Open(path, codec, status);
  if (rc != QX_OK) return rc;
  IniLineReader reader = input.Reader();
  std::string text;
  rc = IniMerge(cache, reader, out, cache != nullptr ? &text : nullptr);
  if (rc != QX_OK || cache == nullptr) return rc;
  return Replace(path, codec, text, status);
}

}  // namespace qxpr
