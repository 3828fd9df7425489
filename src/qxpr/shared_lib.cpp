#include "qxpr/shared_lib.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "qxpr/current_dir.h"
#include "qxpr/file_path.h"
#include "qxpr/text.h"
#include "qxpr/trace.h"

namespace {

constexpr const char* kCategory = "qxpr/utildll";
constexpr std::uint32_t kSearchBits =
    QX_DLL_SEARCH_OWN_DIR | QX_DLL_SEARCH_SYSTEM | QX_DLL_SEARCH_BOTH;
constexpr std::string_view kDllSuffix = ".dll";

using Path = std::array<char, PATH_MAX>;

// The loader explains its failures in text, not in errno. The record carries that text as its
// message and, for sinks that read failed calls, the errno value the result code stands for.
QX_RESULT TraceLoader(const char* call, int error, const char* text, int level = QX_TRACE_FAILURE,
                      const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  QX_TRACEMSG_LIBC part{{"QX_TRACEMSG_LIBC", nullptr}, call, error};
  const QX_TRACEMSG record{
      .kind = "QX_TRACEMSG",
      .attachments = &part.part,
      .category = kCategory,
      .message = text != nullptr ? text : "",
      .file = file,
      .line = line,
      .level = level,
  };
  QX_TraceEmit(&record);
  // The general conversion does not keep ELIBBAD, but here it names the failure exactly.
  static_assert(QX_ELIBBAD == ELIBBAD);
  return error == ELIBBAD ? QX_ELIBBAD : QX_ErrorFromErrno(error);
}

// Appends text to a bounded output, turning '\' into '/', and remembers when it ran out.
class PathWriter {
 public:
  explicit PathWriter(std::span<char> out) : out_(out) {}
  void Put(std::string_view text) {
    for (char c : text) {
      if (at_ + 1 >= out_.size()) {
        fits_ = false;
        return;
      }
      out_[at_++] = c == '\\' ? '/' : c;
    }
  }
  // NUL-terminates the text, or leaves "" when it did not fit.
  QX_RESULT Finish() {
    if (out_.empty()) return QX_ENAMETOOLONG;
    out_[fits_ ? at_ : 0] = '\0';
    return fits_ ? QX_OK : QX_ENAMETOOLONG;
  }

 private:
  std::span<char> out_;
  std::size_t at_ = 0;
  bool fits_ = true;
};

// "dir\name.dll" -> "dir/libname.so"; anything else keeps its name.
QX_RESULT MapFileName(std::string_view name, std::span<char> out) {
  const std::size_t cut = name.find_last_of("/\\");
  const std::size_t start = cut == std::string_view::npos ? 0 : cut + 1;
  const std::string_view last = name.substr(start);
  PathWriter writer(out);
  if (last.size() > kDllSuffix.size() &&
      qxpr::CaseCompare(last.substr(last.size() - kDllSuffix.size()), kDllSuffix) == 0) {
    writer.Put(name.substr(0, start));
    writer.Put("lib");
    writer.Put(last.substr(0, last.size() - kDllSuffix.size()));
    writer.Put(".so");
  } else {
    writer.Put(name);
  }
  return writer.Finish();
}

// The file the loader is given: the mapped name, made absolute for the own-directory search.
QX_RESULT LoaderName(const char* path, std::uint32_t flags, Path& out) {
  Path mapped;
  if (const QX_RESULT rc = MapFileName(path, mapped); rc != QX_OK) return rc;
  const bool own_dir = (flags & (QX_DLL_SEARCH_OWN_DIR | QX_DLL_SEARCH_BOTH)) != 0;
  if (!own_dir || mapped[0] == '/') {
    out = mapped;
    return QX_OK;
  }
  Path cwd;
  if (const QX_RESULT rc = QX_DirGetCurrent(cwd.data(), cwd.size()); rc != QX_OK) return rc;
  return qxpr::JoinPath(cwd.data(), mapped.data(), out, nullptr);
}

// Why the loader could not load `file`, as an errno value. A path is opened once more: when
// that fails too, its errno says why (missing, no permission, ...); when it works, the file is
// there and the library is bad. A bare name went through the loader's search, and the loader
// names the object it failed on first: the bare name itself when the search found no file,
// the path of the file it found (or of a dependency) otherwise.
int LoadFailure(const char* file, const char* text) {
  if (std::strchr(file, '/') != nullptr) {
    const int fd = ::open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    ::close(fd);
    return ELIBBAD;
  }
  const std::string_view said = text != nullptr ? text : "";
  const std::string_view name = file;
  const bool not_found = said.starts_with(name) && said.substr(name.size()).starts_with(':');
  return not_found ? ENOENT : ELIBBAD;
}

// True when `path` (a file or a folder) can be changed by root alone: root owns it and neither
// its group nor others may write it, or it is a sticky folder (/tmp), where no one but root
// may replace root's entries. A path that cannot be examined counts as not safe.
bool SoRootAltera(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || st.st_uid != 0) return false;
  if (S_ISLNK(st.st_mode)) return true;  // a link's own mode means nothing
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
  return S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0;
}

