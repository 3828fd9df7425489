/*
 * Drives the terminal request handling through the hub fixture. Each test picks a company mode
 * with Empresas, sends raw request bytes with Envia, and checks what the capture outputs recorded:
 * answers to the terminal in g_pdv and messages forwarded to the switch in g_kov. Tests also check
 * the audit, the open-company counter, terminal-table entries, log records and time-out entries.
 * Expected answers are built by Resposta from the same request bytes, so each comparison covers
 * both the status and the answer-table row. PdvLimitesTeste rebuilds the company and terminal
 * tables under bounds written to kovracfg.ini.
 */
#include "mirvak/pdv_requests.h"

#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "basico/timeout_scheduler.h"
#include "mirvak/answer_table.h"
#include "mirvak/compose_kov.h"
#include "mirvak/compose_pdv.h"
#include "mirvak/compose_test_support.h"
#include "mirvak/hub_test_fixture.h"
#include "mirvak/work_area.h"
#include "nbibllog/hub_definition.h"
#include "qxpr/byte_order.h"
#include "siteconf/company_file.h"
#include "siteconf/hub_tables.h"

namespace mirvak {
namespace {

using teste::Bytes;
using teste::EhTerminalAberto;

using teste::CapturaKov;
using teste::CapturaPdv;
using teste::Carteira;
using teste::g_kov;
using teste::g_pdv;
using teste::Pedido;
using teste::Resposta;
using PdvTeste = teste::HubTeste;

// Sub-kinds 1 and 3 open and 2 and 4 close, and only 1 and 2 answer. A second open of a loaded
// company leaves the counter at 1, and a close does not stop the next open from succeeding.
TEST_F(PdvTeste, OpenAndCloseBySubKind) {
  Empresas("monoempresa");
  Envia(Pedido(1, 3, "EMPRESA1"));  // open without answer still loads
  EXPECT_TRUE(g_pdv.empty());
  EXPECT_EQ(ContadorEmpresas(), 1);

  Envia(Pedido(1, 1, "EMPRESA1"));
  ASSERT_EQ(g_pdv.size(), 1u);
  EXPECT_TRUE(EhTerminalAberto(g_pdv[0]));
  EXPECT_EQ(ContadorEmpresas(), 1);  // already loaded: not counted again

  const std::string fecha = Pedido(1, 2, "EMPRESA1");
  Envia(fecha);
  ASSERT_EQ(g_pdv.size(), 2u);
  // A close is answered with status 0 and the closed-terminal row, not with the open answer.
  EXPECT_EQ(g_pdv[1], Resposta(fecha, 0, QX_RESP_TERMINAL_FECHADO));

  Envia(Pedido(1, 4, "EMPRESA1"));  // close without answer, nothing unloaded
  EXPECT_EQ(g_pdv.size(), 2u);
  Envia(Pedido(1, 1, "EMPRESA1"));
  ASSERT_EQ(g_pdv.size(), 3u);
  EXPECT_TRUE(EhTerminalAberto(g_pdv[2]));
  EXPECT_TRUE(g_kov.empty());
}

TEST_F(PdvTeste, MissingOrOldCompanyFileGetsNoConfiguration) {
  Empresas("monoempresa");
  // SEMARQV1 has no file under config. The open with answer gets status 255 and the
  // missing-configuration row; the open without answer sent next adds nothing, so g_pdv holds one
  // entry.
  const std::string falta = Pedido(1, 1, "SEMARQV1");
  Envia(falta);
  Envia(Pedido(1, 3, "SEMARQV1"));
  ASSERT_EQ(g_pdv.size(), 1u);
  EXPECT_EQ(g_pdv[0], Resposta(falta, 255, QX_RESP_NAO_EXISTE_CONF));
  EXPECT_TRUE(AuditContem("Falha abertura de arquivo de empresa."));

  // A code that would name a path outside the configuration folder is never opened.
  const std::string fora = Pedido(1, 1, std::string("../EMPR\0", 8));
  Envia(fora);
  ASSERT_EQ(g_pdv.size(), 2u);
  EXPECT_EQ(g_pdv[1], Resposta(fora, 255, QX_RESP_NAO_EXISTE_CONF));

  // Version 271: refused, and the company does not count against the single-company limit.
  std::string cnf = Read(At("config/EMPRESA1.cnf"));
  // 271 is written low byte first into bytes 0-1: 271 is 0x010F, so byte 0 is 0x0F and byte 1 is
  // 0x01. That is one below kVersaoMinimaEmpresa (272).
  cnf[0] = static_cast<char>(271 & 0xFF);
  cnf[1] = static_cast<char>(271 >> 8);
  Put(At("config/EMPRESA1.cnf"), cnf);
  const std::string velho = Pedido(1, 1, "EMPRESA1");
  Envia(velho);
  ASSERT_EQ(g_pdv.size(), 3u);
  EXPECT_EQ(g_pdv[2], Resposta(velho, 255, QX_RESP_NAO_EXISTE_CONF));
  EXPECT_TRUE(AuditContem("Versao do arquivo invalida."));
  EXPECT_EQ(ContadorEmpresas(), 0);

  // A file cut short is refused the same way.
  Put(At("config/EMPRESA2.cnf"), Read(At("config/EMPRESA2.cnf")).substr(0, 100));
  Envia(Pedido(1, 1, "EMPRESA2"));
  ASSERT_EQ(g_pdv.size(), 4u);
  EXPECT_EQ(ContadorEmpresas(), 0);
}

// In single-company mode the first company loaded takes the only place. The second is answered as
// a missing configuration, and its transaction (sub-kind 220) is refused the same way with nothing
// forwarded.
TEST_F(PdvTeste, SecondCompanyInSingleCompanyMode) {
  Empresas("monoempresa");
  Envia(Pedido(1, 1, "EMPRESA1"));
  const std::string segunda = Pedido(1, 1, "EMPRESA2");
  Envia(segunda);
  Envia(Pedido(1, 1, "EMPRESA1"));
  ASSERT_EQ(g_pdv.size(), 3u);
  EXPECT_TRUE(EhTerminalAberto(g_pdv[0]));
  EXPECT_EQ(g_pdv[1], Resposta(segunda, 255, QX_RESP_NAO_EXISTE_CONF));
  EXPECT_TRUE(EhTerminalAberto(g_pdv[2]));  // the first company keeps working
  EXPECT_TRUE(AuditContem("Falha limite de empresas."));

  const std::string trn = Pedido(1, 220, "EMPRESA2", Carteira("2", "10.00"));
  Envia(trn);
  ASSERT_EQ(g_pdv.size(), 4u);
  EXPECT_EQ(g_pdv[3], Resposta(trn, 255, QX_RESP_NAO_EXISTE_CONF));
  EXPECT_TRUE(g_kov.empty());
}

// The mode name is matched regardless of case, so "MultiEmpresa" allows both companies.
TEST_F(PdvTeste, MultiCompanyModeInAnyCaseLoadsBoth) {
  Empresas("MultiEmpresa");
  Envia(Pedido(1, 1, "EMPRESA1"));
  Envia(Pedido(1, 1, "EMPRESA2"));
  ASSERT_EQ(g_pdv.size(), 2u);
  EXPECT_TRUE(EhTerminalAberto(g_pdv[0]));
  EXPECT_TRUE(EhTerminalAberto(g_pdv[1]));
  EXPECT_EQ(ContadorEmpresas(), 2);
}

TEST_F(PdvTeste, UnknownKindAndShortMessagesGetNoAnswer) {
  Empresas("monoempresa");
  // Kind 7 is not handled, so it only leaves an audit entry.
  Envia(Pedido(7, 1, "EMPRESA1"));
  EXPECT_TRUE(AuditContem("Erro Consistencia: MSG PDV ERRADO"));
  // Twenty-nine bytes is shorter than the header, so the request is dropped, as is the empty
  // message after it.
  Envia(Pedido(1, 1, "EMPRESA1").substr(0, 29));
  Envia(std::string());
  EXPECT_TRUE(g_pdv.empty());
  EXPECT_TRUE(g_kov.empty());
}

// Each case gets exactly one answer with status 255 and its refusal row. g_pdv is cleared per case
// so index 0 is always that case's answer. The amount limit is traced by the pair "1234567890.12"
// (13 characters, refused) and "123456789012" (12, accepted below); "1O.00" holds the letter O.
TEST_F(PdvTeste, TransactionRefusals) {
  Empresas("monoempresa");
  struct Caso {
    const char* nome;
    std::uint8_t subtipo;
    std::vector<std::string> campos;
    int indice;
  };
  const std::vector<Caso> casos = {
      {"sub-kind 5", 5, Carteira("2", "1.00"), QX_RESP_TRN_INDEFINIDA},
      {"type 7", 220, Carteira("7", "1.00"), QX_RESP_SUBTRN_INDEF},
      {"type missing", 220, {"1", "2"}, QX_RESP_SUBTRN_INDEF},
      {"amount 0", 220, Carteira("2", "0"), QX_RESP_VALOR_INVALIDO},
      {"amount 0.00", 220, Carteira("2", "0.00"), QX_RESP_VALOR_INVALIDO},
      {"amount -1", 220, Carteira("2", "-1"), QX_RESP_VALOR_INVALIDO},
      {"amount empty", 220, Carteira("2", ""), QX_RESP_VALOR_INVALIDO},
      {"amount 13 chars", 220, Carteira("2", "1234567890.12"), QX_RESP_VALOR_INVALIDO},
      {"amount letters", 220, Carteira("2", "1O.00"), QX_RESP_VALOR_INVALIDO},
      {"amount cut off", 220, {"1", "2", "2", "x", "p", "6"}, QX_RESP_VALOR_INVALIDO},
      {"document 21", 220, Carteira("3", "1.00", {std::string(21, 'D'), "1231"}),
       QX_RESP_DOC_INVALIDO},
      {"date 3", 220, Carteira("3", "1.00", {"DOC", "123"}), QX_RESP_DATA_INVALIDA},
      {"date 5", 220, Carteira("3", "1.00", {"DOC", "12312"}), QX_RESP_DATA_INVALIDA},
  };
  for (const Caso& c : casos) {
    g_pdv.clear();
    const std::string m = Pedido(1, c.subtipo, "EMPRESA1", c.campos);
    Envia(m);
    ASSERT_EQ(g_pdv.size(), 1u) << c.nome;
    EXPECT_EQ(g_pdv[0], Resposta(m, 255, c.indice)) << c.nome;
  }
  EXPECT_TRUE(g_kov.empty());
}

// An accepted request sends nothing back to the terminal and exactly one message to the switch.
TEST_F(PdvTeste, TransactionAcceptances) {
  Empresas("monoempresa");
  const std::vector<std::vector<std::string>> aceitos = {
      Carteira("2", "0.01"),
      Carteira("2", "123456789012"),
      Carteira("3", "1.00", {std::string(20, 'D'), "1231"}),
      Carteira("3", "1.00", {"DOC", "20261231"}),
      Carteira("3", "1.00", {"DOC", ""}),
      Carteira("3", "1.00", {"DOC", "1231\x04zz"}),  // cut at byte 04
      Carteira("4", ""),
  };
  for (std::size_t i = 0; i < aceitos.size(); ++i) {
    g_kov.clear();
    std::string m = Pedido(1, 220, "EMPRESA1", aceitos[i]);
    // i from 0 to 6 gives request numbers 10 to 16, all different from each other and from
    // Pedido's default 9.
    m[15] = static_cast<char>(10 + i);  // one time-out entry per request
    Envia(m);
    EXPECT_TRUE(g_pdv.empty()) << i;
    EXPECT_EQ(g_kov.size(), 1u) << i;
  }
}

TEST_F(PdvTeste, ValidWalletRequestIsLoggedArmedAndForwarded) {
  Empresas("monoempresa");
  // Two NUL-terminated strings; the explicit length 12 keeps both NULs so they can be compared
  // byte for byte with the time-out entry's tail.
  const std::string cauda = std::string("TAIL1\0TAIL2\0", 12);
  const std::string m = Pedido(1, 220, "EMPRESA1", Carteira("2", "15.50", {"oitava"}), cauda);
  Envia(m);
  ASSERT_TRUE(g_pdv.empty());
  ASSERT_EQ(g_kov.size(), 1u);

  std::array<std::uint8_t, area::kKovSaida> esperado{};
  std::size_t total = 0;
  // The expected switch message is composed from the same request bytes; total is its length, so
  // the captured message must match it exactly.
  ASSERT_EQ(MontaMsgKovPedido(Bytes(m), esperado, &total), QX_OK);
  EXPECT_EQ(g_kov[0], std::string(reinterpret_cast<const char*>(esperado.data()), total));

  // The terminal entry names the transaction.
  auto* term = static_cast<std::uint8_t*>(BK_TerminalTabBusca("EMPRESA1", "TERM0001"));
  ASSERT_NE(term, nullptr);
  // The seventh NSU byte is not set, so exactly six bytes are taken. The date, in contrast, is
  // NUL-terminated "YYYYMMDD".
  const std::string nsu(reinterpret_cast<const char*>(term + terminal::kNsu), 6);
  const std::string data(reinterpret_cast<const char*>(term + terminal::kData));
  EXPECT_STREQ(reinterpret_cast<const char*>(term + terminal::kEmpresa), "EMPRESA1");
  // 9 is the request number Pedido puts in every request unless it is overwritten.
  EXPECT_EQ(term[terminal::kNumero], 9);
  // Zero means no reversal of this transaction has been handled yet.
  EXPECT_EQ(qxpr::LoadLE32(std::span<const std::uint8_t>(term, kTamEntradaTerminal),
                           terminal::kEstornada), 0u);
  BK_TerminalTabLibera(term);
  ASSERT_EQ(nsu.find_first_not_of("0123456789"), std::string::npos);
  ASSERT_EQ(data.size(), 8u);

  // The log record, field by field.
  RegistroPrincipal reg{};
  RegistroExtensao ext{};
  // The log cache is keyed by NSU and the "MMDD" part of the date, which substr(4) cuts from
  // "YYYYMMDD".
  ASSERT_EQ(QX_LogLeCache(log_, "EMPRESA1", "TERM0001", reg.data(), ext.data(), nsu.c_str(),
                          data.substr(4).c_str()),
            QX_OK);
  EXPECT_EQ(CampoTexto(reg, reg::kTerminal, reg::kTamTerminal), "TERM0001");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(reg.data() + reg::kRota), 3), "007");
  EXPECT_EQ(CampoTexto(reg, reg::kNsu, reg::kTamNsu), nsu);
  EXPECT_EQ(reg[reg::kEstado], reg::kEstadoEmVoo);
  EXPECT_EQ(reg[reg::kSubtipo], 220);
  EXPECT_EQ(CampoTexto(reg, reg::kData, reg::kTamData), data.substr(4));
  EXPECT_EQ(CampoTexto(reg, reg::kHora, reg::kTamHora).size(), 6u);
  EXPECT_EQ(CampoTexto(reg, reg::kValor, reg::kTamValor), "15.50");
  EXPECT_EQ(reg[reg::kNumero], 9);
  EXPECT_EQ(reg[reg::kSubEstado], reg::kSubEstadoInicio);
  EXPECT_EQ(CampoTexto(reg, reg::kEmpresa, reg::kTamEmpresa), "EMPRESA1");
  EXPECT_EQ(qxpr::LoadLE16(reg, reg::kValorCabecalho), 0x0201);
  EXPECT_EQ(qxpr::LoadLE16(reg, reg::kModulo), 329);
  EXPECT_EQ(reg[reg::kTipoTrn], 2);
  EXPECT_EQ(CampoTexto(ext, ext::kProduto, ext::kTamProduto), "60140046");
  EXPECT_EQ(CampoTexto(ext, ext::kSexta, ext::kTamSexta), "0042");
  EXPECT_EQ(qxpr::LoadLE16(ext, ext::kRedeEsperada), ext::kRedeCardQX);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ext.data() + ext::kAno), 4), data.substr(0, 4));
  // Type 2 leaves the document empty; the type-3 test below shows it kept.
  EXPECT_EQ(CampoTexto(ext, ext::kDocumento, ext::kTamDocumento), "");  // type 2 skips it

  // The time-out entry: 3600 s, the amount, the ADM text and the tail after the eighth string.
  void* dados = QX_SchedulerTimeoutFind("EMPRESA1", "TERM0001", "009", "", "");
  ASSERT_NE(dados, nullptr);
  const auto* to = static_cast<const QX_REG_TIMEOUT*>(dados);
  EXPECT_EQ(to->timeout, 3600);
  EXPECT_EQ(CampoTexto(to->nsu), nsu);
  EXPECT_EQ(CampoTexto(to->terminal), "TERM0001");
  EXPECT_EQ(CampoTexto(to->empresa), "EMPRESA1");
  EXPECT_EQ(CampoTexto(to->data), data.substr(4));
  EXPECT_EQ(CampoTexto(to->valor), "15.50");
  EXPECT_EQ(CampoTexto(to->adm), "ADM:op1;op2;op3;op4;op5;op6");
  EXPECT_EQ(to->tipo_trn, 2);
  EXPECT_EQ(to->subtipo, 220);
  EXPECT_EQ(to->numero, 9);
  EXPECT_EQ(teste::Texto(to->Cauda()), cauda);
  // The found entry is held until released here, as with the terminal table.
  QX_SchedulerTimeoutRelease(dados);
}

