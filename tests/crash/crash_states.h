// The states a power cut could leave the files in, built from a recording (fs_recorder.h).
//
// A cut after the first `cut` calls keeps, of each file, what its last sync before the cut
// made stable, plus some of the writes and truncations made since: a prefix of them, or any
// subset of their pieces at page granularity (4 KiB pages of the file), applied in order; bytes
// between what was kept and the file's new end read as zeros. A change of a folder's entries
// (a file created, renamed or deleted, a folder made) is kept for certain once that folder was
// synced after it, and otherwise either way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "crash/fs_recorder.h"
#include "qxpr/pcg32.h"

namespace crash {

// The files and folders of one state, by path.
struct FsState {
  std::map<std::string, std::string> files;
  std::set<std::string> folders;  // the folders made during the recording that are kept
  std::string how;                // a description of the choices, for a failure message
};

// A file that existed, synced, before the recording began: its inode, path and contents.
struct FileBefore {
  std::uint64_t inode;
  std::string path;
  std::string content;
};

// One state of `ops` cut after `cut` calls, its choices drawn from `rng`; `before` holds the
// files that were there, on stable storage, when the recording began.
FsState BuildState(const std::vector<FsOp>& ops, std::size_t cut, QX_PCG32* rng,
                   const std::vector<FileBefore>& before = {});

// `path` as a FileBefore (its inode and contents now).
FileBefore Snapshot(const std::string& path);

// Writes `state` under `into`: every path of the state beginning with `from` is written at the
// same place under `into` (folders made as needed); other paths are left out. False when a
// file could not be written.
bool WriteState(const FsState& state, const std::string& from, const std::string& into);

}  // namespace crash
