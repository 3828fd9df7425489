// The daily sequence of configuration resets.
#include "ferlun/database/sequencial_reset.h"

#include <charconv>
#include <limits>

#include "ferlun/database/hash_dados.h"
#include "ferlun/database/registro_maquina.h"
#include "ferlun/helpers/lib_embaralhamento.h"

namespace ferlun {
namespace {

RegistroMaquina Chave(const std::filesystem::path& raiz) {
  return RegistroMaquina(raiz, std::string(kChaveRegistroPacote));
}

// The decimal number `t` (an optional '-' and digits only); 0 when it is not one.
int Numero(std::string_view t) {
  int n = 0;
  const auto [fim, erro] = std::from_chars(t.data(), t.data() + t.size(), n);
  return erro == std::errc{} && fim == t.data() + t.size() ? n : 0;
}

}  // namespace

bool SetSequencialResetCfg(const std::filesystem::path& raiz, std::string_view data, int n) {
  const std::string conteudo = std::string(data) + ";" + std::to_string(n);
  return Chave(raiz).Grava(kValorInfoConfig, Encripta(ObtemHashMD5(conteudo) + ";" + conteudo));
}

bool GetSequencialResetCfg(const std::filesystem::path& raiz, const FonteDataHoje& hoje,
                           std::string& data, int& n) {
  const std::string dia = DataCurta(hoje());
  const std::optional<std::string> valor = Chave(raiz).Le(kValorInfoConfig);
  if (!valor) return false;
  if (valor->empty()) {
    data = dia;
    n = 0;
  } else {
    const std::string claro = Desencripta(*valor);
    const std::size_t p1 = claro.find(';');
    const std::size_t p2 = p1 == std::string::npos ? p1 : claro.find(';', p1 + 1);
    if (p2 == std::string::npos) return false;
    const std::string_view v(claro);
    data = std::string(v.substr(p1 + 1, p2 - p1 - 1));
    n = Numero(v.substr(p2 + 1));
    if (ObtemHashMD5(data + ";" + std::to_string(n)) != v.substr(0, p1)) return false;
  }
  // The stored count is outside input (hash-checked, not range-checked): never stepped past int.
  n = data != dia ? 1 : n < std::numeric_limits<int>::max() ? n + 1 : n;
  return true;
}

}  // namespace ferlun