// Type 3 keeps the document, and an empty document date becomes today's date as "DDMM".
TEST_F(PdvTeste, TypeThreeKeepsDocumentAndDate) {
  Empresas("monoempresa");
  Envia(Pedido(1, 220, "EMPRESA1", Carteira("3", "2.00", {"DOC123", ""})));
  ASSERT_EQ(g_kov.size(), 1u);
  auto* term = static_cast<std::uint8_t*>(BK_TerminalTabBusca("EMPRESA1", "TERM0001"));
  ASSERT_NE(term, nullptr);
  const std::string nsu(reinterpret_cast<const char*>(term + terminal::kNsu), 6);
  BK_TerminalTabLibera(term);
  RegistroPrincipal reg{};
  RegistroExtensao ext{};
  ASSERT_EQ(QX_LogLeCache(log_, "EMPRESA1", "TERM0001", reg.data(), ext.data(), nsu.c_str(), nullptr),
            QX_OK);
  EXPECT_EQ(reg[reg::kTipoTrn], 3);
  EXPECT_EQ(CampoTexto(ext, ext::kDocumento, ext::kTamDocumento), "DOC123");
  const char* dc = DataCorrente();  // "MM/DD/YY": an empty date is today's "DDMM"
  const std::string hoje = {dc[3], dc[4], dc[0], dc[1]};
  EXPECT_EQ(CampoTexto(ext, ext::kDataDoc, ext::kTamDataDoc), hoje);
}

