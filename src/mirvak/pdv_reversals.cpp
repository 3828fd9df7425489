// The terminal's confirmations, non-confirmations and reversals.
#include "mirvak/pdv_reversals.h"

#include <atomic>
#include <cstring>
#include <ctime>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "basico/audit.h"
#include "basico/prefix.h"
#include "mirvak/answer_table.h"
#include "mirvak/compose_pdv.h"
#include "mirvak/hub_counters.h"
#include "mirvak/identity.h"
#include "mirvak/pdv_requests.h"
#include "mirvak/saidas.h"
#include "mirvak/timeouts.h"
#include "mirvak/work_area.h"
#include "qxpr/byte_order.h"
#include "qxpr/clock.h"
#include "qxpr/format.h"
#include "qxpr/mutex.h"
#include "qxpr/thread.h"
#include "siteconf/hub_tables.h"

namespace mirvak {
namespace {

constexpr std::uint8_t kStatusRecusa = 255;

// The transaction identity a (non-)confirmation body begins with: "MMDD", NSU, module code.
constexpr std::size_t kTamIdentidade = ext::kTamIdDados;
constexpr std::size_t kIdData = 0;
constexpr std::size_t kIdNsu = 4;
constexpr std::size_t kTamIdNsu = 6;
static_assert(kIdNsu + kTamIdNsu + 2 == kTamIdentidade);

// A confirmation to the switch: the terminal's header and one identity.
constexpr std::size_t kTamConfirmacao = msg::kCorpo + kTamIdentidade;
static_assert(area::kKovSaida >= area::kPdvEntrada, "a whole request must fit the switch buffer");

// Room for an answer of the answer-text table, built by the search thread on its own.
constexpr std::size_t kTamRespostaBusca = 256;
static_assert(kTamRespostaBusca >= QX_MONTAMSG_TAM_MIN);

void Audit(int nivel, const char* texto, const char* funcao) {
  QX_AuditEntrada(nivel, texto, "", funcao, __FILE__, __LINE__);
}

// The company and terminal codes of a message header.
std::string EmpresaDe(std::span<const std::uint8_t> m) {
  return CodigoCabecalho<msg::kTamEmpresa>(m, msg::kEmpresa).data();
}
std::string TerminalDe(std::span<const std::uint8_t> m) {
  return CodigoCabecalho<msg::kTamTerminal>(m, msg::kTerminal).data();
}

bool DoModulo(const RegistroPrincipal& reg) {
  return qxpr::LoadLE16(reg, reg::kModulo) == kModuleNumber;
}

bool Aprovada(const RegistroPrincipal& reg) {
  return reg[reg::kCodResposta] == '0' && reg[reg::kCodResposta + 1] == '0';
}

// Reads transaction `nsu` of day "MMDD" `data` into the work area's records. True only for a
// record of this module: another module's transaction is not ours to confirm or undo.
bool LeTransacao(const std::string& empresa, const std::string& terminal, const char* nsu,
                 const char* data) {
  AreaTrabalho& a = Area();
  return QX_LogLeCache(LogSaidas(), empresa.c_str(), terminal.c_str(), a.reg.data(),
                       a.ext.data(), nsu, data) == QX_OK &&
         DoModulo(a.reg);
}

// Rewrites the work area's transaction under its own key; `erro` at level 17 on failure.
void Regrava(const char* erro, const char* funcao) {
  AreaTrabalho& a = Area();
  const ChaveLog k(a.reg);
  if (QX_LogGravaCache(LogSaidas(), k.empresa.c_str(), k.terminal.c_str(), a.reg.data(),
                       a.ext.data(), k.nsu.c_str(), k.data.c_str(), 0) != QX_OK) {
    Audit(QX_AUDIT_ERRO, erro, funcao);
  }
}

// The reason of an undo: the request's `MD:` character, or `padrao` without one.
char Motivo(char padrao) {
  AreaTrabalho& a = Area();
  if (QX_PrefixoParse(QX_PREFIXO_MD, Pedido(), &a.prefixos) != QX_OK) return padrao;
  const QX_PREFIXO_ITEM_MD* md = QX_PrefixoMd(&a.prefixos);
  return md != nullptr ? md->motivo : padrao;
}

// Sends the switch the request's first `tamanho` bytes with the identity at extension offset
// `ofs_id` in place of the body's first 12 bytes, and a body length that states the bytes
// sent (a terminal's length field that claims more than arrived is not passed on). The caller
// checked the request's length. `envia` is EnviaKov for a message that follows the rewrite it
// shows, EnviaKovSemRetencao for one that precedes it (mirvak/saidas.h).
void EnviaComIdentidade(std::size_t tamanho, std::size_t ofs_id,
                        void (*envia)(void*, std::size_t)) {
  AreaTrabalho& a = Area();
  std::memcpy(a.kov_saida.data(), Pedido().data(), tamanho);
  std::memcpy(a.kov_saida.data() + msg::kCorpo, a.ext.data() + ofs_id, kTamIdentidade);
  qxpr::StoreLE16(a.kov_saida, msg::kTamCorpo, static_cast<std::uint16_t>(tamanho - msg::kCorpo));
  envia(a.kov_saida.data(), tamanho);
}

// Steps shared by the confirmation and the non-confirmation: a body long enough to hold the
// transaction identity, the company loaded, and the transaction of that identity read into
// the work area. False, silently, when any of it fails.
bool LeTransacaoDoCorpo() {
  const auto pedido = Pedido();
  if (pedido.size() < msg::kCorpo + kTamIdentidade) return false;
  if (!CarregaEmpresa(EntradaEmpresa())) return false;
  const auto id = pedido.subspan(msg::kCorpo, kTamIdentidade);
  const std::string data(reinterpret_cast<const char*>(id.data()) + kIdData, 4);
  const std::string nsu(reinterpret_cast<const char*>(id.data()) + kIdNsu, kTamIdNsu);
  return LeTransacao(EmpresaDe(pedido),
                     TerminalDe(pedido), nsu.c_str(),
                     data.c_str());
}

// ---------------------------------------------------------------------------------------------
// Dates.

int DiasDoMes(int mes, int ano) {
  switch (mes) {
    case 4:
    case 6:
    case 9:
    case 11:
      return 30;
    case 2:
      return ano % 4 == 0 ? 29 : 28;
    default:
      return 31;
  }
}

// Today's "MMDD" of the current date text "MM/DD/YY".
std::array<char, 5> HojeMMDD(std::string_view dc) {
  std::array<char, 5> out{};
  if (dc.size() >= 5) out = {dc[0], dc[1], dc[3], dc[4], 0};
  return out;
}

// Yesterday (now minus one day) as the local "YYYYMMDD"; empty when the clock cannot say.
std::array<char, 9> OntemAAAAMMDD() {
  std::array<char, 9> out{};
  QX_TIME t{};
  if (QX_TimeFromEpoch(static_cast<std::int64_t>(std::time(nullptr)) - 86400, 0, QX_TIME_LOCAL,
                       &t) == QX_OK) {
    QX_StrPrintf(out.data(), out.size(), "%04u%02u%02u", static_cast<unsigned>(t.year),
                 static_cast<unsigned>(t.month), static_cast<unsigned>(t.day));
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// The terminal entry of a reversal, held while the reversal is handled.

class EntradaTerminal {
 public:
  EntradaTerminal(const std::string& empresa, const std::string& terminal)
      : p_(static_cast<std::uint8_t*>(BK_TerminalTabBusca(empresa.c_str(), terminal.c_str()))) {}
  ~EntradaTerminal() { BK_TerminalTabLibera(p_); }
  EntradaTerminal(const EntradaTerminal&) = delete;
  EntradaTerminal& operator=(const EntradaTerminal&) = delete;

  std::uint8_t* get() const { return p_; }
  std::span<std::uint8_t> bytes() const { return {p_, kTamEntradaTerminal}; }
  bool Estornada() const { return qxpr::LoadLE32(bytes(), terminal::kEstornada) != 0; }
  void MarcaEstornada() const { qxpr::StoreLE32(bytes(), terminal::kEstornada, 1); }
  bool TemData() const { return p_[terminal::kData] != 0; }
  std::string_view Data() const { return Texto(p_ + terminal::kData, 8); }
  std::string Nsu() const { return std::string(Texto(p_ + terminal::kNsu, 6)); }
  std::uint8_t Numero() const { return p_[terminal::kNumero]; }

 private:
  static std::string_view Texto(const std::uint8_t* p, std::size_t largura) {
    const char* c = reinterpret_cast<const char*>(p);
    std::size_t n = 0;
    while (n < largura && c[n] != '\0') ++n;
    return {c, n};
  }

  std::uint8_t* p_;
};

// The transaction a reversal undoes, read into the work area: the entry's NSU on the entry's
// date or, when the entry has none, today and then yesterday.
bool LeTransacaoDaEntrada(const EntradaTerminal& e, const std::string& empresa,
                          const std::string& terminal) {
  const std::string nsu = e.Nsu();
  if (e.TemData()) {
    if (e.Data().size() != 8) return false;
    const std::string mmdd(e.Data().substr(4, 4));
    return LeTransacao(empresa, terminal, nsu.c_str(), mmdd.c_str());
  }
  const std::string_view dc(DataCorrente());
  return LeTransacao(empresa, terminal, nsu.c_str(), HojeMMDD(dc).data()) ||
         LeTransacao(empresa, terminal, nsu.c_str(), DiaAnteriorMMDD(dc).data());
}

// ---------------------------------------------------------------------------------------------
// Search threads. Each reversal that needs a log search gets a joinable thread; the hub keeps
// its handle until it has ended and joins it at the next start (or when asked to wait), so no
// handle is left behind however many reversals come.

struct BuscaEmCurso {
  std::array<std::uint8_t, msg::kCorpo> pedido{};
  std::atomic<bool> terminou{false};
  QX_THREAD* thread = nullptr;
};

QX_MUTEX g_trava_buscas = QX_MUTEX_STATIC_INIT;
std::vector<std::unique_ptr<BuscaEmCurso>> g_buscas;  // under g_trava_buscas

std::intptr_t CorpoBusca(void* arg) {
  auto* b = static_cast<BuscaEmCurso*>(arg);
  TrataDesfazimentoBuscaNaLog(b->pedido);
  b->terminou.store(true, std::memory_order_release);
  return 0;
}

// Joins the threads that have ended. With g_trava_buscas held.
void ColheTerminadas() {
  std::erase_if(g_buscas, [](const std::unique_ptr<BuscaEmCurso>& b) {
    if (!b->terminou.load(std::memory_order_acquire)) return false;
    return QX_ThreadJoin(b->thread, nullptr) == QX_OK;
  });
}

// Starts the search thread for the reversal `pedido` (its first 30 bytes are copied).
bool IniciaBusca(std::span<const std::uint8_t> pedido) {
  qxpr::MutexGuard trava(g_trava_buscas);
  if (!trava.owns()) return false;
  ColheTerminadas();
  auto b = std::make_unique<BuscaEmCurso>();
  std::memcpy(b->pedido.data(), pedido.data(), b->pedido.size());
  g_buscas.reserve(g_buscas.size() + 1);
  if (QX_ThreadInit(&b->thread, CorpoBusca, b.get(), 0, nullptr) != QX_OK) return false;
  g_buscas.push_back(std::move(b));
  return true;
}

// The search of one day: true with the terminal's latest record (sub-kind not 1) in `reg` and
// `ext` and the search open on it in `*busca`.
bool BuscaNoDia(const char* terminal, const char* empresa, const char* mmdd,
                RegistroPrincipal* reg, RegistroExtensao* ext, QX_LogBusca** busca) {
  QX_LogBusca* b = nullptr;
  if (QX_LogIniciaBusca(LogSaidas(), &b, empresa, nullptr, mmdd, nullptr, QX_LOG_BUSCA_TRAS,
                        0) != QX_OK) {
    return false;
  }
  while (QX_LogLeBusca(LogSaidas(), b, reg->data(), ext->data()) == QX_OK) {
    if (CampoTexto(*reg, reg::kTerminal, reg::kTamTerminal) == terminal &&
        CampoTexto(*reg, reg::kEmpresa, reg::kTamEmpresa) == empresa &&
        (*reg)[reg::kSubtipo] != 1) {
      *busca = b;
      return true;
    }
  }
  QX_LogFinalizaBusca(&b);
  reg->fill(0);
  ext->fill(0);
  return false;
}

constexpr const char* kFuncaoBusca = "TrataDesfazimentoBuscaNaLog";

// Whether a reversal `pedido` whose terminal the hub did not know undoes the record `reg` its
// search found: approved, this module's and the one the request number follows.
bool Desfazivel(std::span<const std::uint8_t> pedido, const RegistroPrincipal& reg) {
  return reg[reg::kEstado] == reg::kEstadoAprovada &&
         pedido[msg::kNumero] == static_cast<std::uint8_t>(reg[reg::kNumero] + 1) &&
         DoModulo(reg);
}

// ---------------------------------------------------------------------------------------------
// A reversal whose terminal entry knows the last transaction.

constexpr const char* kFuncaoDesfaz = "trata_trn_desfazimento";

void DesfazConhecida(EntradaTerminal& e, std::span<const std::uint8_t> pedido,
                     const std::string& empresa, const std::string& terminal) {
  const std::uint8_t numero = pedido[msg::kNumero];
  if (numero != static_cast<std::uint8_t>(e.Numero() + 1)) {
    char texto[40];
    QX_StrPrintf(texto, sizeof texto, "Trn Nid Inv.: %02X/%02X, ", static_cast<unsigned>(numero),
                 static_cast<unsigned>(e.Numero()));
    Responde(kStatusRecusa, QX_RESP_ERRO_DESFAZIMENTO, texto);
    return;
  }
  AreaTrabalho& a = Area();
  if (!LeTransacaoDaEntrada(e, empresa, terminal)) {
    Responde(kStatusRecusa, QX_RESP_DOC_NAO_EXISTE);
    return;
  }
  const std::uint8_t estado = a.reg[reg::kEstado];
  if (estado != reg::kEstadoEmVoo && estado != reg::kEstadoAprovada) {
    Responde(kStatusRecusa, QX_RESP_DOC_NAO_EXISTE);
    return;
  }
  a.ext[ext::kMotivoDesfaz] = static_cast<std::uint8_t>(Motivo('0'));
  const ChaveLog k(a.reg);
  TimeoutAchado to(k.empresa, k.terminal, a.reg[reg::kNumero]);
  const bool em_voo = estado == reg::kEstadoEmVoo && to;
  if (!em_voo) to.Libera();  // not needed: keep the scheduler's queue locked no longer
  int indice = QX_RESP_DESFAZ_EFETUADO;
  if (em_voo) {
    // The leg's answer will find the flag and undo the transaction then.
    Regrava("Erro regrava desfazimento [1]", kFuncaoDesfaz);
    Audit(QX_AUDIT_AVISO, "Recebeu desfazimento com a transacao em voo: marcando como desfeita",
          kFuncaoDesfaz);
    to.get()->desfazer = 1;
    indice = QX_RESP_DESFAZ_AGENDADO;
  } else if (Aprovada(a.reg)) {
    a.reg[reg::kEstado] = reg::kEstadoDesfeita;
    Regrava("Erro regrava desfazimento [2]", kFuncaoDesfaz);
    DesfazTransacao(a.reg, a.ext);
    Contadores().ContaDesfecho(Desfecho::kEstornada);
  } else {
    a.reg[reg::kEstado] = reg::kEstadoEncerrada;
    Regrava("Erro regrava desfazimento [3]", kFuncaoDesfaz);
    // In flight without its entry: the entry expired and its expiry, waiting for the lock, will
    // leave the closed transaction alone, and the leg's late answer finds no entry and is
    // dropped. Whatever the leg did is undone here instead.
    if (estado == reg::kEstadoEmVoo) {
      DesfazTransacao(a.reg, a.ext);
      Contadores().ContaFimDeVoo(reg::kEstadoDesfeita);
    }
  }
  e.MarcaEstornada();
  to.Libera();
  Responde(0, indice);
}

}  // namespace

std::array<char, 5> DiaAnteriorMMDD(std::string_view dc) {
  std::array<char, 5> out{};
  const auto dois = [&](std::size_t i) {
    if (i + 2 > dc.size() || dc[i] < '0' || dc[i] > '9' || dc[i + 1] < '0' || dc[i + 1] > '9') {
      return -1;
    }
    return (dc[i] - '0') * 10 + (dc[i + 1] - '0');
  };
  const int mes = dois(0);
  const int dia = dois(3);
  const int ano = 2000 + dois(6);
  if (dc.size() < 8 || dc[2] != '/' || dc[5] != '/' || mes < 1 || mes > 12 || dia < 1 ||
      ano < 2000 || dia > DiasDoMes(mes, ano)) {
    return out;
  }
  int m = mes;
  int d = dia - 1;
  if (d == 0) {
    m = mes == 1 ? 12 : mes - 1;
    d = DiasDoMes(m, ano);
  }
  QX_StrPrintf(out.data(), out.size(), "%02d%02d", m, d);
  return out;
}

void AguardaBuscasDesfazimento() {
  std::vector<std::unique_ptr<BuscaEmCurso>> buscas;
  {
    qxpr::MutexGuard trava(g_trava_buscas);
    if (!trava.owns()) return;
    buscas.swap(g_buscas);
  }
  for (const auto& b : buscas) QX_ThreadJoin(b->thread, nullptr);
}

}  // namespace mirvak

using namespace mirvak;

void trata_confirmacao_pdv() {
  if (!LeTransacaoDoCorpo()) return;
  AreaTrabalho& a = Area();
  if (a.reg[reg::kEstado] != reg::kEstadoAprovada) return;
  EnviaComIdentidade(kTamConfirmacao, ext::kIdAdquirente, EnviaKovSemRetencao);
  EnviaComIdentidade(kTamConfirmacao, ext::kIdCardQX, EnviaKovSemRetencao);
  a.reg[reg::kEstado] = reg::kEstadoEncerrada;
  Regrava("Erro regrava confirmacao", "trata_confirmacao_pdv");
}

void trata_nao_confirmacao_pdv() {
  constexpr const char* kFuncao = "trata_nao_confirmacao_pdv";
  if (!LeTransacaoDoCorpo()) return;
  AreaTrabalho& a = Area();
  const std::uint8_t estado = a.reg[reg::kEstado];
  if (estado != reg::kEstadoEmVoo && estado != reg::kEstadoAprovada) return;
  a.ext[ext::kMotivoDesfaz] = static_cast<std::uint8_t>(Motivo('2'));

  if (estado == reg::kEstadoEmVoo) {
    const ChaveLog k(a.reg);
    TimeoutAchado to(k.empresa, k.terminal, a.reg[reg::kNumero]);
    if (!to) return;
    Regrava("Erro regrava nao confirmacao", kFuncao);
    Audit(QX_AUDIT_TRACE,
          "Recebeu nao confirmacao de Carteira Digital Web com a transacao em voo: marcando "
          "como desfeita",
          kFuncao);
    to.get()->desfazer = 1;
    return;
  }
  if (!Aprovada(a.reg)) {
    a.reg[reg::kEstado] = reg::kEstadoEncerrada;
    Regrava("Erro regrava nao confirmacao", kFuncao);
    return;
  }
  a.reg[reg::kEstado] = reg::kEstadoDesfeita;
  Regrava("Erro regrava nao confirmacao", kFuncao);
  Contadores().ContaDesfecho(Desfecho::kDesfeita);
  const std::size_t tamanho = Pedido().size();
  EnviaComIdentidade(tamanho, ext::kIdAdquirente, EnviaKov);
  EnviaComIdentidade(tamanho, ext::kIdCardQX, EnviaKov);
}

void trata_trn_desfazimento() {
  const auto pedido = Pedido();
  if (pedido.size() < msg::kCorpo) return;
  const std::string empresa = EmpresaDe(pedido);
  const std::string terminal = TerminalDe(pedido);
  EntradaTerminal e(empresa, terminal);
  if (e.get() == nullptr) {
    Audit(QX_AUDIT_ERRO, "trata_trn_desfazimento: tabela de terminais indisponivel",
          kFuncaoDesfaz);
    Responde(kStatusRecusa, QX_RESP_ERRO);
    return;
  }
  if (e.Estornada()) {
    Responde(kStatusRecusa, QX_RESP_DESFAZ_JA_EFET);
    return;
  }
  if (e.TemData() && e.Data() < std::string_view(OntemAAAAMMDD().data())) {
    Responde(kStatusRecusa, QX_RESP_FORA_DO_PRAZO);
    return;
  }
  if (e.get()[terminal::kNsu] == 0) {
    // The hub does not know this terminal's last transaction: look for it in the log.
    if (!IniciaBusca(pedido)) {
      Audit(QX_AUDIT_ERRO, "trata_trn_desfazimento: erro QX_ThreadInit", kFuncaoDesfaz);
      Responde(kStatusRecusa, QX_RESP_ERRO);
    }
    return;
  }
  DesfazConhecida(e, pedido, empresa, terminal);
}

void TrataDesfazimentoBuscaNaLog(const std::array<std::uint8_t, msg::kCorpo>& pedido) {
  const std::string empresa = EmpresaDe(pedido);
  const std::string terminal = TerminalDe(pedido);
  auto reg = std::make_unique<RegistroPrincipal>();
  auto ext = std::make_unique<RegistroExtensao>();
  std::array<std::uint8_t, kTamRespostaBusca> resposta{};
  std::size_t total = 0;
  bool responde = true;
  QX_LogBusca* busca = nullptr;

  const bool achou =
      LeUltRegPdv(terminal.c_str(), empresa.c_str(), reg.get(), ext.get(), &busca) == 1;
  if (achou && (*reg)[reg::kEstado] == reg::kEstadoEmVoo) {
    responde = false;  // a leg is still running: its end answers the terminal
  } else if (achou && Desfazivel(pedido, *reg) &&
             DesfazUltRegPdv(pedido, reg.get(), ext.get(), busca) == 1) {
    std::memcpy(resposta.data(), pedido.data(), msg::kCorpo);
    resposta[msg::kTipo] = 0;
    qxpr::StoreLE16(resposta, msg::kTamCorpo, 0);
    total = msg::kCorpo;
  } else if (QX_MontaMsgPDV(kStatusRecusa, resposta, pedido, QX_RESP_DOC_NAO_EXISTE, nullptr,
                            nullptr, &total) != QX_OK) {
    total = 0;
  }
  if (busca != nullptr) QX_LogFinalizaBusca(&busca);
  if (responde && total != 0) EnviaPdv(resposta.data(), total);
}

int DesfazUltRegPdv(const std::array<std::uint8_t, msg::kCorpo>& pedido, RegistroPrincipal* reg,
                    RegistroExtensao* ext, QX_LogBusca* busca) {
  if (reg == nullptr || ext == nullptr || busca == nullptr) return 0;
  const ChaveLog k(*reg);
  auto atual = std::make_unique<RegistroPrincipal>();
  auto atual_ext = std::make_unique<RegistroExtensao>();
  TravaOuTermina(kFuncaoBusca, true);
  // The search read without the lock: a confirmation, reversal or expiry handled since may
  // have ended the transaction, so decide on the record as it is now.
  const bool lido = QX_LogLeCache(LogSaidas(), k.empresa.c_str(), k.terminal.c_str(),
                                  atual->data(), atual_ext->data(), k.nsu.c_str(),
                                  k.data.c_str()) == QX_OK;
  if (lido) {
    *reg = *atual;
    *ext = *atual_ext;
  }
  const bool desfaz = lido && Desfazivel(pedido, *reg);
  if (desfaz) {
    DesfazTransacao(*reg, *ext);
    (*reg)[reg::kEstado] = reg::kEstadoDesfeita;
    Contadores().ContaDesfecho(Desfecho::kEstornada);
    if (QX_LogGravaBusca(LogSaidas(), busca, reg->data(), ext->data(), 0) != QX_OK) {
      Audit(QX_AUDIT_ERRO, "Erro regrava desfazimento na busca", kFuncaoBusca);
    }
  }
  TravaOuTermina(kFuncaoBusca, false);
  return desfaz ? 1 : 0;
}

int LeUltRegPdv(const char* terminal, const char* empresa, RegistroPrincipal* reg,
                RegistroExtensao* ext, QX_LogBusca** busca) {
  if (busca == nullptr) return 0;
  *busca = nullptr;
  if (terminal == nullptr || empresa == nullptr || reg == nullptr || ext == nullptr) return 0;
  std::array<char, 9> dc{};
  TravaOuTermina("LeUltRegPdv", true);
  std::memcpy(dc.data(), DataCorrente(), dc.size() - 1);
  TravaOuTermina("LeUltRegPdv", false);
  const std::string_view texto(dc.data());
  for (const auto& dia : {HojeMMDD(texto), DiaAnteriorMMDD(texto)}) {
    if (dia[0] != 0 && BuscaNoDia(terminal, empresa, dia.data(), reg, ext, busca)) return 1;
  }
  return 0;
}
