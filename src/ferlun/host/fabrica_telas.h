// The screens the package offers its host, created by class name: the Linux stand-in for
// registering a form class with the host's class registry.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

class QWidget;

namespace ferlun {

class FabricaTelas {
 public:
  // Makes a new screen with parent `pai` (may be null); returns it (owned by `pai` when given,
  // else by the caller) or null.
  using Criador = std::function<QWidget*(QWidget* pai)>;

  // Registers `criador` under `classe`. False, the registry unchanged, when a class of that
  // name (compared exactly) is already registered or `criador` is empty.
  bool Registra(std::string classe, Criador criador);

  // Unregisters `classe`; false when it was not registered.
  bool Remove(std::string_view classe);

  bool Registrado(std::string_view classe) const;
  bool Vazia() const { return criadores_.empty(); }

  // Creates a screen of `classe` with parent `pai`; null for an unknown class or when its
  // creator gives none. What the creator throws reaches the caller.
  QWidget* Cria(std::string_view classe, QWidget* pai) const;

 private:
  std::map<std::string, Criador, std::less<>> criadores_;
};

}  // namespace ferlun