// A log context that is initialized but never defined makes the insert fail. The terminal then
// gets status 131 with the service-unavailable row, nothing is forwarded, and the audit names step
// 1.
TEST_F(PdvTeste, LogFailureAnswersServiceUnavailable) {
  Empresas("monoempresa");
  QX_LogContexto* vazio = nullptr;  // a log never defined refuses the insert
  ASSERT_EQ(QX_LogInicializa(&vazio), QX_OK);
  // The outputs are swapped so the dispatcher writes to the empty log. It is finalized only after
  // the send because the dispatcher uses it during Envia.
  DefineSaidasPdv({CapturaPdv, CapturaKov, vazio});
  const std::string m = Pedido(1, 220, "EMPRESA1", Carteira("2", "1.00"));
  Envia(m);
  QX_LogFinaliza(&vazio);
  ASSERT_EQ(g_pdv.size(), 1u);
  EXPECT_EQ(g_pdv[0], Resposta(m, 131, QX_RESP_SERVICO_INDISP));
  EXPECT_TRUE(g_kov.empty());
  EXPECT_TRUE(AuditContem("Erro na gravacao da Log [1] - Erro: "));
}

// Without a scheduler the time-out insert fails. Unlike the log failure, the terminal gets no
// answer and the switch gets nothing; only the audit entry naming step 2 remains.
TEST_F(PdvTeste, TimeoutFailureSendsNothing) {
  Empresas("monoempresa");
  QX_SchedulerTimeoutShutdown();  // an insert without a scheduler fails
  Envia(Pedido(1, 220, "EMPRESA1", Carteira("2", "1.00")));
  EXPECT_TRUE(g_pdv.empty());
  EXPECT_TRUE(g_kov.empty());
  EXPECT_TRUE(AuditContem("Erro ao inserir na tabela de timeout [2]"));
}

