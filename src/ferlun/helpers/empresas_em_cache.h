// The companies of an installation, listed again only when their folder changed: a screen that
// checks every company on each save reads the company files once, not on every save.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

namespace ferlun {

class EmpresasEmCache {
 public:
  // Returns the companies of the installation at `raiz` (as LerEmpresas lists them). They are
  // listed again when the root differs from the last call's or when <raiz>/config changed since
  // (its device, inode, modification or status-change time: creating, deleting or renaming a
  // company file changes them). A folder that cannot be read gives an empty list, listed again
  // on the next call. The reference stays valid until the next call.
  const std::vector<std::string>& Empresas(std::string_view raiz);

 private:
  std::string raiz_;
  struct stat pasta_ {};
  bool valida_ = false;
  std::vector<std::string> empresas_;
};

}  // namespace ferlun
