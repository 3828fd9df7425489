/*
 * Scans a text for printf-style directives and reduces each one to the part that decides its
 * argument: a '*' for a width or precision taken from an argument, then the length modifier and
 * the conversion letter, joined by '|'. Flags and literal widths or precisions are skipped because
 * they take no argument. MesmasDiretivas compares two such signatures and requires both texts to
 * parse.
 */
#include "ferlun/messages/diretivas_formato.h"

namespace ferlun {

namespace {

bool Digito(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<std::string> DiretivasFormato(std::string_view texto) {
  std::string assinatura;
  std::size_t i = 0;
  const std::size_t n = texto.size();
  while (i < n) {
    if (texto[i] != '%') {
      ++i;
      continue;
    }
    ++i;
    // "%%" is a literal percent sign and adds nothing to the signature.
    if (i < n && texto[i] == '%') {
      ++i;
      continue;
    }
    std::string diretiva;
    while (i < n && std::string_view("-+ #0'").find(texto[i]) != std::string_view::npos) ++i;
    if (i < n && texto[i] == '*') {
      diretiva += '*';
      ++i;
    } else {
      while (i < n && Digito(texto[i])) ++i;
    }
    if (i < n && texto[i] == '.') {
      ++i;
      if (i < n && texto[i] == '*') {
        diretiva += '*';
        ++i;
      } else {
        while (i < n && Digito(texto[i])) ++i;
      }
    }
    // "hh" and "ll" are tried before "h" and "l". Otherwise "%hhu" would take "h" and then fail on
    // the second 'h' as a conversion.
    for (std::string_view mod : {"hh", "ll", "h", "l", "j", "z", "t", "L"}) {
      if (texto.substr(i, mod.size()) == mod) {
        diretiva += mod;
        i += mod.size();
        break;
      }
    }
    // A cut-off or unknown conversion refuses the whole text. In "%1$s" the '1' is consumed as a
    // width and '$' is then no conversion; "%n" fails the same way.
    if (i >= n || std::string_view("diuoxXeEfFgGaAcsp").find(texto[i]) == std::string_view::npos) {
      return std::nullopt;
    }
    diretiva += texto[i];
    ++i;
    if (!assinatura.empty()) assinatura += '|';
    assinatura += diretiva;
  }
  return assinatura;
}

bool MesmasDiretivas(std::string_view original, std::string_view traducao) {
  const std::optional<std::string> a = DiretivasFormato(original);
  const std::optional<std::string> b = DiretivasFormato(traducao);
  return a.has_value() && b.has_value() && *a == *b;
}

}  // namespace ferlun
