// The screens the package offers its host.
#include "ferlun/host/fabrica_telas.h"

namespace ferlun {

bool FabricaTelas::Registra(std::string classe, Criador criador) {
  if (!criador) return false;
  // try_emplace leaves an existing entry untouched and reports through .second whether the name
  // was new, so a duplicate returns false.
  return criadores_.try_emplace(std::move(classe), std::move(criador)).second;
}

bool FabricaTelas::Remove(std::string_view classe) {
  // The transparent comparator lets a string_view search the map without building a std::string.
  const auto it = criadores_.find(classe);
  if (it == criadores_.end()) return false;
  criadores_.erase(it);
  return true;
}

bool FabricaTelas::Registrado(std::string_view classe) const {
  return criadores_.find(classe) != criadores_.end();
}

QWidget* FabricaTelas::Cria(std::string_view classe, QWidget* pai) const {
  const auto it = criadores_.find(classe);
  if (it == criadores_.end()) return nullptr;
  return it->second(pai);
}

}  // namespace ferlun