// The company and terminal tables under bounds set in kovracfg.ini.
class PdvLimitesTeste : public PdvTeste {
 protected:
  // Makes the tables again under the [Config] lines `config`.
  void RefazTabelas(const std::string& config) {
    // The tables are destroyed before the ini is rewritten and then made again with the entry
    // payload sizes, so they are created under the new lines.
    BK_HubTabsDestroi();
    Put(At("config/kovracfg.ini"), "[Config]\n" + config);
    ASSERT_EQ(BK_EmpresaTabCria(kTamEntradaEmpresa), QX_OK);
    ASSERT_EQ(BK_TerminalTabCria(kTamEntradaTerminal), QX_OK);
  }
  // `m` as terminal `codigo` (8 characters) sends it.
  static std::string DoTerminal(std::string m, const std::string& codigo) {
    // Overwrites the eight characters of the terminal code, leaving the rest of the request
    // unchanged.
    return m.replace(msg::kTerminal, msg::kTamTerminal, codigo);
  }
};

// Codes of companies that cannot be loaded keep nothing; beyond the bound a company, even one
// with a good file, is answered as one that cannot be opened, and the loaded ones keep working.
TEST_F(PdvLimitesTeste, CompanyTableIsBoundedAndFailedLoadsKeepNothing) {
  // The company bound of 2 is lower than the 22 codes this test sends.
  RefazTabelas("TipoConfKovra=multiempresa\nMaxEmpresas=2\n");
  std::string cnf = Read(At("config/EMPRESA1.cnf"));
  Put(At("config/EMPRESA3.cnf"), cnf);
  cnf[0] = static_cast<char>(271 & 0xFF);  // too old: opened, read and refused
  cnf[1] = static_cast<char>(271 >> 8);
  Put(At("config/VELHA001.cnf"), cnf);
  const std::size_t lugares = LugaresArquivosEmpresa();
  // Twenty failed opens: ten codes with no file and ten opens of a file that is too old. The check
  // after the loop allows at most one more buffer place, so failed loads do not keep buffers.
  for (int i = 0; i < 10; ++i) {
    Envia(Pedido(1, 1, "SEMARQ0" + std::to_string(i)));
    Envia(Pedido(1, 1, "VELHA001"));
  }
  EXPECT_LE(LugaresArquivosEmpresa(), lugares + 1);
  ASSERT_EQ(g_pdv.size(), 20u);
  for (const std::string& r : g_pdv) EXPECT_FALSE(EhTerminalAberto(r));

  // Both good companies still fit under the bound of 2, which shows the twenty failures took no
  // place in the table.
  Envia(Pedido(1, 1, "EMPRESA1"));
  Envia(Pedido(1, 1, "EMPRESA2"));
  ASSERT_EQ(g_pdv.size(), 22u);
  EXPECT_TRUE(EhTerminalAberto(g_pdv[20]));
  EXPECT_TRUE(EhTerminalAberto(g_pdv[21]));
  EXPECT_EQ(ContadorEmpresas(), 2);

  // EMPRESA3 has a valid copy of EMPRESA1's file but would be the third company, so both its open
  // and its transaction are refused, while EMPRESA1 still opens.
  const std::string abre = Pedido(1, 1, "EMPRESA3");
  const std::string trn = Pedido(1, 220, "EMPRESA3", Carteira("2", "10.00"));
  Envia(abre);
  Envia(trn);
  Envia(Pedido(1, 1, "EMPRESA1"));
  ASSERT_EQ(g_pdv.size(), 25u);
  EXPECT_EQ(g_pdv[22], Resposta(abre, 255, QX_RESP_NAO_EXISTE_CONF));
  EXPECT_EQ(g_pdv[23], Resposta(trn, 255, QX_RESP_NAO_EXISTE_CONF));
  EXPECT_TRUE(EhTerminalAberto(g_pdv[24]));
  EXPECT_TRUE(g_kov.empty());
}

