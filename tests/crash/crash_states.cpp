// Building and writing crash states.
#include "crash/crash_states.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace crash {
namespace {

// Torn writes split at multiples of this file offset: 200 bytes written at offset 4000 become the
// pieces [4000, 4096) and [4096, 4200), each kept or lost on its own.
constexpr std::int64_t kPage = 4096;

// What a file holds for certain (as of its last sync) and the changes made to it since.
struct FileModel {
  std::string stable;
  // Writes and truncations since that sync, in call order; they point into the ops vector, which
  // must outlive the model.
  std::vector<const FsOp*> since;
};

// A change of a folder's entries and whether a sync of the folder made it stable.
struct EntryChange {
  const FsOp* op;
  // Set once a sync of the entry's folder comes before the cut; a stable entry is always kept.
  bool stable;
};

// Grows `content` with zeros when the write ends past it: 4 bytes at offset 8 into 10 bytes leave
// 12, and a gap left by a dropped earlier piece reads as zeros.
void WriteAt(std::string& content, std::int64_t offset, std::string_view bytes) {
  const auto end = static_cast<std::size_t>(offset) + bytes.size();
  if (content.size() < end) content.resize(end, '\0');
  std::copy(bytes.begin(), bytes.end(), content.begin() + offset);
}

void Apply(std::string& content, const FsOp& op) {
  if (op.kind == FsOp::Kind::kTruncate) {
    content.resize(static_cast<std::size_t>(op.size), '\0');
  } else {
    WriteAt(content, op.offset, op.bytes);
  }
}

bool Coin(QX_PCG32* rng) { return QX_Pcg32Below(rng, 2) == 1; }

// `f`'s content after a power cut: its stable bytes and a prefix of the changes since, or a
// subset of their pieces at page granularity. Says which in `*how`.
std::string Survivor(const FileModel& f, QX_PCG32* rng, std::string* how) {
  std::string content = f.stable;
  const auto n = static_cast<std::uint32_t>(f.since.size());
  if (n == 0) return content;
  // Half the time the file keeps the first j of its n changes, with j drawn from 0 to n inclusive,
  // as if the disk wrote them in order and stopped.
  if (Coin(rng)) {
    const std::uint32_t j = QX_Pcg32Below(rng, n + 1);
    for (std::uint32_t i = 0; i < j; ++i) Apply(content, *f.since[i]);
    *how += " prefix " + std::to_string(j) + "/" + std::to_string(n);
    return content;
  }
  // Otherwise each truncation and each page piece of each write is kept by its own coin, still
  // applied in call order; `kept` spells the choices as T/t and P/p, with '|' closing a write.
  std::string kept;
  for (const FsOp* op : f.since) {
    if (op->kind == FsOp::Kind::kTruncate) {
      const bool keep = Coin(rng);
      if (keep) Apply(content, *op);
      kept += keep ? 'T' : 't';
      continue;
    }
    std::int64_t at = op->offset;
    const std::int64_t end = op->offset + static_cast<std::int64_t>(op->bytes.size());
    while (at < end) {
      // The piece ends at the next page boundary after `at` or at the write's end, whichever comes
      // first.
      const std::int64_t piece_end = std::min(end, (at / kPage + 1) * kPage);
      const bool keep = Coin(rng);
      if (keep) {
        WriteAt(content, at,
                std::string_view(op->bytes).substr(static_cast<std::size_t>(at - op->offset),
                                                   static_cast<std::size_t>(piece_end - at)));
      }
      kept += keep ? 'P' : 'p';
      at = piece_end;
    }
    kept += '|';
  }
  *how += " pages " + kept;
  return content;
}

}  // namespace

FileBefore Snapshot(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {InodeOf(path), path, std::string{std::istreambuf_iterator<char>(in), {}}};
}

