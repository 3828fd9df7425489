#include "mirvak/pdv_requests.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <strings.h>

#include "basico/audit.h"
#include "basico/pdv_channel.h"
#include "basico/prefix.h"
#include "basico/status_message.h"
#include "basico/timeout_scheduler.h"
#include "mirvak/answer_table.h"
#include "mirvak/compose_kov.h"
#include "mirvak/compose_pdv.h"
#include "mirvak/hub_counters.h"
#include "mirvak/identity.h"
#include "mirvak/kov_channel.h"
#include "mirvak/pdv_reversals.h"
#include "mirvak/repeticao.h"
#include "mirvak/timeout_invariant.h"
#include "mirvak/timeouts.h"
#include "mirvak/work_area.h"
#include "qxpr/byte_order.h"
#include "qxpr/file.h"
#include "qxpr/format.h"
#include "qxpr/inifile.h"
#include "siteconf/company_file.h"
#include "siteconf/hub_tables.h"

namespace mirvak {
namespace {

constexpr std::uint8_t kStatusRecusa = 255;
constexpr std::uint8_t kStatusFalhaLog = 131;

// The 32-bit fields of the table payloads (company entry: 16 bytes; terminal entry: 32).
std::uint32_t Le32(const std::uint8_t* entrada, std::size_t ofs) {
  return qxpr::LoadLE32(std::span<const std::uint8_t>(entrada, ofs + 4), ofs);
}
void Grava32(std::uint8_t* entrada, std::size_t ofs, std::uint32_t v) {
  qxpr::StoreLE32(std::span<std::uint8_t>(entrada, ofs + 4), ofs, v);
}

// The company buffers of the loaded companies. An entry of the company table holds only the
// number of its buffer: the table's 16-byte payload has no room for a pointer. The place of a
// buffer given back (a failed load) serves the next load, so failed loads do not grow the list.
std::vector<std::unique_ptr<std::array<std::uint8_t, kTamArquivoEmpresa>>> g_arquivos;
int g_empresas_abertas = 0;

}  // namespace

std::span<const std::uint8_t> Pedido() {
  AreaTrabalho& a = Area();
  return {a.pdv_entrada.data(), std::min(a.tam_pdv_entrada, a.pdv_entrada.size())};
}

void Responde(std::uint8_t status, int indice, const char* audit) {
  AreaTrabalho& a = Area();
  std::size_t total = 0;
  if (QX_MontaMsgPDV(status, a.pdv_saida, Pedido(), indice, audit, nullptr, &total) != QX_OK) {
    return;
  }
  EnviaPdv(a.pdv_saida.data(), total);
}

namespace {

std::array<char, 9> EmpresaPedido() { return CodigoCabecalho<msg::kTamEmpresa>(Pedido(), msg::kEmpresa); }

// Reads the body's zero-terminated strings one after another; a last string without its zero
// ends at the end of the received bytes, and strings past the end read as empty.
class LeitorCorpo {
 public:
  explicit LeitorCorpo(std::span<const std::uint8_t> pedido)
      : pedido_(pedido), pos_(std::min(msg::kCorpo, pedido.size())) {}

  std::string_view Proxima() {
    const std::size_t inicio = pos_;
    while (pos_ < pedido_.size() && pedido_[pos_] != 0) ++pos_;
    std::string_view s(reinterpret_cast<const char*>(pedido_.data()) + inicio, pos_ - inicio);
    if (pos_ < pedido_.size()) ++pos_;  // the terminator
    return s;
  }

  // Everything after the strings read so far.
  std::span<const std::uint8_t> Resto() const { return pedido_.subspan(pos_); }

