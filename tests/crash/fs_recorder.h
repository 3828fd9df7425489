// The file-system calls of a run, recorded through the file layer's system-call table.
//
// While an FsRecorder lives, every open that creates a file, write, truncate, rename, unlink,
// folder creation and sync made through the table (qxpr/file_syscalls.h), by any thread, is
// appended to its list with the bytes written. Files are told apart by inode (a descriptor is
// looked up with fstat), so a sync through a duplicated descriptor the table never saw opened
// is still matched to its file. Marks put in the list by the caller (Mark) place events of the
// run (a message that left) among the calls.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qxpr/file_syscalls.h"

namespace crash {

struct FsOp {
  enum class Kind { kCreate, kMkdir, kWrite, kTruncate, kRename, kUnlink, kSync };
  Kind kind;
  std::uint64_t inode = 0;         // the file (kCreate, kWrite, kTruncate, kSync), the folder
                                   // (kMkdir, a kSync of a folder)
  std::uint64_t folder_inode = 0;  // the folder holding `path` (entry changes)
  std::uint64_t folder_inode2 = 0; // the folder holding `path2` (kRename)
  std::string path{};              // kCreate, kMkdir, kRename (from), kUnlink
  std::string path2{};             // kRename (to)
  std::int64_t offset = 0;         // kWrite
  std::string bytes{};             // kWrite
  std::int64_t size = 0;           // kTruncate
};

class FsRecorder {
 public:
  // Installs the recording table over the active one. One recorder at a time.
  FsRecorder();
  // Puts the previous table back.
  ~FsRecorder();
  FsRecorder(const FsRecorder&) = delete;
  FsRecorder& operator=(const FsRecorder&) = delete;

  // The number of calls recorded so far: a mark of this moment among them.
  std::size_t Mark() const;
  // A copy of the calls recorded so far.
  std::vector<FsOp> Ops() const;

 private:
  friend struct RecorderEntries;
  void Add(FsOp op);

  mutable std::mutex mu_;
  std::vector<FsOp> ops_;
  const qxpr::FileSyscalls& next_;
  std::optional<qxpr::SyscallOverride> override_;
};

// The inode of `path` (0 when it cannot be looked up), and of its folder.
std::uint64_t InodeOf(const std::string& path);
std::uint64_t FolderInodeOf(const std::string& path);

}  // namespace crash
