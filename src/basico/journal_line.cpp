/*
 * Turns an audit text into one line a system journal can read. PrefixoJornal maps the audit level
 * to a syslog priority prefix, SaidaEmTerminal tells a console from a journal stream, and
 * EscreveLinhaJornal builds and writes the whole line.
 */
#include "basico/journal_line.h"

#include <unistd.h>

#include <string>

#include "basico/audit.h"

namespace basico {

std::string_view PrefixoJornal(int nivel) {
  switch (nivel) {
    case QX_AUDIT_ERRO:
      return "<3>";
    case QX_AUDIT_AVISO:
      return "<5>";
    default:
      return "";
  }
}

bool SaidaEmTerminal(std::FILE* out) { return ::isatty(::fileno(out)) == 1; }

void EscreveLinhaJornal(std::FILE* out, int nivel, std::string_view texto) {
  while (!texto.empty() && (texto.back() == '\n' || texto.back() == '\r')) texto.remove_suffix(1);
  std::string linha(PrefixoJornal(nivel));
  linha.reserve(linha.size() + texto.size() + 1);
  for (const char c : texto) {
    const auto u = static_cast<unsigned char>(c);
    // Escape sequences are broken in this way, so "\033[2J" comes out as " [2J".
    linha.push_back(u < 0x20 || u == 0x7F ? ' ' : c);
  }
  linha.push_back('\n');
  // One write call per line, so that lines of several threads never mix.
  std::fwrite(linha.data(), 1, linha.size(), out);
  std::fflush(out);
}

}  // namespace basico
