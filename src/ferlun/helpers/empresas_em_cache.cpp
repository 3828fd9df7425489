#include "ferlun/helpers/empresas_em_cache.h"

#include "ferlun/helpers/lib_empresas.h"

namespace ferlun {

namespace {

bool MesmaPasta(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace

const std::vector<std::string>& EmpresasEmCache::Empresas(std::string_view raiz) {
  struct stat agora {};
  const std::string pasta = std::string(raiz) + "/config";
  const bool lida = ::stat(pasta.c_str(), &agora) == 0;
  if (valida_ && lida && raiz == raiz_ && MesmaPasta(agora, pasta_)) return empresas_;
  raiz_ = raiz;
  pasta_ = agora;
  // A listing made while the folder is being changed in the same clock tick could miss that
  // change with the same times: the list is trusted again only from the next tick on.
  LerEmpresas(raiz, empresas_);
  struct stat depois {};
  valida_ = lida && ::stat(pasta.c_str(), &depois) == 0 && MesmaPasta(agora, depois);
  return empresas_;
}

}  // namespace ferlun
