// Stand-in for the communication-configuration library (libComunicCnfv2.so): the five entry
// points the configuration package calls, each recording its call (registro_chamadas.h) and
// answering from KOVRA_STUB_<NAME>. Built a second time with KOVRA_STUB_COMUNIC_PARCIAL
// (libComunicCnfv2_parcial.so) without VerificaCriaArquivoDefault and ExcluirRedeComunic, the
// library of an older installation, so callers' handling of a missing entry point is tested.
#include <cstdint>
#include <string>

#include "registro_chamadas.h"

#define KOVRA_STUB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The window handle as a number: 0 for none.
std::string Janela(const void* janela) {
  return std::to_string(reinterpret_cast<std::uintptr_t>(janela));
}

}  // namespace

// Returns the library's version number (default 210); `arquivo` is the configuration file.
KOVRA_STUB_EXPORT std::int32_t Versao(const char* arquivo) {
  kovra_stubs::Registra("Versao " + kovra_stubs::Texto(arquivo));
  return kovra_stubs::Resposta("Versao", 210);
}

#ifndef KOVRA_STUB_COMUNIC_PARCIAL
// Makes sure the configuration file exists with its default records; answers 1 by default.
KOVRA_STUB_EXPORT std::int32_t VerificaCriaArquivoDefault(void* janela, const char* arquivo,
                                                          std::int32_t w2) {
  kovra_stubs::Registra("VerificaCriaArquivoDefault " + Janela(janela) + " " +
                        kovra_stubs::Texto(arquivo) + " " + std::to_string(w2));
  return kovra_stubs::Resposta("VerificaCriaArquivoDefault", 1);
}
#endif

// Deletes a configuration; answers 1 by default.
KOVRA_STUB_EXPORT std::int32_t ExcluirConfigComunic(void* janela, const char* arquivo,
                                                    std::int32_t w1, std::int32_t w2) {
  kovra_stubs::Registra("ExcluirConfigComunic " + Janela(janela) + " " +
                        kovra_stubs::Texto(arquivo) + " " + std::to_string(w1) + " " +
                        std::to_string(w2));
  return kovra_stubs::Resposta("ExcluirConfigComunic", 1);
}

// Adds a network record; answers 1 by default.
KOVRA_STUB_EXPORT std::int32_t IncluirRegistroIf(void* janela, const char* arquivo,
                                                 std::int32_t w2) {
  kovra_stubs::Registra("IncluirRegistroIf " + Janela(janela) + " " +
                        kovra_stubs::Texto(arquivo) + " " + std::to_string(w2));
  return kovra_stubs::Resposta("IncluirRegistroIf", 1);
}

#ifndef KOVRA_STUB_COMUNIC_PARCIAL
// Deletes one network's records; answers 1 by default.
KOVRA_STUB_EXPORT std::int32_t ExcluirRedeComunic(void* janela, const char* arquivo,
                                                  std::int32_t rede, std::int32_t w2) {
  kovra_stubs::Registra("ExcluirRedeComunic " + Janela(janela) + " " +
                        kovra_stubs::Texto(arquivo) + " " + std::to_string(rede) + " " +
                        std::to_string(w2));
  return kovra_stubs::Resposta("ExcluirRedeComunic", 1);
}
#endif
