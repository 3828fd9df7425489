// Stand-in of the platform's configuration library: it accepts the store and association
// records the configuration package exports, records each call and answers as told.
//
//   ExportaDadosLoja <hex of the buffer> <length>          answer KOVRA_STUB_EXPORTADADOSLOJA
//   ExportaDadosAssociacao <hex of the buffer> <length>    answer KOVRA_STUB_EXPORTADADOSASSOCIACAO
//
// Both answer 1 (accepted) unless told otherwise. A null buffer is recorded as "(null)" and a
// negative length reads nothing.
#include <cstdint>
#include <span>
#include <string>

#include "registro_chamadas.h"

namespace {

// Records one call of `nome` with the `tamanho` bytes at `dados` (the caller's, only read) and
// returns the configured answer.
std::int32_t Chamada(const char* nome, const std::uint8_t* dados, std::int32_t tamanho) {
  std::string linha = nome;
  linha += ' ';
  if (dados == nullptr) {
    linha += "(null)";
  } else if (tamanho > 0) {
    linha +=
        kovra_stubs::Hex(std::span<const std::uint8_t>(dados, static_cast<std::size_t>(tamanho)));
  }
  linha += ' ';
  linha += std::to_string(tamanho);
  kovra_stubs::Registra(linha);
  return kovra_stubs::Resposta(nome, 1);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) std::int32_t ExportaDadosLoja(
    const std::uint8_t* dados, std::int32_t tamanho) {
  return Chamada("ExportaDadosLoja", dados, tamanho);
}

extern "C" __attribute__((visibility("default"))) std::int32_t ExportaDadosAssociacao(
    const std::uint8_t* dados, std::int32_t tamanho) {
  return Chamada("ExportaDadosAssociacao", dados, tamanho);
}
