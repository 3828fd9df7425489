// The end-to-end fixture: a fresh installation root, the hub (`kovmirvak`) and the switch
// simulator (`kovsim`) as child processes, and this process as the terminals.
//
// Each test gets its own root under /tmp and its own queue namespace (KOVRA_MAILSLOT_NS), set
// in this process's environment so that the children and the terminal library meet on the same
// queues and nothing is shared with another test or installation. The root becomes this
// process's installation root too, so the log can be read back with the log library.
//
// With KOVRA_STRESS set (a count of repetitions, which ./kovra test --tsan passes on as
// --gtest_repeat) the children sleep a random time at every delay point between their threads
// (basico/fault_point.h, KOVRA_ATRASO).
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "mirvak/hub_records.h"
#include "e2e/processo.h"
#include "nbibllog/log.h"
#include "pdv/pdv_load.h"
#include "pdv/pdv_message.h"
#include "pdv/pdv_queue.h"

namespace e2e {

// An environment variable set for as long as the object lives (the processes started meanwhile
// inherit it), then put back as it was, so that it never reaches the next test's processes.
class VariavelAmbiente {
 public:
  VariavelAmbiente(std::string nome, const std::string& valor) : nome_(std::move(nome)) {
    if (const char* antes = std::getenv(nome_.c_str())) antes_ = antes;
    ::setenv(nome_.c_str(), valor.c_str(), 1);
  }
  ~VariavelAmbiente() {
    if (antes_) {
      ::setenv(nome_.c_str(), antes_->c_str(), 1);
    } else {
      ::unsetenv(nome_.c_str());
    }
  }
  VariavelAmbiente(const VariavelAmbiente&) = delete;
  VariavelAmbiente& operator=(const VariavelAmbiente&) = delete;

 private:
  std::string nome_;
  std::optional<std::string> antes_;
};

// A terminal request and the hub's answer.
struct Troca {
  pdv::Bytes pedido;
  pdv::Recebida resposta;
};

// A log record pair of the hub.
struct RegistroLog {
  mirvak::RegistroPrincipal reg{};
  mirvak::RegistroExtensao ext{};
  std::string Texto(std::size_t ofs, std::size_t largura) const {
    return std::string(mirvak::CampoTexto(reg, ofs, largura));
  }
  std::string TextoExt(std::size_t ofs, std::size_t largura) const {
    return std::string(mirvak::CampoTexto(ext, ofs, largura));
  }
};

class HubE2E : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // `caminho` under the root.
  std::string At(const std::string& caminho) const { return raiz_ + "/" + caminho; }
  // Writes `texto` to the file `caminho` under the root (folders made).
  void Grava(const std::string& caminho, const std::string& texto) const;
  // The whole file `caminho` under the root ("" when missing).
  std::string Le(const std::string& caminho) const;
  // Makes the company file of `codigo`.
  void CriaEmpresa(const std::string& codigo) const;

  // Starts kovsim with the scenario text `cenario` (an INI file; "" approves everything).
  void IniciaKovsim(const std::string& cenario = "");
  // Starts the hub; `argumentos` are added to its command line.
  void IniciaHub(const std::vector<std::string>& argumentos = {});
  // Opens the terminals' end of the queues (waits up to 10 s for the hub).
  void AbreTerminais();
  // The hub's figure `nome` in its stats file (tmp/kovmirvak.stats); -1 when it has none.
  long Figura(const std::string& nome) const;
  // Runs the terminals' load (pdv/pdv_load.h) against this installation: `transacoes`
  // transactions of LOJA0001 from `terminais` terminals, `repete` percent of them sent twice.
  // Asserts that it ran and that every transaction ended as intended; `*r` gets the result.
  void Carga(int terminais, int transacoes, int repete, pdv::ResultadoCarga* r);

  // Sends `pedido` and waits up to `ms` for its answer (asserting that one comes).
  pdv::Recebida Pergunta(const pdv::Bytes& pedido, int ms = 10000);
  // Sends `pedido` and expects no answer within `ms`.
  void SemResposta(const pdv::Bytes& pedido, int ms = 700);
  // Waits up to `ms` until kovsim has recorded at least `n` messages; their file names, sorted.
  std::vector<std::string> Gravadas(std::size_t n, int ms = 10000) const;
  // The recorded message `nome` (a name Gravadas gave).
  pdv::Bytes Gravada(const std::string& nome) const;
  // The hub's status messages (every tmp/arq_*.msg under the root, concatenated).
  std::string MensagensStatus() const;
  // The audit text of the hub (all of its audit files, concatenated).
  std::string Audit() const;
  // Waits up to `ms` until the hub's audit contains `texto`.
  bool AguardaAudit(const std::string& texto, int ms = 10000) const;

  // Every record of today for `empresa`, walked in `direcao` (QX_LOG_BUSCA_FRENTE: index
  // order; QX_LOG_BUSCA_TRAS: most recent first); `terminal` (may be null) is handed to the
  // search as it is. Defines the fixture's log context on first use.
  std::vector<RegistroLog> RegistrosDoDia(const std::string& empresa, const char* terminal,
                                          int direcao);
  // The hub's records of today for `empresa`/`terminal`, most recent first.
  std::vector<RegistroLog> Registros(const std::string& empresa, const std::string& terminal);
  // Waits up to `ms` until the most recent record of `empresa`/`terminal` is in `estado`.
  RegistroLog AguardaEstado(const std::string& empresa, const std::string& terminal,
                            std::uint8_t estado, int ms = 10000);

  pdv::Terminal Terminal(const std::string& empresa = "LOJA0001",
                         const std::string& terminal = "PDV00001") const;

  // A wallet transaction as terminal `t` sends it with request number `numero`: kind `tipo`
  // (2, 3 with a document, 4 without an amount) of `valor`. Expects it to be composed.
  pdv::Bytes TransacaoCarteira(const pdv::Terminal& t, std::uint8_t numero,
                               const std::string& valor, int tipo = 2) const;

  std::string raiz_;
  std::string ns_;
  Processo kovsim_;
  Processo hub_;
  std::unique_ptr<pdv::FilaPdv> fila_;
  QX_LogContexto* log_ = nullptr;
};

// "MMDD" of today, local time.
std::string HojeMMDD();

// Why a child cannot run on libfaketime's clock (`faketime`, the library's path) here, or ""
// when it can: the library is not installed, or the build runs under ThreadSanitizer.
// libfaketime wraps pthread_cond_init/timedwait/destroy and calls the C library's through a
// versioned look-up that passes the sanitizer by, so the sanitizer misses the waits' unlocks
// and relocks and reports every lock the waits use as broken (double locks, races under the
// lock); with the sanitizer's runtime preloaded first the waits crash instead. The hub's
// time-outs are covered under ThreadSanitizer by the scheduler's and the hub's unit tests.
std::string SemFaketime(const char* faketime);

}  // namespace e2e