 private:
  std::span<const std::uint8_t> pedido_;
  std::size_t pos_;
};

// An amount: 1 to 12 characters, decimal digits with at most one "." or "," among them, and a
// value above 0. A sign, a letter or a blank makes it invalid, so no amount is guessed.
bool ValorValido(std::string_view v) {
  if (v.empty() || v.size() > 12) return false;
  bool separador = false;
  bool digito = false;
  bool positivo = false;
  for (char c : v) {
    if (c == '.' || c == ',') {
      if (separador) return false;
      separador = true;
    } else if (c >= '0' && c <= '9') {
      digito = true;
      positivo = positivo || c != '0';
    } else {
      return false;
    }
  }
  return digito && positivo;
}

// The sixth string right-aligned in 4 characters with "0" fill; a longer one keeps its first 4.
std::array<char, 4> Alinha4(std::string_view s) {
  std::array<char, 4> out{'0', '0', '0', '0'};
  const std::size_t n = std::min<std::size_t>(s.size(), 4);
  std::memcpy(out.data() + (4 - n), s.data(), n);
  return out;
}

// The decimal value of a transaction type string; -1 when it is not a short decimal number.
int TipoTransacao(std::string_view s) {
  if (s.empty() || s.size() > 4) return -1;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

void AuditErro(const char* texto, const char* funcao) {
  QX_AuditEntrada(QX_AUDIT_ERRO, texto, "", funcao, __FILE__, __LINE__);
}

bool Carregada(const std::uint8_t* entrada) { return entrada[empresa::kCarregada] != 0; }

}  // namespace

std::uint8_t* EntradaEmpresa() {
  const auto codigo = EmpresaPedido();
  return static_cast<std::uint8_t*>(BK_EmpresaTabBusca(codigo.data()));
}

bool CarregaEmpresa(std::uint8_t* entrada) {
  if (entrada == nullptr) return false;
  if (!Carregada(entrada) && abre_pdv(entrada) == 0) {
    // Nothing is kept of a company that could not be loaded, so that codes of companies that
    // do not exist take no place in the company table.
    BK_EmpresaTabEsquece(entrada);
    return false;
  }
  Area().arquivo_atual = ArquivoEmpresa(entrada);
  return true;
}

namespace {

void AbreTerminal(std::uint8_t subtipo) {
  std::uint8_t* entrada = EntradaEmpresa();
  if (!CarregaEmpresa(entrada)) {
    if (subtipo == msg::kSubAbre) Responde(kStatusRecusa, QX_RESP_NAO_EXISTE_CONF);
    return;
  }
  if (subtipo != msg::kSubAbre) return;
  AreaTrabalho& a = Area();
  std::size_t total = 0;
  if (MontaMsgTerminalAberto(a.pdv_saida, Pedido(),
                             std::span<std::uint8_t>(ArquivoEmpresa(entrada), kTamArquivoEmpresa),
                             &total) == QX_OK) {
    EnviaPdv(a.pdv_saida.data(), total);
  }
}

void FechaTerminal(std::uint8_t subtipo) {
  if (subtipo == msg::kSubFecha) Responde(0, QX_RESP_TERMINAL_FECHADO);
}

// Gives `entrada` a zeroed company buffer: the place of one given back, or a new one.
void NovoArquivo(std::uint8_t* entrada) {
  auto livre = std::find(g_arquivos.begin(), g_arquivos.end(), nullptr);
  if (livre == g_arquivos.end()) livre = g_arquivos.emplace(g_arquivos.end());
  *livre = std::make_unique<std::array<std::uint8_t, kTamArquivoEmpresa>>();
  Grava32(entrada, empresa::kArquivo, static_cast<std::uint32_t>(livre - g_arquivos.begin()) + 1);
}

// Releases the company buffer of `entrada` and forgets it.
void LiberaArquivo(std::uint8_t* entrada) {
  const std::uint32_t n = Le32(entrada, empresa::kArquivo);
  if (n != 0 && n <= g_arquivos.size()) g_arquivos[n - 1].reset();
  Grava32(entrada, empresa::kArquivo, 0);
}

bool MultiEmpresa() {
  char tipo[17] = {};
  QX_InifileGetString("Config", "TipoConfKovra", "monoempresa", tipo, sizeof tipo,
                      "config/kovracfg.ini");
  return strcasecmp(tipo, "multiempresa") == 0;
}

// Opens "config/<company>.cnf" for reading. A code that could name another path (a separator,
// a blank, ...) is refused as a missing file.
QX_RESULT AbreArquivoEmpresa(const char* codigo, QX_FILE* f) {
  if (std::strlen(codigo) != BK_EMPRESA_TAM_CODIGO || validaNomeEmpresa(codigo) != 0) {
    return QX_ENOENT;
  }
  char caminho[64];
  QX_StrPrintf(caminho, sizeof caminho, "config/%s.cnf", codigo);
  return QX_FileOpen(f, caminho, QX_FILE_READ | QX_FILE_OPEN_EXISTING, nullptr);
}

// The company's side of the transaction: main record fields of the header (step 1).
void PreencheCabecalho(RegistroPrincipal& reg, std::span<const std::uint8_t> pedido) {
  reg[reg::kNumero] = pedido[msg::kNumero];
  reg[reg::kValorCabecalho] = pedido[msg::kValor];
  reg[reg::kValorCabecalho + 1] = pedido[msg::kValor + 1];
  reg[reg::kEstado] = reg::kEstadoEmVoo;
  reg[reg::kSubEstado] = reg::kSubEstadoInicio;
  std::memcpy(reg.data() + reg::kTerminal, pedido.data() + msg::kTerminal, msg::kTamTerminal);
  reg[reg::kTerminal + msg::kTamTerminal] = 0;
  std::memcpy(reg.data() + reg::kRota, pedido.data() + msg::kRota, msg::kTamRota);
  qxpr::StoreLE16(reg, reg::kModulo, static_cast<std::uint16_t>(kModuleNumber));
  reg[reg::kSubtipo] = pedido[msg::kSubtipo];
  std::memcpy(reg.data() + reg::kEmpresa, pedido.data() + msg::kEmpresa, msg::kTamEmpresa);
  reg[reg::kEmpresa + msg::kTamEmpresa] = 0;
}

// What the body validation keeps for the time-out record.
struct CorpoValidado {
  std::string_view valor;
  std::span<const std::uint8_t> cauda;
};

// Step 3: validates the body into the records. Returns the answer index of a refusal, or -1.
int ValidaCorpo(RegistroPrincipal& reg, RegistroExtensao& ext, CorpoValidado* out) {
  AreaTrabalho& a = Area();
  const auto pedido = Pedido();
  QX_PrefixoParse(QX_PREFIXO_ADM, pedido, &a.prefixos);
  if (pedido[msg::kSubtipo] != msg::kSubCarteiraDigital) return QX_RESP_TRN_INDEFINIDA;

  LeitorCorpo corpo(pedido);
  corpo.Proxima();
  corpo.Proxima();
  const int tipo = TipoTransacao(corpo.Proxima());
  corpo.Proxima();
  qxpr::StoreLE16(ext, ext::kRedeEsperada, ext::kRedeCardQX);
  if (tipo != 2 && tipo != 3 && tipo != 4) return QX_RESP_SUBTRN_INDEF;
  reg[reg::kTipoTrn] = static_cast<std::uint8_t>(tipo);
  if (tipo == 4) return -1;

  GravaTexto(ext, ext::kProduto, ext::kTamProduto, corpo.Proxima());
  const auto sexta = Alinha4(corpo.Proxima());
  GravaTexto(ext, ext::kSexta, ext::kTamSexta, std::string_view(sexta.data(), sexta.size()));
  const std::string_view valor = corpo.Proxima();
  if (!ValorValido(valor)) return QX_RESP_VALOR_INVALIDO;
  GravaTexto(reg, reg::kValor, reg::kTamValor, valor);
  out->valor = valor;

  const std::string_view oitava = corpo.Proxima();
  if (tipo == 3) {
    if (oitava.size() > ext::kTamDocumento - 1) return QX_RESP_DOC_INVALIDO;
    GravaTexto(ext, ext::kDocumento, ext::kTamDocumento, oitava);
    std::string_view data = corpo.Proxima();
    data = data.substr(0, data.find('\x04'));
    std::array<char, 5> hoje{};
    if (data.empty()) {
      const char* dc = DataCorrente();  // "MM/DD/YY"
      hoje = {dc[3], dc[4], dc[0], dc[1], 0};
      data = std::string_view(hoje.data(), 4);
    } else if (data.size() != 4 && data.size() != 8) {
      return QX_RESP_DATA_INVALIDA;
    }
    GravaTexto(ext, ext::kDataDoc, ext::kTamDataDoc, data);
  }
  out->cauda = corpo.Resto();
  return -1;
}

// Step 6: the time-out record of the transaction just logged.
void MontaRegistroTimeout(const RegistroPrincipal& reg, const CorpoValidado& corpo,
                          QX_REG_TIMEOUT* to) {
  PreencheTimeout(reg, to);
  const std::size_t nv = std::min(corpo.valor.size(), to->valor.size() - 1);
  if (nv != 0) std::memcpy(to->valor.data(), corpo.valor.data(), nv);
  MontaTextoAdm(&Area().prefixos, &to->adm);
  to->GuardaCauda(corpo.cauda);
  if (RepeticaoLigada()) to->impressao = Impressao(Pedido());
}

// The terminal-table entry of the transaction in `reg`, held while the object lives; null when
// the table has none to give (no table, or full).
class TerminalDaTransacao {
 public:
  explicit TerminalDaTransacao(const RegistroPrincipal& reg) {
    const ChaveLog k(reg);
    p_ = static_cast<std::uint8_t*>(BK_TerminalTabBusca(k.empresa.c_str(), k.terminal.c_str()));
  }
  ~TerminalDaTransacao() { BK_TerminalTabLibera(p_); }
  TerminalDaTransacao(const TerminalDaTransacao&) = delete;
  TerminalDaTransacao& operator=(const TerminalDaTransacao&) = delete;
  std::uint8_t* get() const { return p_; }