FsState BuildState(const std::vector<FsOp>& ops, std::size_t cut, QX_PCG32* rng,
                   const std::vector<FileBefore>& before) {
  // Files by an id of their own: a deleted file's inode number is soon given to a new one.
  std::vector<FileModel> files;
  // An inode number maps to the latest file made with it, so writes after a reuse go to the new
  // file's model.
  std::map<std::uint64_t, std::size_t> by_inode;  // the file an inode number stands for now
  std::vector<std::pair<EntryChange, std::size_t>> entries;  // with the file created
  std::map<std::string, std::size_t> names;
  for (const FileBefore& b : before) {
    by_inode[b.inode] = files.size();
    names[b.path] = files.size();
    files.push_back({b.content, {}});
  }
  for (std::size_t i = 0; i < std::min(cut, ops.size()); ++i) {
    const FsOp& op = ops[i];
    switch (op.kind) {
      case FsOp::Kind::kWrite:
      case FsOp::Kind::kTruncate:
        if (auto it = by_inode.find(op.inode); it != by_inode.end()) {
          files[it->second].since.push_back(&op);
        }
        break;
      case FsOp::Kind::kSync:
        if (auto it = by_inode.find(op.inode); it != by_inode.end()) {
          FileModel& f = files[it->second];
          // A sync folds the pending changes into the stable bytes, so no later state can lose
          // them.
          for (const FsOp* change : f.since) Apply(f.stable, *change);
          f.since.clear();
        }
        for (auto& [e, file] : entries) {
          // A sync of a folder's inode makes its entry changes stable; a rename is made stable
          // only when both its paths are in that folder.
          const bool both = e.op->kind != FsOp::Kind::kRename ||
                            e.op->folder_inode == e.op->folder_inode2;
          if (e.op->folder_inode == op.inode && both) e.stable = true;
          if (e.op->kind == FsOp::Kind::kRename && e.op->folder_inode2 == op.inode) {
            e.stable = e.stable || both;
          }
        }
        break;
      default: {
        std::size_t file = 0;
        // Only a creation makes a new file model; other entry changes carry file 0, which is never
        // read for them.
        if (op.kind == FsOp::Kind::kCreate) {
          file = files.size();
          by_inode[op.inode] = file;
          files.emplace_back();
        }
        entries.push_back({{&op, false}, file});
        break;
      }
    }
  }
  FsState state;
  state.how = "cut " + std::to_string(cut) + " entries ";
  for (const auto& [e, file] : entries) {
    // Entries replay in recording order and an unstable one survives on a coin, so an unlink or
    // rename can be lost while the creation before it is kept.
    const bool keep = e.stable || Coin(rng);
    state.how += e.stable ? 'S' : keep ? 'K' : 'd';
    if (!keep) continue;
    const FsOp& op = *e.op;
    switch (op.kind) {
      case FsOp::Kind::kCreate: names[op.path] = file; break;
      case FsOp::Kind::kMkdir: state.folders.insert(op.path); break;
      case FsOp::Kind::kRename:
        if (auto it = names.find(op.path); it != names.end()) {
          const std::size_t moved = it->second;
          names.erase(it);
          names[op.path2] = moved;
        }
        break;
      case FsOp::Kind::kUnlink: names.erase(op.path); break;
      default: break;
    }
  }
  // A file is written under every folder made during the recording only when that folder
  // is kept.
  std::set<std::string> made;
  for (const auto& [e, file] : entries)
    if (e.op->kind == FsOp::Kind::kMkdir) made.insert(e.op->path);
  // A file is left out when any ancestor folder, up to but not including the root, was made during
  // the recording and its mkdir was dropped.
  for (const auto& [path, file] : names) {
    bool reachable = true;
    for (auto slash = path.find_last_of('/'); slash != std::string::npos && slash > 0;
         slash = path.find_last_of('/', slash - 1)) {
      const std::string folder = path.substr(0, slash);
      if (made.contains(folder) && !state.folders.contains(folder)) reachable = false;
    }
    if (!reachable) continue;
    state.how += "; " + path.substr(path.find_last_of('/') + 1) + ":";
    // The survivor comes from the file model, not the path, so a renamed file carries what was
    // written under its old name.
    state.files[path] = Survivor(files[file], rng, &state.how);
  }
  return state;
}

bool WriteState(const FsState& state, const std::string& from, const std::string& into) {
  std::error_code ec;
  // Swaps the `from` prefix for `into`: with from "/t/log" and into "/t/queda/0/log",
  // "/t/log/a.dat" lands at "/t/queda/0/log/a.dat".
  const auto place = [&](const std::string& path) { return into + path.substr(from.size()); };
  for (const std::string& folder : state.folders)
    if (folder.starts_with(from)) std::filesystem::create_directories(place(folder), ec);
  for (const auto& [path, content] : state.files) {
    if (!path.starts_with(from)) continue;
    const std::filesystem::path target = place(path);
    std::filesystem::create_directories(target.parent_path(), ec);
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) return false;
  }
  return true;
}

}  // namespace crash
