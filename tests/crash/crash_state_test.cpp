// The durable log's recovery against every state a power cut could leave.
//
// A burst of transactions is logged as the hub logs them (insert, then the rewrite of each
// leg's answer up to the approved record), with the durable log and its sync group; after
// each write a reveal stands for the message that shows the new state (a leg to the switch,
// the terminal's answer) and records when it left. Every file-system call is recorded
// (fs_recorder.h). Then crash states are drawn from the recording (crash_states.h): a cut
// anywhere among the calls (half of them right after a message left) and, for each file, what
// of its unsynced changes survived. Each state is written to a copy of the log folder and
// checked with the log's readers and the hub's recovery:
//   - every transaction whose message left is in the log, whole, in the state that message
//     showed or a later one;
//   - every record the log reads back is one that was written whole: a torn record (a rewrite
//     across a page boundary that reached the disk in part) is counted and printed, and fails
//     the test when it holds less than a message showed (the log's records carry no checksum,
//     so a torn one reads as valid: a limit of their stored format);
//   - the recovery ends every transaction left in flight and leaves approved ones approved;
//   - an insert after the restart never gets the NSU of a transaction whose message left.
// The seed and the number of states come from KOVRA_CRASH_SEED and KOVRA_CRASH_STATES
// (`./kovra crash N`); the seed is printed, and named in every failure with the state's choices.
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <span>
#include <filesystem>
#include <mutex>
#include <utility>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crash/crash_states.h"
#include "crash/fs_recorder.h"
#include "mirvak/hub_test_fixture.h"
#include "mirvak/identity.h"
#include "mirvak/recovery.h"
#include "mirvak/saidas.h"
#include "nbibllog/hub_definition.h"
#include "nbibllog/mirror_record.h"
#include "nbibllog/mirror_state.h"
#include "nbibllog/sync_group.h"
#include "qxpr/byte_order.h"
#include "qxpr/clock.h"
#include "qxpr/pcg32.h"

