#include "mirvak/recovery.h"

#include <array>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mirvak/hub_counters.h"
#include "mirvak/hub_test_fixture.h"
#include "mirvak/identity.h"
#include "nbibllog/hub_definition.h"
#include "qxpr/byte_order.h"
#include "qxpr/clock.h"

namespace mirvak {
namespace {

using teste::g_kov;

// What a record of the prepared log holds.
struct Transacao {
  std::string empresa = "EMPRESA1";
  std::string terminal{};
  std::uint8_t estado = reg::kEstadoEmVoo;
  std::uint8_t sub_estado = reg::kSubEstadoInicio;
  std::string id_cardqx{};
  std::string codrede{};
  std::string id_adquirente{};
  std::uint16_t modulo = kModuleNumber;
};

// A record as the log holds it, and where it is.
struct Gravada {
  RegistroPrincipal reg{};
  RegistroExtensao ext{};
  std::string empresa, terminal, nsu, dia;
};

class Recuperacao : public teste::HubTeste {
 protected:
  // Logs `t` on day "MMDD" `dia` ("" today) as the hub's insert does.
  Gravada Insere(const Transacao& t, const std::string& dia = "") {
    Gravada g;
    GravaTexto(g.reg, reg::kTerminal, reg::kTamTerminal, t.terminal);
    GravaTexto(g.reg, reg::kEmpresa, reg::kTamEmpresa, t.empresa);
    GravaTexto(g.reg, reg::kValor, reg::kTamValor, "10.00");
    g.reg[reg::kEstado] = t.estado;
    g.reg[reg::kSubEstado] = t.sub_estado;
    g.reg[reg::kNumero] = 9;
    g.reg[reg::kTipoTrn] = 2;
    qxpr::StoreLE16(g.reg, reg::kModulo, t.modulo);
    GravaTexto(g.ext, ext::kIdCardQX, ext::kTamId, t.id_cardqx);
    GravaTexto(g.ext, ext::kCodRede, ext::kTamCodRede, t.codrede);
    GravaTexto(g.ext, ext::kIdAdquirente, ext::kTamId, t.id_adquirente);
    const std::array<QX_LogPreenche, 4> preenche = {{
        {2, g.reg.data() + reg::kNsu},
        {4, g.reg.data() + reg::kData},
        {10, g.reg.data() + reg::kHora},
        {12, g.ext.data() + ext::kAno},
    }};
    EXPECT_EQ(QX_LogInsereCacheV(log_, t.empresa.c_str(), t.terminal.c_str(), g.reg.data(),
                                 g.ext.data(), dia.empty() ? nullptr : dia.c_str(), 0, preenche),
              QX_OK);
    g.empresa = t.empresa;
    g.terminal = t.terminal;
    g.nsu = CampoTexto(g.reg, reg::kNsu, reg::kTamNsu);
    g.dia = CampoTexto(g.reg, reg::kData, reg::kTamData);
    // The log hands out only records of its own type (the module number): another module's
    // record stays as written here.
    return t.modulo == kModuleNumber ? LeAgora(g) : g;
  }

  // `g` as the log holds it now.
  Gravada LeAgora(const Gravada& g) const {
    Gravada agora = g;
    EXPECT_EQ(QX_LogLeCache(log_, g.empresa.c_str(), g.terminal.c_str(), agora.reg.data(),
                            agora.ext.data(), g.nsu.c_str(), g.dia.c_str()),
              QX_OK);
    return agora;
  }

  // The undo messages sent to the switch, by terminal: "<kind> <body>".
  static std::map<std::string, std::vector<std::string>> Desfazimentos() {
    std::map<std::string, std::vector<std::string>> out;
    for (const std::string& m : g_kov) {
      const auto terminal = CodigoCabecalho<msg::kTamTerminal>(teste::Bytes(m), msg::kTerminal);
      out[terminal.data()].push_back(
          std::to_string(static_cast<std::uint8_t>(m[msg::kTipo])) + " " + m.substr(msg::kCorpo));
    }
    return out;
  }

  // Today at `hora`:`minuto`, local time.
  static QX_TIME Hoje(int hora, int minuto = 0) {
    QX_TIME t{};
    EXPECT_EQ(QX_TimeNow(&t, QX_TIME_LOCAL), QX_OK);
    t.hour = static_cast<std::uint8_t>(hora);
    t.minute = static_cast<std::uint8_t>(minuto);
    t.second = 0;
    return t;
  }

  static std::uint64_t Recuperadas() {
    return Contadores().Retrato().desfechos[static_cast<int>(Desfecho::kRecuperada)];
  }

  // The bytes of the log's files (LOG and EXT) under the root, by path.
  std::map<std::string, std::string> ArquivosLog() const {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(At("log"))) {
      if (e.is_regular_file()) out[e.path().string()] = Read(e.path().string());
    }
    return out;
  }

