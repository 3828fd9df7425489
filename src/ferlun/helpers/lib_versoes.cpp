/*
 * Splits dot-separated version texts into fixed arrays of numbers and compares them field by
 * field. It also ranks a module by reading a network code and a name from its information record,
 * and reads per-screen switches from ini files. Every ini lookup goes through ArquivoConfig, which
 * builds raiz/config/<name> and lets LocalizaArquivo find it. An empty path means no file, and
 * each caller then falls back to a default instead of failing.
 */
#include "ferlun/helpers/lib_versoes.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>
#include <string>

#include "ferlun/helpers/caminho.h"
#include "qxpr/byte_order.h"
#include "qxpr/inifile.h"

namespace ferlun {
namespace {

namespace fs = std::filesystem;

// Campos's array has kCamposVersao slots, so no field count passed as n may exceed it.
constexpr int kCamposVersao = 5;
constexpr int kCamposMinima = 3;
constexpr std::uint16_t kRedeComPrioridade = 21;

// The first `n` dot-separated fields of `versao` as numbers (missing, blank or not a number:
// 0; a number too large for 64 bits counts as the largest).
std::array<std::uint64_t, kCamposVersao> Campos(std::string_view versao, int n) {
  std::array<std::uint64_t, kCamposVersao> campos{};
  // Stops when the text runs out, and fields not reached keep the 0 from the value-initialised
  // array, so "1.2" reads as 1,2,0,0,0.
  for (int i = 0; i < n && !versao.empty(); ++i) {
    const std::size_t ponto = versao.find('.');
    std::string_view campo = versao.substr(0, ponto);
    // A text with no further dot leaves nothing, which ends the loop on the next pass.
    versao = ponto == std::string_view::npos ? std::string_view() : versao.substr(ponto + 1);
    while (!campo.empty() && campo.front() == ' ') campo.remove_prefix(1);
    while (!campo.empty() && campo.back() == ' ') campo.remove_suffix(1);
    std::uint64_t valor = 0;
    const auto [fim, erro] = std::from_chars(campo.data(), campo.data() + campo.size(), valor);
    // from_chars reports overflow on its own, so "99999999999999999999999" ranks above every
    // representable field instead of becoming 0.
    if (erro == std::errc::result_out_of_range) {
      valor = UINT64_MAX;
    } else if (erro != std::errc() || fim != campo.data() + campo.size()) {
      // A blank field (all spaces trimmed away), a sign, or trailing text such as the "x" of "2.x"
      // fails or stops short of the end, and counts as 0.
      valor = 0;
    }
    campos[static_cast<std::size_t>(i)] = valor;
  }
  return campos;
}

int Compara(std::string_view a, std::string_view b, int n) {
  const auto x = Campos(a, n);
  const auto y = Campos(b, n);
  for (int i = 0; i < n; ++i) {
    const auto k = static_cast<std::size_t>(i);
    // The first differing field decides, and later fields are never looked at.
    if (x[k] != y[k]) return x[k] < y[k] ? -1 : 1;
  }
  return 0;
}

fs::path ArquivoConfig(std::string_view raiz, const char* nome) {
  return LocalizaArquivo(fs::path(std::string(raiz)) / "config" / nome);
}

bool TelaAtiva(std::string_view raiz, const char* nome, int numero) {
  const fs::path ini = ArquivoConfig(raiz, nome);
  if (ini.empty()) return false;
  const std::string secao = std::to_string(numero);
  return QX_InifileGetInt(secao.c_str(), "ativo", 0, ini.c_str()) != 0;
}

// Only ASCII a-z are raised, so `esperado` must be given in upper case. The name ends at its first
// NUL or at the span's end, whichever comes first.
bool NomeIgual(std::span<const std::uint8_t> nome, std::string_view esperado) {
  const auto fim = std::find(nome.begin(), nome.end(), std::uint8_t{0});
  const auto n = static_cast<std::size_t>(fim - nome.begin());
  if (n != esperado.size()) return false;
  for (std::size_t i = 0; i < n; ++i) {
    char c = static_cast<char>(nome[i]);
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != esperado[i]) return false;
  }
  return true;
}

}  // namespace

int ComparaVersaoStr(std::string_view primeira, std::string_view segunda) {
  return Compara(primeira, segunda, kCamposVersao);
}

bool ComparaVersaoMinima(std::string_view minima, std::string_view atual) {
  return Compara(atual, minima, kCamposMinima) >= 0;
}

int ComparaPrioridade(std::span<const std::uint8_t> modulo, std::string_view raiz) {
  if (modulo.size() < kTamInfoModuloMinimo) return 0;
  // The size check above guarantees that both bytes of the little-endian code at kInfoModuloRede
  // lie inside the span.
  if (qxpr::LoadLE16(modulo, kInfoModuloRede) != kRedeComPrioridade) return 0;
  std::string versao;
  if (const fs::path ini = ArquivoConfig(raiz, "kovracfg.ini"); !ini.empty()) {
    std::array<char, 64> buf{};
    const std::size_t n =
        QX_InifileGetString("Banrisul", "Versao", "", buf.data(), buf.size(), ini.c_str());
    versao.assign(buf.data(), n);
  }
  // Any Versao other than exactly "500" selects BANRISUL, and so does a missing file, section or
  // key.
  const std::string_view preferido = versao == "500" ? "VERO" : "BANRISUL";
  return NomeIgual(modulo.subspan(kInfoModuloNome, kTamInfoModuloNome), preferido) ? 1 : 255;
}

bool MostraTelaRetry(std::string_view raiz, int numero) {
  return TelaAtiva(raiz, "kovrarty.ini", numero);
}

bool MostraTelaRefreshConf(std::string_view raiz, int numero) {
  return TelaAtiva(raiz, "kovrarfs.ini", numero);
}

}  // namespace ferlun