 private:
  std::uint8_t* p_ = nullptr;
};

// Step 5: inserts the transaction into the log. QX_OK or the log's failure.
// Mirrored with flag 0, as every rewrite of it: its mirror records carry one company field.
QX_RESULT InsereLog(RegistroPrincipal& reg, RegistroExtensao& ext) {
  const std::array<QX_LogPreenche, 4> preenche = {{
      {2, reg.data() + reg::kNsu},
      {4, reg.data() + reg::kData},
      {10, reg.data() + reg::kHora},
      {12, ext.data() + ext::kAno},
  }};
  const std::string_view empresa = CampoTexto(reg, reg::kEmpresa, reg::kTamEmpresa);
  const std::string_view terminal = CampoTexto(reg, reg::kTerminal, reg::kTamTerminal);
  const std::string e(empresa), t(terminal);
  return QX_LogInsereCacheV(LogSaidas(), e.c_str(), t.c_str(), reg.data(), ext.data(), nullptr,
                            0, preenche);
}

}  // namespace

void PreencheTimeout(const RegistroPrincipal& reg, QX_REG_TIMEOUT* to) {
  const auto copia = [&](auto& campo, std::size_t ofs) {
    const std::string_view s = CampoTexto(reg, ofs, campo.size() - 1);
    std::memcpy(campo.data(), s.data(), s.size());
  };
  copia(to->terminal, reg::kTerminal);
  copia(to->nsu, reg::kNsu);
  copia(to->empresa, reg::kEmpresa);
  copia(to->data, reg::kData);
  to->subtipo = reg[reg::kSubtipo];
  to->tipo_trn = reg[reg::kTipoTrn];
  to->numero = reg[reg::kNumero];
  to->timeout = kTimeoutSegundos;
}

std::uint8_t* ArquivoEmpresa(const std::uint8_t* entrada) {
  if (entrada == nullptr) return nullptr;
  const std::uint32_t n = Le32(entrada, empresa::kArquivo);
  if (n == 0 || n > g_arquivos.size() || !g_arquivos[n - 1]) return nullptr;
  return g_arquivos[n - 1]->data();
}

void ZeraContadorEmpresas() { g_empresas_abertas = 0; }

std::size_t LugaresArquivosEmpresa() { return g_arquivos.size(); }

int ContadorEmpresas() { return g_empresas_abertas; }

}  // namespace mirvak

using namespace mirvak;

void trata_msg_pdv() {
  AreaTrabalho& a = Area();
  const auto pedido = Pedido();
  if (pedido.size() < msg::kCorpo) {
    char texto[96];
    QX_StrPrintf(texto, sizeof texto, "Mensagem PDV descartada: cabecalho incompleto (%u)",
                 static_cast<unsigned>(pedido.size()));
    AuditErro(texto, "trata_msg_pdv");
    return;
  }
  std::memcpy(a.pdv_saida.data(), pedido.data(), msg::kCorpo);
  qxpr::StoreLE16(a.pdv_saida, msg::kTamCorpo, 0);

  const std::uint8_t subtipo = pedido[msg::kSubtipo];
  switch (pedido[msg::kTipo]) {
    case msg::kTipoTransacao:
      if (subtipo == msg::kSubAbre || subtipo == msg::kSubAbreSemResposta) {
        AbreTerminal(subtipo);
      } else if (subtipo == msg::kSubFecha || subtipo == msg::kSubFechaSemResposta) {
        FechaTerminal(subtipo);
      } else {
        trata_trn_pdv();
      }
      break;
    case msg::kTipoDesfazimento:
      trata_trn_desfazimento();
      break;
    case msg::kTipoConfirmacao:
      trata_confirmacao_pdv();
      break;
    case msg::kTipoNaoConfirmacao:
      trata_nao_confirmacao_pdv();
      break;
    default:
      erro_consist("MSG PDV ERRADO");
      break;
  }
}

int abre_pdv(std::uint8_t* entrada) {
  if (entrada == nullptr) return 0;
  const auto pedido = Pedido();
  const auto codigo = EmpresaPedido();
  QX_FILE f{};
  if (AbreArquivoEmpresa(codigo.data(), &f) != QX_OK) {
    QX_AuditEntrada(QX_AUDIT_TRACE, "Falha abertura de arquivo de empresa.", "", "abre_pdv",
                    __FILE__, __LINE__);
    return 0;
  }
  if (!Carregada(entrada)) {
    if (!MultiEmpresa() && g_empresas_abertas > 0) {
      QX_MensagemStatus("", "abre_pdv", __FILE__, __LINE__, "Limite de empresas excedido");
      AuditErro("Falha limite de empresas.", "abre_pdv");
      QX_FileClose(&f);
      return 0;
    }
    std::memcpy(entrada + empresa::kCodigo, codigo.data(), BK_EMPRESA_TAM_CODIGO);
    LiberaArquivo(entrada);
    NovoArquivo(entrada);
    ++g_empresas_abertas;
  }
  entrada[empresa::kValor] = pedido[msg::kValor];
  entrada[empresa::kValor + 1] = pedido[msg::kValor + 1];
  std::uint8_t* arquivo = ArquivoEmpresa(entrada);
  std::int64_t lidos = 0;
  const QX_RESULT rc = QX_FileRead(&f, arquivo, kTamArquivoEmpresa, &lidos);
  QX_FileClose(&f);
  // A file cut short is refused with the old-version text: its missing tail would otherwise
  // reach the terminal as zeros.
  if (rc != QX_OK || lidos != static_cast<std::int64_t>(kTamArquivoEmpresa) ||
      qxpr::LoadLE16(std::span<const std::uint8_t>(arquivo, kTamArquivoEmpresa), 0) < kVersaoMinimaEmpresa) {
    --g_empresas_abertas;
    LiberaArquivo(entrada);
    QX_AuditEntrada(QX_AUDIT_TRACE, "Versao do arquivo invalida.", "", "abre_pdv", __FILE__,
                    __LINE__);
    return 0;
  }
  entrada[empresa::kCarregada] = 1;
  return 1;
}

void trata_trn_pdv() {
  AreaTrabalho& a = Area();
  const auto pedido = Pedido();
  if (pedido.size() < msg::kCorpo) return;
  // The same number of the same terminal still in flight: a repeat, or a number reused too
  // soon. Either way the transaction in flight is left alone.
  if (TrataPedidoRepetido(pedido)) return;
  RegistroPrincipal& reg = a.reg;
  RegistroExtensao& ext = a.ext;
  PreencheCabecalho(reg, pedido);

  std::uint8_t* entrada = EntradaEmpresa();
  // The terminal's entry is had before anything is logged or forwarded: a transaction whose
  // terminal has no entry could not be reversed by it. A terminal beyond the table's bound is
  // answered as for a company that cannot be opened.
  const TerminalDaTransacao entrada_terminal(reg);
  if (!CarregaEmpresa(entrada) || entrada_terminal.get() == nullptr) {
    Responde(kStatusRecusa, QX_RESP_NAO_EXISTE_CONF);
    return;
  }

  CorpoValidado corpo{};
  const int recusa = ValidaCorpo(reg, ext, &corpo);
  if (recusa >= 0) {
    Responde(kStatusRecusa, recusa);
    return;
  }

  std::size_t total = 0;
  if (MontaMsgKovPedido(pedido, a.kov_saida, &total) != QX_OK) {
    QX_AuditMascaraLimpa();
    AuditErro("Mensagem PDV descartada: pedido ao kov nao cabe", "trata_trn_pdv");
    return;
  }
  a.tam_composto = total;

  const QX_RESULT rc = InsereLog(reg, ext);
  if (rc != QX_OK) {
    QX_AuditMascaraLimpa();
    char texto[64];
    QX_StrPrintf(texto, sizeof texto, "Erro na gravacao da Log [1] - Erro: %d", rc);
    AuditErro(texto, "trata_trn_pdv");
    Responde(kStatusFalhaLog, QX_RESP_SERVICO_INDISP);
    return;
  }
  Contadores().EntraEmVoo();  // logged in state 1: in flight until a handler ends it
  RegistraEmVoo(reg);

  auto to = std::make_unique<QX_REG_TIMEOUT>();
  MontaRegistroTimeout(reg, corpo, to.get());
  if (insere_timeout(to.get()) == 0) {
    QX_AuditMascaraLimpa();
    AuditErro("Erro ao inserir na tabela de timeout [2]", "trata_trn_pdv");
    return;
  }

  EnviaKov(a.kov_saida.data(), total);
  QX_AuditMascaraLimpa();
  AtualizaTerminal(entrada_terminal.get(), reg, ext);
}

void AtualizaTerminal(std::uint8_t* entrada, const RegistroPrincipal& reg,
                      const RegistroExtensao& ext) {
  if (entrada[terminal::kEmpresa] == 0) {
    const std::uint8_t* atual = EntradaEmpresa();
    if (atual != nullptr) {
      std::memcpy(entrada + terminal::kEmpresa, atual + empresa::kCodigo, BK_EMPRESA_TAM_CODIGO);
      entrada[terminal::kEmpresa + BK_EMPRESA_TAM_CODIGO] = 0;
    }
  }
  std::memcpy(entrada + terminal::kNsu, reg.data() + reg::kNsu, 6);
  entrada[terminal::kNumero] = reg[reg::kNumero];
  std::memcpy(entrada + terminal::kData, ext.data() + ext::kAno, ext::kTamAno);
  std::memcpy(entrada + terminal::kData + 4, reg.data() + reg::kData, 4);
  entrada[terminal::kData + 8] = 0;
  Grava32(entrada, terminal::kEstornada, 0);
}