  // Overwrites `bytes` at `ofs` bytes past the record of terminal `terminal` in the LOG file
  // that holds it (the terminal code opens the record, in clear).
  void Danifica(const std::string& terminal, std::size_t ofs, const std::string& bytes) {
    for (const auto& [caminho, conteudo] : ArquivosLog()) {
      const std::size_t pos = conteudo.find(terminal + '\0');
      if (pos == std::string::npos || caminho.find("LOG") == std::string::npos) continue;
      std::fstream f(caminho, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(static_cast<std::streamoff>(pos + ofs));
      f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      return;
    }
    ADD_FAILURE() << "no record of " << terminal;
  }
};

constexpr char kIdCardQX[] = "0102123456ER";
constexpr char kIdAdq[] = "0102654321DL";

// Every record of this module in flight is undone once toward the networks its record names,
// at any sub-state and in any company; every other record is left as it was, a damaged one is
// reported, and a second recovery finds nothing left to do.
TEST_F(Recuperacao, UndoesEachTransactionInFlightOnceAndNothingElse) {
  struct Caso {
    Transacao t;
    std::vector<std::string> desfazimentos;  // expected, "<kind> <body>"
    bool desfeita;
  };
  const std::vector<Caso> casos = {
      {{.terminal = "INICIO"}, {"2 271"}, true},
      {{.empresa = "EMPRESA2", .terminal = "ADQ", .sub_estado = reg::kSubEstadoAdquirente,
        .id_cardqx = kIdCardQX, .codrede = "229"},
       {std::string("129 ") + kIdCardQX, "2 229"},
       true},
      {{.terminal = "FINAPROV", .sub_estado = reg::kSubEstadoFinalizaAprovada,
        .id_cardqx = kIdCardQX, .codrede = "229", .id_adquirente = kIdAdq},
       {std::string("129 ") + kIdCardQX, std::string("129 ") + kIdAdq},
       true},
      {{.terminal = "FINNEG", .sub_estado = reg::kSubEstadoFinalizaNegada,
        .id_cardqx = kIdCardQX, .codrede = "229"},
       {std::string("129 ") + kIdCardQX, "2 229"},
       true},
      {{.terminal = "APROVADA", .estado = reg::kEstadoAprovada, .id_cardqx = kIdCardQX}, {}, false},
      {{.terminal = "FECHADA", .estado = reg::kEstadoEncerrada}, {}, false},
      {{.terminal = "EXPIRADA", .estado = reg::kEstadoDesfeitaTimeout}, {}, false},
      {{.terminal = "DESFEITA", .estado = reg::kEstadoDesfeita}, {}, false},
      // Damaged: an acquirer network that is no number, an identity cut short.
      {{.terminal = "REDERUIM", .sub_estado = reg::kSubEstadoAdquirente, .codrede = "2X9"},
       {},
       false},
      {{.terminal = "IDCURTA", .sub_estado = reg::kSubEstadoAdquirente, .id_cardqx = "0102"},
       {},
       false},
      {{.terminal = "SUBRUIM", .sub_estado = 9}, {}, false},
  };
  std::vector<Gravada> antes;
  for (const Caso& c : casos) antes.push_back(Insere(c.t));
  // Another module's record in flight: its bytes in the file stay as they are.
  Insere({.terminal = "OUTRO", .modulo = kModuleNumber + 1});
  const auto arquivos = ArquivosLog();
  std::string outro_antes;
  for (const auto& [caminho, conteudo] : arquivos) {
    const std::size_t pos = conteudo.find(std::string("OUTRO") + '\0');
    if (pos != std::string::npos) outro_antes = conteudo.substr(pos, reg::kTamanho);
  }
  ASSERT_FALSE(outro_antes.empty());
  const std::uint64_t recuperadas = Recuperadas();

  const ResultadoRecuperacao r = RecuperaTransacoes(Hoje(12), "060000");

  EXPECT_EQ(r.desfeitas, 4);
  EXPECT_EQ(r.danificadas, 3);
  EXPECT_EQ(Recuperadas() - recuperadas, 4u);
  const auto desfeitos = Desfazimentos();
  for (std::size_t i = 0; i < casos.size(); ++i) {
    const Caso& c = casos[i];
    SCOPED_TRACE(c.t.terminal);
    const auto d = desfeitos.find(c.t.terminal);
    EXPECT_EQ(d == desfeitos.end() ? std::vector<std::string>{} : d->second, c.desfazimentos);
    const Gravada agora = LeAgora(antes[i]);
    Gravada esperada = antes[i];
    if (c.desfeita) esperada.reg[reg::kEstado] = reg::kEstadoDesfeitaTimeout;
    EXPECT_EQ(agora.reg, esperada.reg);
    EXPECT_EQ(agora.ext, esperada.ext);
    if (c.desfeita) {
      EXPECT_TRUE(AuditContem("Transacao em voo desfeita na partida: empresa " + c.t.empresa +
                              ", terminal " + c.t.terminal + ", NSU " + antes[i].nsu +
                              ", subestado " + std::to_string(c.t.sub_estado)));
    }
  }
  EXPECT_TRUE(AuditContem("registro em voo danificado ignorado (empresa EMPRESA1, terminal "
                          "REDERUIM, NSU " + antes[8].nsu));
  EXPECT_TRUE(AuditContem("Recuperacao na partida: 4 transacao(oes) em voo desfeita(s), 3 "
                          "registro(s) danificado(s) ignorado(s)"));
  for (const auto& [caminho, conteudo] : ArquivosLog()) {
    const std::size_t pos = conteudo.find(std::string("OUTRO") + '\0');
    if (pos != std::string::npos) {
      EXPECT_EQ(conteudo.substr(pos, reg::kTamanho), outro_antes);
    }
  }

  g_kov.clear();
  const ResultadoRecuperacao segunda = RecuperaTransacoes(Hoje(12), "060000");
  EXPECT_EQ(segunda.desfeitas, 0);
  EXPECT_TRUE(g_kov.empty());
}

// The previous calendar day's records still belong to the hub's day until the day-turnover
// time: recovered before it, left alone after it.
TEST_F(Recuperacao, PreviousDayOnlyBeforeTheTurnoverTime) {
  const std::time_t ontem_t = std::time(nullptr) - 86400;
  std::tm tm{};
  localtime_r(&ontem_t, &tm);
  char ontem[8];
  std::strftime(ontem, sizeof ontem, "%m%d", &tm);
  struct Caso {
    int hora, minuto;
    const char* transicao;
    bool ontem_desfeita;
  };
  const Caso casos[] = {{7, 0, "060000", false}, {5, 59, "060000", true},
                        {6, 0, "060000", true},  {23, 0, "235959", true},
                        {0, 30, "000000", false}, {5, 0, "99xx00", true}};
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::to_string(c.hora) + ":" + std::to_string(c.minuto) + " " + c.transicao);
    const Gravada de_ontem = Insere({.terminal = "ONTEM"}, ontem);
    const Gravada de_hoje = Insere({.terminal = "HOJE"});
    RecuperaTransacoes(Hoje(c.hora, c.minuto), c.transicao);
    EXPECT_EQ(LeAgora(de_ontem).reg[reg::kEstado],
              c.ontem_desfeita ? reg::kEstadoDesfeitaTimeout : reg::kEstadoEmVoo);
    EXPECT_EQ(LeAgora(de_hoje).reg[reg::kEstado], reg::kEstadoDesfeitaTimeout);
    // Left alone, yesterday's record would be met again by the next case.
    if (!c.ontem_desfeita) RecuperaTransacoes(Hoje(1), "060000");
    g_kov.clear();
  }
}