// A terminal beyond the bound is refused before anything is logged or forwarded; a terminal
// whose request was refused keeps no place.
TEST_F(PdvLimitesTeste, TerminalTableIsBounded) {
  // Only one terminal may enter the terminal table.
  RefazTabelas("TipoConfKovra=monoempresa\nMaxTerminais=1\n");
  const std::string boa = Pedido(1, 220, "EMPRESA1", Carteira("2", "10.00"));
  const std::string recusada = DoTerminal(Pedido(1, 220, "EMPRESA1", Carteira("2", "1O.00")),
                                          "TERM0002");
  // TERM0002 is refused for its amount first. Because a refused terminal keeps no place,
  // TERM0001's good request still gets in afterwards.
  Envia(recusada);
  ASSERT_EQ(g_pdv.size(), 1u);
  EXPECT_EQ(g_pdv[0], Resposta(recusada, 255, QX_RESP_VALOR_INVALIDO));

  Envia(boa);
  EXPECT_EQ(g_kov.size(), 1u);
  const std::string alem = DoTerminal(boa, "TERM0003");
  // TERM0003 would be a second terminal, so it is answered as a missing configuration and nothing
  // is forwarded.
  Envia(alem);
  ASSERT_EQ(g_pdv.size(), 2u);
  EXPECT_EQ(g_pdv[1], Resposta(alem, 255, QX_RESP_NAO_EXISTE_CONF));
  EXPECT_EQ(g_kov.size(), 1u);
  std::string seguinte = boa;  // the terminal in the table goes on with its next number
  // Number 11 differs from the first request's 9, so its time-out key is distinct and it is
  // forwarded as a second message.
  seguinte[msg::kNumero] = 11;
  Envia(seguinte);
  EXPECT_EQ(g_kov.size(), 2u);
}

}  // namespace
}  // namespace mirvak
