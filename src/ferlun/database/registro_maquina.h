// The machine's small registry of the configuration package: named values kept in one INI
// file, <root>/config/registro.ini (mode 0600), one section per key.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ferlun {

// The key the package keeps its own machine-wide values under.
inline constexpr std::string_view kChaveRegistroPacote = "SOFTWARE\\Quandel Informática ZUDI";

// Path of the registry file under the installation root `raiz`.
std::filesystem::path ArquivoRegistro(const std::filesystem::path& raiz);

// One key of the registry. Holds no open file.
class RegistroMaquina {
 public:
  // Keeps `raiz` (the installation root) and `chave` (the section's name).
  RegistroMaquina(std::filesystem::path raiz, std::string chave);

  // Opens the key, creating the file (mode 0600) when missing. False when the key cannot be
  // opened: <root>/config is missing or not writable, or the file cannot be created.
  bool Abre() const;

  // Returns the value `nome` of the key: empty text when absent; nullopt when the key cannot
  // be opened.
  std::optional<std::string> Le(std::string_view nome) const;

  // Sets the value `nome` to `valor`. False when the key cannot be opened, the name or value
  // cannot be stored (a line break) or the file cannot be written.
  bool Grava(std::string_view nome, std::string_view valor) const;

 private:
  std::filesystem::path raiz_;
  std::string chave_;
};

}  // namespace ferlun