std::string PastaDe(const std::string& path) {
  const std::size_t barra = path.find_last_of('/');
  if (barra == std::string::npos) return ".";
  return barra == 0 ? "/" : path.substr(0, barra);
}

// A process running as root runs whatever code it loads with root's rights: it loads a library
// only when no other user could have put it there or changed it, that is when root alone can
// change the file (as named and as resolved) and the folders holding both. QX_OK, or QX_EPERM
// traced (a notice: the refusal is the operator's to mend) with the path that fails the rule.
// Other users, a bare name the loader looks up in the system's folders, and a file that is not
// there (the loader says so) are not checked.
QX_RESULT VerificaOrigem(const char* file) {
  if (::geteuid() != 0 || std::strchr(file, '/') == nullptr) return QX_OK;
  struct stat st {};
  if (::lstat(file, &st) != 0) return QX_OK;
  const std::string nomeado(file);
  std::string resolvido = nomeado;
  if (char* r = ::realpath(file, nullptr); r != nullptr) {
    resolvido = r;
    std::free(r);
  }
  for (const std::string& p : {nomeado, PastaDe(nomeado), resolvido, PastaDe(resolvido)}) {
    if (SoRootAltera(p)) continue;
    const std::string texto = "refused to load " + nomeado + " as root: " + p +
                              " may be changed by a user other than root (make root its owner "
                              "and remove the group's and others' write permission)";
    return TraceLoader("dlopen", EPERM, texto.c_str(), QX_TRACE_NOTICE);
  }
  return QX_OK;
}

}  // namespace

QX_RESULT QX_DllFileName(const char* name, char* out, std::size_t size) {
  if (name == nullptr || out == nullptr || size == 0) return QX_EINVAL;
  return MapFileName(name, {out, size});
}

QX_RESULT QX_DllLoad(QX_DLL* dll, const char* path, std::uint32_t flags) {
  if ((flags & QX_DLL_PLAIN) != 0 && flags != QX_DLL_PLAIN) return QX_ENOSYS;
  if ((flags & ~(kSearchBits | QX_DLL_PLAIN)) != 0) return QX_EINVAL;
  if (dll == nullptr || qxpr::DllIsLoaded(dll) || path == nullptr || *path == '\0') {
    return QX_EINVAL;
  }
  Path file;
  if (const QX_RESULT rc = LoaderName(path, flags, file); rc != QX_OK) return rc;
  if (const QX_RESULT rc = VerificaOrigem(file.data()); rc != QX_OK) return rc;
  // Every reference is resolved now, so that a library missing a symbol fails here and not at
  // its first call; its symbols stay its own, so that libraries never see each other's.
  void* handle = ::dlopen(file.data(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* text = ::dlerror();
    return TraceLoader("dlopen", LoadFailure(file.data(), text), text);
  }
  dll->handle = handle;
  dll->marker = QX_DLL_MARKER;
  return QX_OK;
}

QX_RESULT QX_DllSymbol(QX_DLL* dll, const char* name, void** address) {
  if (address == nullptr) return QX_EINVAL;
  *address = nullptr;
  if (!qxpr::DllIsLoaded(dll) || name == nullptr) return QX_EINVAL;
  // A symbol may legitimately have the address 0; only the loader's error text tells a
  // failure apart, so any stale text is cleared first.
  ::dlerror();
  void* found = ::dlsym(dll->handle, name);
  if (const char* text = ::dlerror(); text != nullptr) return TraceLoader("dlsym", ENOENT, text);
  *address = found;
  return QX_OK;
}

QX_RESULT QX_DllFree(QX_DLL* dll) {
  if (!qxpr::DllIsLoaded(dll)) return QX_EINVAL;
  void* handle = dll->handle;
  *dll = QX_DLL{};
  if (::dlclose(handle) == 0) return QX_OK;
  return TraceLoader("dlclose", EINVAL, ::dlerror());
}