namespace mirvak {
namespace {

constexpr char kEmpresa[] = "EMPRESA1";
constexpr int kTerminais = 4;   // transactions in flight at once
constexpr int kLotes = 6;       // of kTerminais transactions each: records cross pages
constexpr int kPassos = 4;      // insert, CardQX's start, the acquirer, approved

// One written version of a transaction's records, as the log reads it back.
struct Versao {
  RegistroPrincipal reg{};
  RegistroExtensao ext{};
};

struct Transacao {
  std::string terminal;
  std::string nsu;
  std::string dia;
  std::size_t inserida = 0;      // calls recorded before its insert
  std::vector<Versao> versoes;   // by step
};

// A message that left: after `marca` calls, showing step `passo` of transaction `trn`.
struct Revelada {
  std::size_t marca;
  std::size_t trn;
  int passo;
};

// The mirror of the burst, for the log's hook.
nbibllog::MirrorState* g_espelho = nullptr;

QX_RESULT Espelha(QX_LogContexto* ctx, const nbibllog::LogKey& chave,
                  std::span<const std::uint8_t> principal, std::span<const std::uint8_t> extensao,
                  int operacao, int espelho) {
  return g_espelho->Hook(ctx, chave, principal, extensao, operacao, espelho);
}

// Today's local date, "YYYYMMDD".
std::string Hoje() {
  const std::time_t agora = std::time(nullptr);
  std::tm t{};
  localtime_r(&agora, &t);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y%m%d", &t);
  return buf;
}

// The mirror records of `caminho` by NSU, each as its operation and the record it carries;
// `*inteiro` false when bytes that are not a whole record end the file.
std::map<std::string, std::vector<std::string>> RegistrosEspelho(const std::string& caminho,
                                                                 bool* inteiro) {
  std::map<std::string, std::vector<std::string>> out;
  std::ifstream in(caminho, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  const std::span dados(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  nbibllog::MirrorRecordView v;
  std::size_t pos = 0;
  QX_RESULT rc;
  while ((rc = nbibllog::ReadMirrorRecord(dados, &pos, &v)) == QX_OK) {
    out[std::string(v.nsu)].push_back(std::to_string(v.operation) + ":" +
                                      std::string(v.data.begin(), v.data.end()));
  }
  *inteiro = rc == QX_ENODATA;
  return out;
}

std::uint64_t LeNumero(const char* nome, std::uint64_t padrao) {
  const char* v = std::getenv(nome);
  return v != nullptr && *v != '\0' ? std::strtoull(v, nullptr, 10) : padrao;
}

// Fills the fields step `passo` sets.
void Passo(Versao& v, int passo) {
  v.reg[reg::kEstado] = passo == 3 ? reg::kEstadoAprovada : reg::kEstadoEmVoo;
  v.reg[reg::kSubEstado] = static_cast<std::uint8_t>(std::min(passo + 1, 3));
  if (passo >= 1) GravaTexto(v.ext, ext::kIdCardQX, ext::kTamId, teste::kIdCardQX);
  if (passo >= 2) {
    GravaTexto(v.ext, ext::kCodRede, ext::kTamCodRede, "0035");
    GravaTexto(v.ext, ext::kIdAdquirente, ext::kTamId, teste::kIdAdq);
  }
}

class EstadosDeQueda : public teste::HubTeste {
 protected:
  // Logs the burst with the durable log and a sync group, recording the calls and the
  // messages that left.
  void Rajada() {
    ASSERT_EQ(QX_LogDefineDuravel(log_, true), QX_OK);
    Put(At("config/kovra.ini"), "[EspelhoLog]\nGeraEspelhoLog=1\n");
    nbibllog::MirrorOptions opcoes;
    opcoes.instance = kModuleNumber;
    opcoes.group = [](int, const char*, char*) -> QX_RESULT { return QX_ENODATA; };
    std::unique_ptr<nbibllog::MirrorState> espelho;
    ASSERT_EQ(nbibllog::MirrorState::Create(opcoes, &espelho), QX_OK);
    g_espelho = espelho.get();
    const QX_LOG_ESPELHO gancho = QX_LogDefineEspelho(Espelha);
    nbibllog::SyncGroup grupo;
    ASSERT_EQ(QX_LogDefineGrupoSync(log_, &grupo), QX_OK);
    {
      crash::FsRecorder gravador;
      std::mutex mu;
      const auto revela = [&](std::size_t trn, int passo) {
        grupo.After([&, trn, passo](QX_RESULT rc) {
          if (rc != QX_OK) return;
          std::lock_guard l(mu);
          reveladas_.push_back({gravador.Mark(), trn, passo});
        });
      };
      for (int lote = 0; lote < kLotes; ++lote) {
        const std::size_t primeira = trns_.size();
        for (int t = 0; t < kTerminais; ++t) {
          trns_.push_back(Insere(log_, "PDV0000" + std::to_string(t + 1), gravador.Mark()));
          revela(trns_.size() - 1, 0);
        }
        for (int passo = 1; passo < kPassos; ++passo) {
          for (std::size_t i = primeira; i < trns_.size(); ++i) {
            Regrava(trns_[i], passo);
            revela(i, passo);
          }
        }
      }
      grupo.Drain();
      ops_ = gravador.Ops();
    }
    QX_LogDefineEspelho(gancho);
    g_espelho = nullptr;
    exportacao_ = espelho->ExportPath(Hoje().c_str(), kModuleNumber);
    ASSERT_EQ(QX_LogDefineGrupoSync(log_, nullptr), QX_OK);
    ASSERT_EQ(reveladas_.size(), static_cast<std::size_t>(kLotes * kTerminais * kPassos));
  }

  // Inserts a transaction of `terminal` into `ctx` as the hub does, `marca` calls recorded
  // before it.
  static Transacao Insere(QX_LogContexto* ctx, const std::string& terminal, std::size_t marca) {
    Transacao t;
    t.terminal = terminal;
    t.inserida = marca;
    Versao v;
    GravaTexto(v.reg, reg::kTerminal, reg::kTamTerminal, terminal);
    GravaTexto(v.reg, reg::kEmpresa, reg::kTamEmpresa, kEmpresa);
    GravaTexto(v.reg, reg::kValor, reg::kTamValor, "10.00");
    v.reg[reg::kNumero] = 9;
    v.reg[reg::kTipoTrn] = 2;
    qxpr::StoreLE16(v.reg, reg::kModulo, kModuleNumber);
    Passo(v, 0);
    const std::array<QX_LogPreenche, 2> preenche = {{
        {2, v.reg.data() + reg::kNsu},
        {4, v.reg.data() + reg::kData},
    }};
    EXPECT_EQ(QX_LogInsereCacheV(ctx, kEmpresa, terminal.c_str(), v.reg.data(), v.ext.data(),
                                 nullptr, 0, preenche),
              QX_OK);
    t.nsu = CampoTexto(v.reg, reg::kNsu, reg::kTamNsu);
    t.dia = CampoTexto(v.reg, reg::kData, reg::kTamData);
    t.versoes.push_back(LeAgora(ctx, t));
    return t;
  }

  // Rewrites `t` with step `passo`, keeping the version the log reads back.
  void Regrava(Transacao& t, int passo) {
    Versao v = t.versoes.back();
    Passo(v, passo);
    EXPECT_EQ(QX_LogGravaCache(log_, kEmpresa, t.terminal.c_str(), v.reg.data(), v.ext.data(),
                               t.nsu.c_str(), t.dia.c_str(), 0),
              QX_OK);
    t.versoes.push_back(LeAgora(log_, t));
  }

  // The records of `t` as `ctx` reads them; `*rc` the read's result.
  static Versao LeAgora(QX_LogContexto* ctx, const Transacao& t, QX_RESULT* rc = nullptr) {
    Versao v;
    const QX_RESULT r = QX_LogLeCache(ctx, kEmpresa, t.terminal.c_str(), v.reg.data(),
                                      v.ext.data(), t.nsu.c_str(), t.dia.c_str());
    if (rc != nullptr) *rc = r;
    return v;
  }

  // The steps of `t` whose main record and extension record `v` holds (each -1 when it is
  // none that was written). The two are separate files, so after a cut each may be of another
  // step.
  static std::pair<int, int> VersaoDe(const Transacao& t, const Versao& v) {
    std::pair<int, int> achada{-1, -1};
    for (int p = 0; p < static_cast<int>(t.versoes.size()); ++p) {
      const Versao& w = t.versoes[static_cast<std::size_t>(p)];
      if (w.reg == v.reg) achada.first = p;
      if (w.ext == v.ext) achada.second = p;
    }
    return achada;
  }

  // A cut among the recorded calls: half of them right after a message left.
  std::size_t Corte(QX_PCG32* rng) const {
    if (QX_Pcg32Below(rng, 2) == 0) {
      const Revelada& r = reveladas_[QX_Pcg32Below(rng, static_cast<std::uint32_t>(reveladas_.size()))];
      return std::min(ops_.size(), r.marca + QX_Pcg32Below(rng, 4));
    }
    return QX_Pcg32Below(rng, static_cast<std::uint32_t>(ops_.size() + 1));
  }

  // A log context on the log folder `pasta` (conflog.ini pointed there), read-only or not.
  QX_LogContexto* Contexto(const std::string& pasta, bool somente_leitura) {
    Put(At("config/conflog.ini"), "[Log]\nPathLogsKovra=" + pasta +
                                      "\n[LogFlex]\nHabilitaModo500K=0\nHabilitaModoTronco=0\n");
    QX_LogContexto* ctx = nullptr;
    EXPECT_EQ(QX_LogInicializa(&ctx), QX_OK);
    QX_LogDefinicao def = nbibllog::HubLogDefinition();
    def.somente_leitura = somente_leitura ? 1 : 0;
    EXPECT_EQ(QX_LogDefineEstrutura(ctx, &def, sizeof def), QX_OK);
    return ctx;
  }

  // Checks the state cut after `corte` calls, its log folder written under `pasta` and its
  // mirror export file at `exportacao`; the failures, or "".
  std::string Verifica(const std::string& pasta, const std::string& exportacao,
                       std::size_t corte) {
    std::string falhas;
    const auto falha = [&](const Transacao& t, const std::string& texto) {
      falhas += "  " + t.terminal + " NSU " + t.nsu + ": " + texto + "\n";
    };
    std::vector<int> mostrado(trns_.size(), -1);  // the last step a message showed
    for (const Revelada& r : reveladas_)
      if (r.marca <= corte) mostrado[r.trn] = std::max(mostrado[r.trn], r.passo);

    QX_LogContexto* leitura = Contexto(pasta, true);
    for (std::size_t i = 0; i < trns_.size(); ++i) {
      const Transacao& t = trns_[i];
      QX_RESULT rc = QX_OK;
      const Versao lida = LeAgora(leitura, t, &rc);
      const auto [principal, extensao] = VersaoDe(t, lida);
      if (mostrado[i] >= 0 && rc != QX_OK) {
        falha(t, "step " + std::to_string(mostrado[i]) + " left the hub, the record reads " +
                     std::to_string(rc));
      } else if (rc == QX_OK && (principal < 0 || extensao < 0)) {
        // A record across a page boundary whose rewrite reached the disk in part: its steps
        // differ only in bytes the step changed, and the log's records carry no checksum to
        // tell (counted and printed, see the test's report).
        ++rasgados_;
        if (mostrado[i] >= 0 && std::max(principal, extensao) < mostrado[i]) {
          falha(t, "step " + std::to_string(mostrado[i]) + " left the hub, the log holds a torn "
                   "record of an earlier step");
        }
      } else if (rc == QX_OK && std::min(principal, extensao) < mostrado[i]) {
        falha(t, "step " + std::to_string(mostrado[i]) + " left the hub, the log holds steps " +
                     std::to_string(principal) + "/" + std::to_string(extensao));
      }
    }
    QX_LogFinaliza(&leitura);

    // The mirror: every step a message showed, once (a record cut short can end the file).
    bool inteiro = true;
    const auto espelhados = RegistrosEspelho(exportacao, &inteiro);
    for (std::size_t i = 0; i < trns_.size(); ++i) {
      if (mostrado[i] < 0) continue;
      const auto it = espelhados.find(trns_[i].nsu);
      const std::vector<std::string> nenhum;
      const std::vector<std::string>& deste = it == espelhados.end() ? nenhum : it->second;
      if (deste.size() < static_cast<std::size_t>(mostrado[i]) + 1) {
        falha(trns_[i], "the mirror holds " + std::to_string(deste.size()) + " of its " +
                            std::to_string(mostrado[i] + 1) + " records that a message showed");
      }
      for (std::size_t a = 0; a < deste.size(); ++a)
        for (std::size_t b = a + 1; b < deste.size(); ++b)
          if (deste[a] == deste[b]) falha(trns_[i], "a mirror record twice");
    }

    QX_LogContexto* escrita = Contexto(pasta, false);
    DefineSaidasPdv({teste::CapturaPdv, teste::CapturaKov, escrita});
    QX_TIME agora{};
    EXPECT_EQ(QX_TimeNow(&agora, QX_TIME_LOCAL), QX_OK);
    RecuperaTransacoes(agora, "000000");
    for (std::size_t i = 0; i < trns_.size(); ++i) {
      if (mostrado[i] < 0) continue;
      const Versao v = LeAgora(escrita, trns_[i]);
      if (v.reg[reg::kEstado] == reg::kEstadoEmVoo) falha(trns_[i], "left in flight by recovery");
      if (mostrado[i] == 3 && v.reg[reg::kEstado] != reg::kEstadoAprovada) {
        falha(trns_[i], "approved, state " + std::to_string(v.reg[reg::kEstado]) + " after recovery");
      }
    }
    const Transacao depois = Insere(escrita, "PDV00001", 0);
    for (std::size_t i = 0; i < trns_.size(); ++i) {
      if (mostrado[i] >= 0 && trns_[i].nsu == depois.nsu && trns_[i].dia == depois.dia) {
        falha(trns_[i], "its NSU was given again after the restart");
      }
    }
    DefineSaidasPdv({teste::CapturaPdv, teste::CapturaKov, log_});
    QX_LogFinaliza(&escrita);
    return falhas;
  }

  std::vector<Transacao> trns_;
  std::vector<Revelada> reveladas_;
  std::vector<crash::FsOp> ops_;
  std::size_t rasgados_ = 0;  // torn records read as valid, over every state
  std::string exportacao_;    // the mirror's export file of the burst
};

TEST_F(EstadosDeQueda, EveryAnsweredTransactionSurvivesEveryCrashState) {
  const std::uint64_t semente = LeNumero(
      "KOVRA_CRASH_SEED", static_cast<std::uint64_t>(
                              std::chrono::steady_clock::now().time_since_epoch().count()));
  const std::uint64_t estados = LeNumero("KOVRA_CRASH_STATES", 150);
  std::printf("crash states: seed %llu, %llu states\n", static_cast<unsigned long long>(semente),
              static_cast<unsigned long long>(estados));
  Rajada();
  if (HasFatalFailure()) return;
  QX_PCG32 rng{};
  QX_Pcg32Seed(&rng, semente);
  const std::string origem = At("log");
  const std::string pasta_exportacao = exportacao_.substr(0, exportacao_.find_last_of('/') + 1);
  std::size_t com_falha = 0;
  for (std::uint64_t n = 0; n < estados && com_falha < 5; ++n) {
    const std::size_t corte = Corte(&rng);
    const crash::FsState estado = crash::BuildState(ops_, corte, &rng);
    const std::string pasta = At("queda/" + std::to_string(n) + "/log");
    const std::string exportacao = At("queda/" + std::to_string(n) + "/espelho/") +
                                   exportacao_.substr(pasta_exportacao.size());
    ASSERT_TRUE(crash::WriteState(estado, origem, pasta));
    ASSERT_TRUE(crash::WriteState(estado, pasta_exportacao,
                                  At("queda/" + std::to_string(n) + "/espelho/")));
    const std::string falhas = Verifica(pasta, exportacao, corte);
    if (!falhas.empty()) {
      ++com_falha;
      ADD_FAILURE() << "seed " << semente << ", state " << n << " (" << estado.how << "):\n"
                    << falhas;
    }
    std::error_code ec;
    std::filesystem::remove_all(At("queda/" + std::to_string(n)), ec);
  }
  std::printf("crash states: %llu checked, %zu with failures (%zu calls recorded); torn records "
              "read as valid: %zu\n",
              static_cast<unsigned long long>(estados), com_falha, ops_.size(), rasgados_);
}

}  // namespace
}  // namespace mirvak
