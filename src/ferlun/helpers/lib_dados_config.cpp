/*
 * Reads 1-based lines separated by NUL bytes, and their ';'-separated fields, from a borrowed
 * buffer. CursorDadosConfig remembers the line it is on (atual_, inicio_, proxima_) and that
 * line's cut and trimmed fields. Requests for increasing line numbers therefore continue the same
 * pass, while a request for an earlier line rescans from offset 0. The free functions build a
 * throwaway cursor for each call and copy out its result.
 */
#include "ferlun/helpers/lib_dados_config.h"

#include "ferlun/helpers/lib_texto.h"
#include "ferlun/helpers/texto_utf8.h"

namespace ferlun {

namespace {

// Returns `texto` cut to `n` bytes on a character boundary.
std::string_view Corta(std::string_view texto, std::size_t n) {
  return texto.size() <= n ? texto : texto.substr(0, CorteUtf8(texto, n));
}

// Replaces `campos` by the fields of `linha` (separated by ';'; at least one), as written.
void DivideCampos(std::string_view linha, std::vector<std::string_view>& campos) {
  campos.clear();
  std::size_t de = 0;
  for (;;) {
    const std::size_t pv = linha.find(';', de);
    // When no ';' remains, npos as the length takes the rest of the line, so "x;" splits into "x"
    // and "".
    campos.push_back(linha.substr(de, pv == std::string_view::npos ? pv : pv - de));
    if (pv == std::string_view::npos) return;
    de = pv + 1;
  }
}

// Returns field `k` (1-based) of `campos`, empty when absent.
std::string_view CampoDe(const std::vector<std::string_view>& campos, int k) {
  if (k < 1 || static_cast<std::size_t>(k) > campos.size()) return {};
  return campos[static_cast<std::size_t>(k) - 1];
}

}  // namespace

CursorDadosConfig::CursorDadosConfig(std::span<const char> buffer, int linhas)
    : buffer_(buffer.data(), buffer.size()), linhas_(linhas) {}

bool CursorDadosConfig::VaiParaLinha(int n) {
  if (n == atual_) return true;
  // Going backwards, or a fresh or reset cursor, restarts the scan at offset 0.
  if (n < atual_ || atual_ == 0) {
    atual_ = 0;
    proxima_ = 0;
  }
  while (atual_ < n) {
    if (proxima_ >= buffer_.size()) return false;
    inicio_ = proxima_;
    const std::size_t nul = buffer_.find('\0', inicio_);
    const std::size_t fim = nul == std::string_view::npos ? buffer_.size() : nul;
    proxima_ = fim + 1;
    ++atual_;
    if (atual_ == n) {
      // The line is cut before it is split, so fields past its first 2048 bytes never exist.
      linha_ = Trim(Corta(buffer_.substr(inicio_, fim - inicio_), kTamLinhaDadosConfig));
      DivideCampos(linha_, campos_);
      for (std::string_view& campo : campos_) campo = Trim(Corta(campo, kTamCampoDadosConfig));
    }
  }
  return true;
}

bool CursorDadosConfig::Posiciona(int n) {
  // The count is checked before any scan, so lines the buffer holds past `linhas` stay unread.
  if (n < 1 || n > linhas_) return false;
  if (VaiParaLinha(n)) return true;
  atual_ = 0;  // the buffer ended first: the next read starts over
  return false;
}

std::string_view CursorDadosConfig::Linha(int n) { return Posiciona(n) ? linha_ : std::string_view(); }

std::string_view CursorDadosConfig::CampoLento(int n, int k) {
  if (!Posiciona(n)) return {};
  return CampoDe(campos_, k);
}

std::string PegaLinhaDadosConfig(std::span<const char> buffer, int linhas, int n) {
  // The cursor lives only for this call; the copy makes the result independent of the buffer.
  return std::string(CursorDadosConfig(buffer, linhas).Linha(n));
}

std::string PegaCampoDadosConfig(std::span<const char> buffer, int linhas, int n, int k) {
  return std::string(CursorDadosConfig(buffer, linhas).Campo(n, k));
}

std::string PegaColunaLinhaDadosConfig(std::string_view linha, int k) {
  std::vector<std::string_view> campos;
  DivideCampos(linha, campos);
  // Unlike the cursor, this trims the field but does not cut it to kTamCampoDadosConfig.
  return std::string(Trim(CampoDe(campos, k)));
}

}  // namespace ferlun
