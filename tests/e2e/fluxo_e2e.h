// The fixture of the wallet flows end to end: kovsim with a scenario, the hub, and this process
// as terminal PDV00001 of LOJA0001, with builders of its requests and readers of what the
// switch received and the log holds.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/hub_e2e.h"

namespace e2e {

using Lista = std::vector<std::string>;

class FluxoE2E : public HubE2E {
 protected:
  // Starts kovsim with `cenario`, the hub with the environment variables `ambiente_hub`
  // ("NAME=value", its own alone) and the terminals' end.
  void Inicia(const std::string& cenario, const std::vector<std::string>& ambiente_hub = {}) {
    IniciaKovsim(cenario);
    std::vector<std::unique_ptr<VariavelAmbiente>> ambiente;  // the hub's alone
    for (const std::string& v : ambiente_hub) {
      const std::size_t igual = v.find('=');
      ambiente.push_back(
          std::make_unique<VariavelAmbiente>(v.substr(0, igual), v.substr(igual + 1)));
    }
    IniciaHub();
    ambiente.clear();
    AbreTerminais();
  }

  pdv::Bytes Trn(std::uint8_t numero, const std::string& valor, int tipo = 2) const {
    return TransacaoCarteira(Terminal(), numero, valor, tipo);
  }
  pdv::Bytes Confirmacao(std::uint8_t numero, std::string_view z, bool confirma) const {
    pdv::Bytes b;
    EXPECT_EQ(pdv::MontaConfirmacao(Terminal(), numero, z, confirma, {}, &b), QX_OK);
    return b;
  }
  pdv::Bytes Estorno(std::uint8_t numero_desfeito) const {
    pdv::Bytes b;
    EXPECT_EQ(pdv::MontaDesfazimento(Terminal(), numero_desfeito, {}, &b), QX_OK);
    return b;
  }
  void Envia(const pdv::Bytes& b) { ASSERT_EQ(fila_->Envia(b), QX_OK); }

  // The labels of the messages kovsim recorded ("inicio-271", "adquirente-229", ...), once
  // there are at least `n` (or after `ms`).
  std::vector<std::string> Rotulos(std::size_t n, int ms = 10000) const {
    std::vector<std::string> r;
    for (const std::string& nome : Gravadas(n, ms)) r.push_back(nome.substr(7, nome.size() - 11));
    return r;
  }
  // The last record of PDV00001 once it is in `estado`.
  RegistroLog Ultimo(std::uint8_t estado) { return AguardaEstado("LOJA0001", "PDV00001", estado); }
};

// The hub's Z service of the transaction `r`: its "MMDD", NSU and module code.
inline std::string ZDoHub(const RegistroLog& r) {
  return r.Texto(mirvak::reg::kData, mirvak::reg::kTamData) +
         r.Texto(mirvak::reg::kNsu, mirvak::reg::kTamNsu) + "GD";
}

}  // namespace e2e
