/*
 * Helpers shared by the library fakes. Resposta takes a configured answer from the environment,
 * Hex and Texto turn arguments into printable text, and Registra appends one line per call to the
 * file named by KOVRA_STUB_REGISTRO.
 */
#include "registro_chamadas.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cstdlib>

namespace kovra_stubs {

std::int32_t Resposta(std::string_view nome, std::int32_t padrao) {
  std::string variavel = "KOVRA_STUB_";
  // The variable is KOVRA_STUB_ plus the name in upper case, so ExportaDadosLoja reads
  // KOVRA_STUB_EXPORTADADOSLOJA.
  for (char c : nome) variavel += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const char* valor = std::getenv(variavel.c_str());
  if (valor == nullptr || *valor == '\0') return padrao;
  std::string_view texto(valor);
  std::int32_t numero = 0;
  auto [fim, erro] = std::from_chars(texto.data(), texto.data() + texto.size(), numero);
  // An unset or empty variable, text with trailing characters such as "12x", or a value outside
  // int32 gives the default.
  if (erro != std::errc() || fim != texto.data() + texto.size()) return padrao;
  return numero;
}

std::string Hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigitos[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    hex += kDigitos[b >> 4];
    hex += kDigitos[b & 0x0F];
  }
  return hex;
}

std::string Texto(const char* texto) { return texto == nullptr ? "(null)" : texto; }

void Registra(std::string_view linha) {
  const char* arquivo = std::getenv("KOVRA_STUB_REGISTRO");
  // When the variable is unset nothing is recorded. The file is opened on each call and created
  // with mode 0600.
  if (arquivo == nullptr || *arquivo == '\0') return;
  const int fd = ::open(arquivo, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string completa(linha);
  completa += '\n';
  // O_APPEND: the whole line goes in one write at the end of the file.
  [[maybe_unused]] ssize_t escrito = ::write(fd, completa.data(), completa.size());
  ::close(fd);
}

}  // namespace kovra_stubs
