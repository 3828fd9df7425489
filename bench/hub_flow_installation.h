// The installation the end-to-end benchmarks run in: a fresh root under /tmp with a queue
// namespace of its own, the switch simulator (kovsim) and the hub (kovmirvak) or the null hub
// (kovnullhub) running in it, and the terminals driven through the terminal library's load
// mode. The processes are ended and the root removed with the object.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include "e2e/processo.h"
#include "pdv/pdv_load.h"

namespace kovra_bench {

enum class Hub { kNulo, kMirvak };

// What an installation holds beyond the defaults.
struct OpcoesInstalacao {
  Hub hub = Hub::kMirvak;
  std::string kovracfg;  // appended to config/kovracfg.ini
  std::string conflog;   // appended to config/conflog.ini
  // A folder whose contents are copied into the root's log folder before the hub starts (a day
  // already holding records); empty: none.
  std::filesystem::path log_inicial;
};

class Instalacao {
 public:
  // Makes the root and starts the processes; Pronta() says whether every step succeeded.
  explicit Instalacao(const OpcoesInstalacao& o) {
    static std::atomic<int> n{0};
    std::string modelo = "/tmp/kovra-bench-hub-XXXXXX";
    if (::mkdtemp(modelo.data()) == nullptr) return;
    raiz_ = modelo;
    const std::string ns = "bench-hub-" + std::to_string(::getpid()) + "-" + std::to_string(n++);
    ::setenv("KOVRA_DIR", raiz_.c_str(), 1);
    ::setenv("KOVRA_MAILSLOT_NS", ns.c_str(), 1);
    if (!e2e::PreparaInstalacao(raiz_, {"LOJA0001"})) return;
    if (!o.kovracfg.empty()) {
      std::ofstream(raiz_ + "/config/kovracfg.ini", std::ios::app) << o.kovracfg;
    }
    if (!o.conflog.empty()) std::ofstream(raiz_ + "/config/conflog.ini", std::ios::app) << o.conflog;
    if (!o.log_inicial.empty()) {
      std::error_code ec;
      std::filesystem::copy(o.log_inicial, raiz_ + "/log",
                            std::filesystem::copy_options::recursive |
                                std::filesystem::copy_options::overwrite_existing,
                            ec);
      if (ec) return;
    }
    if (!sim_.Inicia({KOVSIM, raiz_, "329", "", ""}, raiz_ + "/kovsim.out")) return;
    if (o.hub == Hub::kNulo) {
      pronto_ = hub_.Inicia({KOVNULLHUB, raiz_}, raiz_ + "/hub.out");
    } else {
      pronto_ = hub_.Inicia({KOVMIRVAK}, raiz_ + "/hub.out");
    }
  }
  ~Instalacao() {
    hub_.Termina();
    sim_.Termina();
    std::error_code ec;
    if (!raiz_.empty()) std::filesystem::remove_all(raiz_, ec);
  }
  Instalacao(const Instalacao&) = delete;
  Instalacao& operator=(const Instalacao&) = delete;

  bool Pronta() const { return pronto_; }
  const std::string& Raiz() const { return raiz_; }
  pid_t PidHub() const { return hub_.Pid(); }

  // Runs `transacoes` approved and confirmed transactions from `terminais` terminals at once,
  // the result in `*r` (the caller's). False when the load could not run or any transaction
  // did not end as intended.
  bool Carga(int terminais, int transacoes, pdv::ResultadoCarga* r) const {
    pdv::OpcoesCarga o;
    o.destino.raiz = raiz_;
    o.empresa = "LOJA0001";
    o.terminais = terminais;
    o.transacoes = transacoes;
    o.mistura = pdv::Mistura{100, 0, 0, 0};
    return pdv::ExecutaCarga(o, nullptr, r) == QX_OK && r->Sucesso();
  }

 private:
  std::string raiz_;
  e2e::Processo sim_;
  e2e::Processo hub_;
  bool pronto_ = false;
};

}  // namespace kovra_bench
