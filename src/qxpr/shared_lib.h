// Shared libraries loaded at run time: the protector library, the configuration libraries and
// the SQLite library that are found by name instead of being linked.
//
// Callers name libraries as they are named everywhere else in the installation, "nvpidyn.dll"
// or "aplic.win\ComunicCnfv2.dll"; such a name stands for the file "libnvpidyn.so" in the
// same directory (QX_DllFileName). Any other name is used as it is. '\' is accepted as a
// separator and turned into '/'.
//
// A library is a record the caller provides (zero-initialised). A library is loaded with all
// its references resolved at once and its symbols kept to itself, so that a library that
// cannot work fails at load rather than at its first call, and two libraries never see each
// other's symbols. Failures are converted and traced with category "qxpr/utildll"; the trace
// record carries the loader's own explanation as its message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "qxpr/result.h"

// The marker of a loaded library.
inline constexpr std::uint32_t QX_DLL_MARKER = 0x0AEF00D5;

// Flags of QX_DllLoad.
enum : std::uint32_t {
  // The library is looked for in its own directory: a name that is not absolute is made
  // absolute against the current directory first, and exactly that file is loaded. Its own
  // dependencies are found as the library itself states (its run path, "$ORIGIN" for its own
  // directory).
  QX_DLL_SEARCH_OWN_DIR = 0x100,
  // The system's default directories: a name without a directory goes through the loader's
  // search (the library path of the environment, the loader's cache, the system directories);
  // a name with a directory is loaded from that path. This is also what 0 does.
  QX_DLL_SEARCH_SYSTEM = 0x1000,
  // Both of the above: the own-directory rule decides which file is loaded.
  QX_DLL_SEARCH_BOTH = 0x10000000,
  // The plain load with the loader's standard search and no options; it takes no other bit.
  QX_DLL_PLAIN = 0x40000000,
};

// The library. Fields other than `marker` are private to the library unit.
struct QX_DLL {
  std::uint32_t marker;  // QX_DLL_MARKER while loaded, 0 otherwise
  void* handle;          // the loader's handle
};

// Writes into `out` (`size` bytes, NUL-terminated) the file name that stands for the library
// `name` here: '\' turned into '/', and a last component "<stem>.dll" (".dll" in any case,
// stem not empty) turned into "lib<stem>.so" in the same directory. Any other name is copied.
// QX_EINVAL for null arguments or a size of 0; QX_ENAMETOOLONG when the result does not fit
// (`out` then holds "").
QX_RESULT QX_DllFileName(const char* name, char* out, std::size_t size);

// Loads the library `path` into `dll`, which must not be loaded, with the search of `flags`
// (QX_DLL_SEARCH_..., QX_DLL_PLAIN, or 0). Loading a library that is already loaded gives
// another reference to it; each reference is freed on its own.
// Returns QX_OK; QX_ENOSYS for QX_DLL_PLAIN combined with any other bit; QX_EINVAL for null
// arguments, an empty path, a loaded `dll` or unknown flag bits; QX_ENAMETOOLONG for a path
// that does not fit the platform's limit; QX_ENOENT when there is no such file (or the search
// found none), or the failure that kept the file from being opened (QX_EACCES, ...);
// QX_ELIBBAD when the file is there but cannot be loaded: not a library for this machine, a
// library it needs is missing, or a reference it makes cannot be resolved; QX_EPERM, traced
// with the reason, when the process runs as root and the file (as named or resolved) or a
// folder holding it may be changed by another user: root never runs code another user could
// have planted.
QX_RESULT QX_DllLoad(QX_DLL* dll, const char* path, std::uint32_t flags);

// Looks up the symbol `name` (a function or a variable) in `dll` and its dependencies and
// writes its address into `*address` (null on failure). The address stays valid while the
// library is loaded. QX_EINVAL for a library that is not loaded or null arguments; QX_ENOENT
// when the library has no such symbol.
QX_RESULT QX_DllSymbol(QX_DLL* dll, const char* name, void** address);

// Gives up this reference to the library; the code and data of the library go when its last
// reference is given up, so addresses looked up through `dll` must not be used afterwards.
// `dll` is unloaded afterwards whatever the result: QX_OK or QX_EINVAL for a library that is
// not loaded (or that the loader refused to release, which is traced).
QX_RESULT QX_DllFree(QX_DLL* dll);

namespace qxpr {

// True when `dll` is not null and carries the loaded marker.
inline bool DllIsLoaded(const QX_DLL* dll) {
  return dll != nullptr && dll->marker == QX_DLL_MARKER;
}

// Owner of a loaded library: frees it when it goes out of scope. Movable, not copyable.
class SharedLibrary {
 public:
  SharedLibrary() = default;
  ~SharedLibrary() { Free(); }
  SharedLibrary(SharedLibrary&& other) noexcept : d_(std::exchange(other.d_, QX_DLL{})) {}
  SharedLibrary& operator=(SharedLibrary&& other) noexcept {
    if (this != &other) {
      Free();
      d_ = std::exchange(other.d_, QX_DLL{});
    }
    return *this;
  }
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // QX_DllLoad on this owner; a library it still holds is freed first.
  QX_RESULT Load(const char* path, std::uint32_t flags = 0) {
    Free();
    return QX_DllLoad(&d_, path, flags);
  }
  // Frees the library when loaded; QX_OK otherwise.
  QX_RESULT Free() { return DllIsLoaded(&d_) ? QX_DllFree(&d_) : QX_OK; }

  // QX_DllSymbol for a function: `*fn` receives it typed (null on failure).
  template <typename Fn>
  QX_RESULT Function(const char* name, Fn** fn) {
    if (fn == nullptr) return QX_EINVAL;
    void* address = nullptr;
    const QX_RESULT rc = QX_DllSymbol(&d_, name, &address);
    *fn = reinterpret_cast<Fn*>(address);
    return rc;
  }

  QX_DLL* get() { return &d_; }
  bool is_loaded() const { return DllIsLoaded(&d_); }

 private:
  QX_DLL d_{};
};

}  // namespace qxpr