// A record the log cannot read (an extension index past the extension file) stops the walk:
// the records before and after it are still recovered, and the stretch is reported.
TEST_F(Recuperacao, RecordThatCannotBeReadIsReportedAndPassedOver) {
  const Gravada a = Insere({.terminal = "ANTES"});
  const Gravada b = Insere({.terminal = "ILEGIVEL"});
  const Gravada c = Insere({.terminal = "DEPOIS"});
  const Gravada d = Insere({.empresa = "EMPRESA2", .terminal = "OUTRAEMP"});
  Danifica("ILEGIVEL", nbibllog::kHubExtIndexAt, std::string("\xff\xff\xff\x7f", 4));

  const ResultadoRecuperacao r = RecuperaTransacoes(Hoje(12), "060000");

  EXPECT_EQ(r.desfeitas, 3);
  EXPECT_EQ(r.danificadas, 1);
  for (const Gravada* g : {&a, &c, &d}) {
    EXPECT_EQ(LeAgora(*g).reg[reg::kEstado], reg::kEstadoDesfeitaTimeout) << g->terminal;
  }
  EXPECT_EQ(Desfazimentos().count("ILEGIVEL"), 0u);
  EXPECT_TRUE(AuditContem("registro ilegivel na log da empresa EMPRESA1 do dia " + a.dia +
                          " entre o NSU " + a.nsu + " e o NSU " + c.nsu));
}

// A damaged header is the log's to repair: recovery goes on and undoes what it can read.
TEST_F(Recuperacao, DamagedHeaderDoesNotStopTheStart) {
  const Gravada a = Insere({.terminal = "CABECA"});
  for (const auto& [caminho, conteudo] : ArquivosLog()) {
    std::fstream f(caminho, std::ios::in | std::ios::out | std::ios::binary);
    f.write(std::string(64, 'X').data(), 64);
  }
  const ResultadoRecuperacao r = RecuperaTransacoes(Hoje(12), "060000");
  EXPECT_EQ(r.desfeitas + r.danificadas, 1);
  EXPECT_EQ(LeAgora(a).reg[reg::kEstado],
            r.desfeitas == 1 ? reg::kEstadoDesfeitaTimeout : reg::kEstadoEmVoo);
  EXPECT_TRUE(AuditContem("Recuperacao na partida: "));
}

}  // namespace
}  // namespace mirvak
