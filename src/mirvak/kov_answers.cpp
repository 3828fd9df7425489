// Switch answers: the three legs of a wallet transaction after the terminal's request.
#include "mirvak/kov_answers.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "basico/audit.h"
#include "basico/fault_point.h"
#include "mirvak/answer_table.h"
#include "mirvak/compose_kov.h"
#include "mirvak/compose_services.h"
#include "mirvak/hub_counters.h"
#include "mirvak/identity.h"
#include "mirvak/pdv_requests.h"
#include "mirvak/saidas.h"
#include "mirvak/timeouts.h"
#include "mirvak/work_area.h"
#include "qxpr/byte_order.h"
#include "qxpr/format.h"
#include "siteconf/hub_tables.h"

namespace mirvak {
namespace {

constexpr char kTrataMsgKov[] = "TrataMsgKov";
constexpr char kCardQX[] = "TrataMsgKov_CardQX";
constexpr char kInicializa[] = "TrataMsgKov_CardQX_CD_Inicializa";
constexpr char kAdquirente[] = "TrataMsgKov_Adquirente";
constexpr char kFinaliza[] = "TrataMsgKov_CardQX_CD_Finaliza";

// Service H: response code (0-1), date (2-5), host NSU (12-20), acquirer field (36-41),
// NSU (77-82) and the module code of the network that answered (83-84).
constexpr std::size_t kTamH = 85;
constexpr std::size_t kTamZ = 12;
constexpr std::size_t kHOrigem = 83;

constexpr std::string_view kAprovada = "00";
constexpr int kFalha = 1;

void Audit(int nivel, const char* texto, const char* funcao) {
  QX_AuditEntrada(nivel, texto, "", funcao, __FILE__, __LINE__);
}

// Writes a discard text at level 17 and gives the handler's failure.
int Descarta(const char* texto, const char* funcao) {
  Audit(QX_AUDIT_ERRO, texto, funcao);
  return kFalha;
}

// Writes `texto` at level 17 for a switch answer that matched no transaction in flight or
// repeated a leg already handled, and counts it as discarded. Returns 0, the handler's result
// for such an answer.
int DescartaResposta(const char* texto) {
  Audit(QX_AUDIT_ERRO, texto, kTrataMsgKov);
  Contadores().ContaRespostaDescartada();
  return 0;
}

// The switch message as received (header included), never longer than its buffer.
std::span<const std::uint8_t> Mensagem() {
  AreaTrabalho& a = Area();
  return {a.kov_entrada.data(), std::min(a.tam_kov_entrada, a.kov_entrada.size())};
}

// The first service `codigo` of the message's body, or none.
std::optional<std::string_view> BuscaServico(std::string_view codigo) {
  std::string_view t;
  if (ServicoBuscaTexto(CorpoMensagem(Mensagem()), codigo, &t) != QX_OK) return std::nullopt;
  return t;
}

// A service of fixed size: one of another size counts as missing.
std::optional<std::string_view> ServicoFixo(std::string_view codigo, std::size_t tamanho) {
  const auto s = BuscaServico(codigo);
  if (!s || s->size() != tamanho) return std::nullopt;
  return s;
}

std::optional<std::string_view> ServicoH() { return ServicoFixo("H", kTamH); }
std::optional<std::string_view> ServicoZ() { return ServicoFixo("Z", kTamZ); }

// The value of item `chave` (a key ending in ':') of service 5: from after the key to the next
// ";" or the end. None when the service or the item is missing, or the value is empty.
std::optional<std::string_view> ItemServico5(std::string_view chave) {
  const auto s5 = BuscaServico("5");
  if (!s5) return std::nullopt;
  std::string_view resto = *s5;
  while (true) {
    const std::size_t fim = resto.find(';');
    const std::string_view item = resto.substr(0, fim);
    if (item.starts_with(chave)) {
      const std::string_view valor = item.substr(chave.size());
      if (valor.empty()) return std::nullopt;
      return valor;
    }
    if (fim == std::string_view::npos) return std::nullopt;
    resto.remove_prefix(fim + 1);
  }
}

std::string_view CodigoResposta() {
  return CampoTexto(Area().reg_busca, reg::kCodResposta, reg::kTamCodResposta);
}

std::string_view CodigoRespostaAdquirente() {
  return CampoTexto(Area().ext_busca, ext::kCodRespAdq, ext::kTamCodRespAdq);
}

std::uint16_t RedeEsperada() { return qxpr::LoadLE16(Area().ext_busca, ext::kRedeEsperada); }

void DefineRedeEsperada(std::uint16_t rede) {
  qxpr::StoreLE16(Area().ext_busca, ext::kRedeEsperada, rede);
}

// A body length larger than the bytes received is brought down to what arrived, so that what
// is forwarded, saved or filtered never claims bytes it does not carry. Bytes after the body
// are not part of the message and are left out of every copy.
void AjustaTamanhoCorpo() {
  AreaTrabalho& a = Area();
  const std::size_t corpo = CorpoMensagem(Mensagem()).size();
  qxpr::StoreLE16(a.kov_entrada, msg::kTamCorpo, static_cast<std::uint16_t>(corpo));
  a.tam_kov_entrada = msg::kCorpo + corpo;
}

// The switch message, unchanged, as the terminal's answer (no masked ranges: its dump masks
// the card data it carries itself).
Revelacao Encaminha() {
  AreaTrabalho& a = Area();
  return {EnviaPdv, a.kov_entrada.data(), Mensagem().size(), QX_AUDIT_MASCARA{}};
}

// The message just composed in `msg`, held back with the masked ranges its composer registered.
// The thread's list is cleared, so nothing written before the send is masked with it.
Revelacao Retem(void (*envia)(void*, std::size_t), std::uint8_t* msg, std::size_t tamanho) {
  Revelacao r{envia, msg, tamanho, QX_AuditMascaraCopia()};
  QX_AuditMascaraLimpa();
  return r;
}

// Sends (send-and-clear) what a leg held back, now that its record is rewritten, with the
// masked ranges it was composed with for its dump (cleared after). Crash point
// "etapa_regravada" lies between the rewrite and the send.
void Revela(const Revelacao& r) {
  if (r.envia == nullptr) return;
  basico::PontoDeFalha("etapa_regravada");
  QX_AuditMascaraRestaura(r.mascara);
  r.envia(r.msg, r.tamanho);
  QX_AuditMascaraLimpa();
}

// Sends the switch a network undo of kind 2 for `rede`.
void EnviaDesfazRede(long rede) {
  if (rede < 0) return;
  AreaTrabalho& a = Area();
  std::size_t total = 0;
  if (MontaMsgKovDesfazRede(a.reg_busca, rede, a.kov_saida, &total) == QX_OK) {
    EnviaKovAntesDaGravacao(a.kov_saida.data(), total);
  }
}

// The acquirer network `CODREDE` of the transaction (-1 before CardQX named one).
long RedeAdquirente() {
  return ValorDecimal(CampoTexto(Area().ext_busca, ext::kCodRede, ext::kTamCodRede));
}

// The network the message says it comes from: the module code of H, or of Z when H is
// missing; -1 when neither names a valid one.
long RedeDaMensagem() {
  if (const auto h = ServicoH()) return DecodificaCodigoModulo((*h)[kHOrigem], (*h)[kHOrigem + 1]);
  if (const auto z = ServicoZ()) return DecodificaCodigoModulo((*z)[kTamZ - 2], (*z)[kTamZ - 1]);
  return -1;
}

// The network whose answer the transaction has already taken in: CardQX's start once the
// acquirer is awaited, the acquirer once CardQX's finish is; -1 before any.
long RedeJaAtendida() {
  switch (Area().reg_busca[reg::kSubEstado]) {
    case reg::kSubEstadoAdquirente:
      return ext::kRedeCardQX;
    case reg::kSubEstadoFinalizaAprovada:
    case reg::kSubEstadoFinalizaNegada:
      return RedeAdquirente();
    default:
      return -1;
  }
}

// Whether the message repeats the answer of the leg the transaction has already taken in:
// it carries the identity the record keeps for that leg. While the acquirer is awaited that is
// CardQX's start (its Z, kept as the CardQX identity); while CardQX's finish is awaited, the
// acquirer's answer (its Z, kept as the acquirer identity, or, for an answer that brought none,
// a refusal, the very bytes kept for the terminal's answer). Anything else is not a repeat,
// whatever network it names: an answer of the wrong origin is undone at once (step 5).
bool RepeteEtapaAtendida(std::string_view empresa, std::string_view terminal,
                         std::uint8_t numero) {
  const RegistroExtensao& ext = Area().ext_busca;
  const long atendida = RedeJaAtendida();
  if (atendida < 0 || RedeDaMensagem() != atendida) return false;
  const auto z = ServicoZ();
  const bool cardqx_atendida = Area().reg_busca[reg::kSubEstado] == reg::kSubEstadoAdquirente;
  const std::size_t ofs_id = cardqx_atendida ? ext::kIdCardQX : ext::kIdAdquirente;
  const std::string_view id = CampoTexto(ext, ofs_id, ext::kTamId);
  if (!id.empty()) return z && *z == id;
  if (cardqx_atendida) return false;
  const TimeoutAchado achado(empresa, terminal, numero);
  if (!achado) return false;
  const std::span<const std::uint8_t> salva = achado.get()->Resposta();
  const auto m = Mensagem();
  return std::equal(salva.begin(), salva.end(), m.begin(), m.end());
}

// A switch that delivers an answer twice must not cost the transaction: a repeat of the leg
// already handled is written to the audit and changes nothing (the time-out entry, its undo
// flag and deadline included). True when the message was such a repeat.
bool DescartaRepetida(std::string_view empresa, std::string_view terminal, std::uint8_t numero) {
  if (!RepeteEtapaAtendida(empresa, terminal, numero)) return false;
  char texto[96];
  QX_StrPrintf(texto, sizeof texto,
               "Mensagem repetida descartada. Resposta da rede %li ja tratada.", RedeDaMensagem());
  DescartaResposta(texto);
  return true;
}

// Rewrites the transaction being answered (in flight until now) and counts how it ended.
void Regrava(const ChaveLog& k) {
  AreaTrabalho& a = Area();
  Contadores().ContaFimDeVoo(a.reg_busca[reg::kEstado]);
  if (QX_LogGravaCache(LogSaidas(), k.empresa.c_str(), k.terminal.c_str(), a.reg_busca.data(),
                       a.ext_busca.data(), k.nsu.c_str(), k.data.c_str(), 0) != QX_OK) {
    Audit(QX_AUDIT_ERRO, "Erro regrava log - TrataMsgKov.", kTrataMsgKov);
  }
}

// The log keys of the armed time-out entry of (empresa, terminal, numero), or none. The entry
// stays armed and is let go at once.
std::optional<ChaveLog> ChaveArmada(std::string_view empresa, std::string_view terminal,
                                    std::uint8_t numero) {
  const TimeoutAchado achado(empresa, terminal, numero);
  if (!achado) return std::nullopt;
  return ChaveLog(*achado.get());
}

// Makes the company of the transaction the current one, or goes on without one.
void SelecionaEmpresa(const std::string& empresa) {
  AreaTrabalho& a = Area();
  const auto* entrada = static_cast<const std::uint8_t*>(BK_EmpresaTabBusca(empresa.c_str()));
  if (entrada == nullptr || entrada[empresa::kCarregada] == 0) {
    char texto[96];
    QX_StrPrintf(texto, sizeof texto, "Empresa %s nao existe. Tratando mensagem sem tabelas.",
                 empresa.c_str());
    Audit(QX_AUDIT_ERRO, texto, kTrataMsgKov);
    a.arquivo_atual = nullptr;
    return;
  }
  a.arquivo_atual = ArquivoEmpresa(entrada);
}

// An answer the hub cannot use after the transaction has gone out to the networks: every
// network is told to undo it and the log says so (state 6), since nothing will time it out
// any more. The terminal gets answer 10.
int Abandona(const ChaveLog& k, const char* texto, int* indice) {
  AreaTrabalho& a = Area();
  DesfazTransacao(a.reg_busca, a.ext_busca);
  Audit(QX_AUDIT_ERRO, texto, kTrataMsgKov);
  a.reg_busca[reg::kEstado] = reg::kEstadoDesfeita;
  Regrava(k);
  *indice = QX_RESP_SERVICO_INDISP;
  return kFalha;
}

// Step 5: the answer's response code and, for an approval, the network it comes from.
// Returns 0 to go on, else the result of Abandona.
int VerificaResposta(const ChaveLog& k, int* indice) {
  AreaTrabalho& a = Area();
  RegistroPrincipal& reg = a.reg_busca;
  const auto h = ServicoH();
  const std::uint8_t status = Mensagem()[msg::kTipo];
  if (status == 0) {
    if (!h) return 0;
    std::memcpy(reg.data() + reg::kCodResposta, h->data(), reg::kTamCodResposta);
    const int origem = DecodificaCodigoModulo((*h)[kHOrigem], (*h)[kHOrigem + 1]);
    if (origem < 0) return Abandona(k, "Mensagem descartada. Rede origem invalida.", indice);
    const std::uint16_t esperada = RedeEsperada();
    if (origem != esperada) {
      char texto[96];
      QX_StrPrintf(texto, sizeof texto,
                   "Mensagem descartada. Rede origem diferente da esperada (%i/%hi).", origem,
                   static_cast<short>(esperada));
      return Abandona(k, texto, indice);
    }
    return 0;
  }
  Audit(QX_AUDIT_AVISO, "Transacao negada pelo CardQX ou Adquirente.", kTrataMsgKov);
  if (h && h->substr(0, 2) != kAprovada) {
    std::memcpy(reg.data() + reg::kCodResposta, h->data(), reg::kTamCodResposta);
  } else {
    char hex[3];
    QX_StrPrintf(hex, sizeof hex, "%02X", static_cast<unsigned>(status));
    std::memcpy(reg.data() + reg::kCodResposta, hex, reg::kTamCodResposta);
  }
  reg[reg::kEstado] = reg::kEstadoEncerrada;
  return 0;
}

// Step 6: the terminal asked to undo while the leg ran. The record is rewritten so the log
// shows how the transaction ended.
void DesfazimentoPedido(const ChaveLog& k) {
  AreaTrabalho& a = Area();
  if (CodigoResposta() == kAprovada) {
    a.reg_busca[reg::kEstado] = reg::kEstadoDesfeita;
    Audit(QX_AUDIT_AVISO,
          "Recebeu desfazimento do terminal antes de receber a resposta do kov: desfazendo a "
          "transacao",
          kTrataMsgKov);
    DesfazTransacao(a.reg_busca, a.ext_busca);
  } else {
    a.reg_busca[reg::kEstado] = reg::kEstadoEncerrada;
    Audit(QX_AUDIT_AVISO,
          "Recebeu desfazimento do terminal antes de receber a resposta negada do kov: ignora o "
          "desfazimento",
          kTrataMsgKov);
  }
  Regrava(k);
}

// The steps of the CardQX leg before the failure handling of TrataMsgKov_CardQX.
int PassoCardQX(QX_REG_TIMEOUT* to, Revelacao* revela) {
  RegistroPrincipal& reg = Area().reg_busca;
  if (Mensagem()[msg::kSubtipo] != msg::kSubCarteiraDigital) return kFalha;
  const std::uint8_t sub = reg[reg::kSubEstado];
  if (reg[reg::kEstado] == reg::kEstadoEncerrada &&
      (CodigoRespostaAdquirente() == kAprovada || sub == reg::kSubEstadoInicio ||
       sub == reg::kSubEstadoAdquirente)) {
    if (sub == reg::kSubEstadoAdquirente || sub == reg::kSubEstadoFinalizaAprovada) {
      EnviaDesfazRede(RedeAdquirente());
    }
    *revela = Encaminha();
    return 0;
  }
  switch (sub) {
    case reg::kSubEstadoInicio:
      if (reg[reg::kTipoTrn] == 2 || reg[reg::kTipoTrn] == 3) {
        return TrataMsgKov_CardQX_CD_Inicializa(to, revela);
      }
      if (reg[reg::kTipoTrn] == 4) {
        reg[reg::kEstado] = reg::kEstadoEncerrada;
        *revela = Encaminha();
        return 0;
      }
      return kFalha;
    case reg::kSubEstadoFinalizaAprovada:
    case reg::kSubEstadoFinalizaNegada:
      return TrataMsgKov_CardQX_CD_Finaliza(to, revela);
    default:
      return Descarta("sub_estado_trn invalido", kCardQX);
  }
}

// Removes every Z service from the answer in `msg`, so that the hub's Z, appended after, is
// the one the terminal finds.
void RemoveServicosZ(std::span<std::uint8_t> msg) {
  while (FiltraCampo(msg, "Z") == QX_OK) {
  }
  while (FiltraCampo(msg, "z") == QX_OK) {
  }
}

// The terminal's answer after CardQX's finish: the saved acquirer answer, with the hub's Z when
// both approved. `*total` gets its length. False when it cannot be built.
bool MontaRespostaFinal(const QX_REG_TIMEOUT& to, bool aprovada, std::size_t* total) {
  AreaTrabalho& a = Area();
  const std::span<const std::uint8_t> salva = to.Resposta();
  const std::size_t tam = salva.size();
  if (tam < msg::kCorpo || tam > a.pdv_saida.size()) return false;
  std::memcpy(a.pdv_saida.data(), salva.data(), tam);
  *total = tam;
  if (!aprovada) return true;
  // The text filter is kept as the platform has it (it only ever removes a service whose
  // content begins with that whole text); the acquirer's own Z goes so that the terminal's
  // first Z is the hub's.
  const std::span<std::uint8_t> resposta(a.pdv_saida.data(), a.pdv_saida.size());
  FiltraCampo(resposta, "ZHMD;5");
  RemoveServicosZ(resposta);
  const RegistroPrincipal& reg = a.reg_busca;
  return AnexaServicoZHub(resposta, CampoTexto(reg, reg::kData, reg::kTamData),
                          CampoTexto(reg, reg::kNsu, reg::kTamNsu), kModuleNumber,
                          total) == QX_OK;
}

}  // namespace
}  // namespace mirvak

using namespace mirvak;

int TrataMsgKov(std::span<const std::uint8_t> m, int* indice, void*) {
  int sem_indice = 0;
  if (indice == nullptr) indice = &sem_indice;
  *indice = -1;
  AreaTrabalho& a = Area();
  const std::size_t n = std::min(m.size(), a.kov_entrada.size());
  if (n != 0) std::memcpy(a.kov_entrada.data(), m.data(), n);
  a.tam_kov_entrada = n;
  if (n < msg::kCorpo) {
    char texto[96];
    QX_StrPrintf(texto, sizeof texto, "Mensagem kov descartada: cabecalho incompleto (%u)",
                 static_cast<unsigned>(n));
    Audit(QX_AUDIT_ERRO, texto, kTrataMsgKov);
    return 0;
  }
  AjustaTamanhoCorpo();

  // 1. The time-out entry names the transaction. It is only looked at here and taken out
  // once the message is known not to repeat a leg already handled.
  constexpr char kSemTimeout[] =
      "Mensagem descartada. Falha na leitura na tabela de timeout. Verificar se transacao ja "
      "caiu por timeout.";
  const auto empresa = CodigoCabecalho<msg::kTamEmpresa>(Mensagem(), msg::kEmpresa);
  const auto terminal = CodigoCabecalho<msg::kTamTerminal>(Mensagem(), msg::kTerminal);
  const std::uint8_t numero = Mensagem()[msg::kNumero];
  const std::optional<ChaveLog> chave = ChaveArmada(empresa.data(), terminal.data(), numero);
  if (!chave) {
    return DescartaResposta(kSemTimeout);
  }
  // Not zeroed here: the remove fills the whole record (zeros past what the entry held).
  auto to = std::make_unique_for_overwrite<QX_REG_TIMEOUT>();
  const auto remove = [&] {
    return remove_timeout(to.get(), empresa.data(), terminal.data(), numero);
  };

  // 2-4. The transaction, its company and its state. A message the hub cannot take still
  // ends the entry, as nothing else will.
  const ChaveLog& k = *chave;
  RegistroPrincipal& reg = a.reg_busca;
  RegistroExtensao& ext = a.ext_busca;
  if (QX_LogLeCache(LogSaidas(), k.empresa.c_str(), k.terminal.c_str(), reg.data(), ext.data(),
                    k.nsu.c_str(), k.data.c_str()) != QX_OK) {
    remove();
    Audit(QX_AUDIT_ERRO, "Mensagem descartada. Falha na leitura do log.", kTrataMsgKov);
    return 0;
  }
  constexpr char kInesperada[] =
      "Mensagem inesperada descartada. Verificar se transacao ja caiu por timeout.";
  if (qxpr::LoadLE16(reg, reg::kModulo) != kModuleNumber) {
    remove();
    return DescartaResposta(kInesperada);
  }
  SelecionaEmpresa(k.empresa);
  if (reg[reg::kEstado] != reg::kEstadoEmVoo) {
    remove();
    return DescartaResposta(kInesperada);
  }
  if (DescartaRepetida(empresa.data(), terminal.data(), numero)) return 0;
  // The entry may have expired since it was looked at: its expiry undoes the transaction.
  if (remove() != 0) {
    return DescartaResposta(kSemTimeout);
  }

  // 5-6. Response code and origin; an undo the terminal asked for meanwhile.
  if (VerificaResposta(k, indice) != 0) return kFalha;
  if (to->desfazer != 0) {
    DesfazimentoPedido(k);
    return 0;
  }

  // 7-10. The leg, the rewrite, the next time-out, and only then the message that shows a
  // peer the new state (the terminal's answer, the next leg's request).
  const bool cardqx = RedeEsperada() == ext::kRedeCardQX;
  Revelacao revela;
  const int rc = cardqx ? TrataMsgKov_CardQX(to.get(), indice, &revela)
                        : TrataMsgKov_Adquirente(to.get(), indice, &revela);
  if (rc != 0) {
    // The acquirer may have approved what the terminal is now told failed: undo it too.
    if (!cardqx) DesfazTransacao(reg, ext);
    reg[reg::kEstado] = reg::kEstadoDesfeita;
  }
  Regrava(k);
  if (rc == 0 && reg[reg::kTipoTrn] != 4 && reg[reg::kEstado] == reg::kEstadoEmVoo &&
      insere_timeout(to.get()) == 0) {
    Audit(QX_AUDIT_ERRO, "Erro na tabela de timeout - TrataMsgKov.", kTrataMsgKov);
  }
  if (rc == 0) Revela(revela);
  if (rc != 0 && *indice < 0) *indice = QX_RESP_SERVICO_INDISP;
  return rc;
}

int TrataMsgKov_CardQX(QX_REG_TIMEOUT* to, int* indice, Revelacao* revela) {
  const int rc = PassoCardQX(to, revela);
  if (rc != 0) {
    DesfazTransacao(Area().reg_busca, Area().ext_busca);
    if (indice != nullptr) *indice = QX_RESP_SERVICO_INDISP;
  }
  return rc;
}

int TrataMsgKov_CardQX_CD_Inicializa(QX_REG_TIMEOUT* to, Revelacao* revela) {
  AreaTrabalho& a = Area();
  RegistroPrincipal& reg = a.reg_busca;
  RegistroExtensao& ext = a.ext_busca;

  const auto h = ServicoH();
  if (!h) return Descarta("Mensagem kov CardQX descartada. Falta servico H.", kInicializa);
  GravaTexto(ext, ext::kNsuQrCode, ext::kTamNsuH, h->substr(77, 6));
  GravaTexto(ext, ext::kDataQrCode, ext::kTamDataH, h->substr(2, 4));

  const auto atualiza = ItemServico5("ATUALIZATRN:");
  if (!atualiza) {
    return Descarta("Mensagem kov CardQX descartada. Falta servico 5 (ATUALIZATRN).",
                    kInicializa);
  }
  GravaTexto(ext, ext::kAtualizaTrn, ext::kTamAtualizaTrn, *atualiza);

  // The acquirer network is the next expected origin: a value that is not a number names none.
  const auto codrede = ItemServico5("CODREDE:");
  const std::string_view rede_texto = codrede ? codrede->substr(0, ext::kTamCodRede - 1) : "";
  const long rede = ValorDecimal(rede_texto);
  if (rede < 0 || rede > 0xFFFF) {
    return Descarta("Mensagem kov CardQX descartada. Falta servico 5 (CODREDE).", kInicializa);
  }
  GravaTexto(ext, ext::kCodRede, ext::kTamCodRede, rede_texto);

  const auto z = ServicoZ();
  if (!z) return Descarta("Mensagem kov CardQX descartada. Falta servico Z.", kInicializa);
  GravaTexto(ext, ext::kIdCardQX, ext::kTamId, *z);

  if (!BuscaServico("Q129")) {
    return Descarta("Mensagem kov CardQX descartada. Falta servico Q129.", kInicializa);
  }
  if (const auto q077 = BuscaServico("Q077")) GravaTexto(ext, ext::kQ077, ext::kTamQ077, *q077);
  if (reg[reg::kTipoTrn] == 2 && !BuscaServico("Q131")) {
    return Descarta("Mensagem kov CardQX descartada. Falta servico Q131.", kInicializa);
  }

  std::size_t total = 0;
  if (MontaMsgKovAdquirente(Mensagem(), ext, *to, a.kov_saida, &total) != QX_OK) {
    QX_AuditMascaraLimpa();
    return Descarta("Mensagem kov CardQX descartada. Erro MontaMsgKovAdquirente.", kInicializa);
  }
  reg[reg::kSubEstado] = reg::kSubEstadoAdquirente;
  DefineRedeEsperada(static_cast<std::uint16_t>(rede));
  *revela = Retem(EnviaKov, a.kov_saida.data(), total);
  return 0;
}

int TrataMsgKov_Adquirente(QX_REG_TIMEOUT* to, int*, Revelacao* revela) {
  AreaTrabalho& a = Area();
  RegistroPrincipal& reg = a.reg_busca;
  RegistroExtensao& ext = a.ext_busca;

  if (reg[reg::kEstado] == reg::kEstadoEmVoo) {
    const auto h = ServicoH();
    if (!h) return Descarta("Mensagem kov adquirente descartada. Falta servico H.", kAdquirente);
    GravaTexto(ext, ext::kNsuAdqH, ext::kTamNsuH, h->substr(77, 6));
    GravaTexto(ext, ext::kAdqH36, ext::kTamNsuH, h->substr(36, 6));
    GravaTexto(ext, ext::kDataAdqH, ext::kTamDataH, h->substr(2, 4));

    const auto z = ServicoZ();
    if (!z) return Descarta("Mensagem kov adquirente descartada. Falta servico Z.", kAdquirente);
    GravaTexto(ext, ext::kIdAdquirente, ext::kTamId, *z);

    const auto q130 = BuscaServico("Q130");
    if (!q130) {
      return Descarta("Mensagem kov adquirente descartada. Falta servico Q130.", kAdquirente);
    }
    GravaTexto(ext, ext::kQ130, ext::kTamQ130, *q130);

    std::optional<std::string_view> nsu_host;
    for (const char* codigo : {"Q115", "Q043", "Q011"}) {
      nsu_host = BuscaServico(codigo);
      if (nsu_host && !nsu_host->empty()) break;
      nsu_host.reset();
    }
    if (!nsu_host) nsu_host = h->substr(12, 9);
    if (nsu_host->empty()) {
      return Descarta("Mensagem kov adquirente descartada. Falta NSU Host.", kAdquirente);
    }
    GravaTexto(ext, ext::kNsuHost, ext::kTamNsuHost, *nsu_host);
  }

  auto texto = BuscaServico("M");
  if (!texto) texto = BuscaServico("D");
  GravaTexto(ext, ext::kTextoAdq, ext::kTamTextoAdq, texto.value_or(""));
  GravaTexto(ext, ext::kCodRespAdq, ext::kTamCodRespAdq, CodigoResposta());

  // The terminal's answer will be this message: keep it with the transaction.
  const auto m = Mensagem();
  to->GuardaResposta(m);

  std::size_t total = 0;
  if (MontaMsgKovCardQX_FinalizaTrnCD(m, reg, ext, *to, a.kov_saida, &total) != QX_OK) {
    return Descarta("MontaMsgKovCardQX_FinalizaTrnCD.", kAdquirente);
  }
  reg[reg::kEstado] = reg::kEstadoEmVoo;
  reg[reg::kSubEstado] = CodigoResposta() == kAprovada ? reg::kSubEstadoFinalizaAprovada
                                                       : reg::kSubEstadoFinalizaNegada;
  DefineRedeEsperada(ext::kRedeCardQX);
  *revela = Retem(EnviaKov, a.kov_saida.data(), total);
  return 0;
}

int TrataMsgKov_CardQX_CD_Finaliza(QX_REG_TIMEOUT* to, Revelacao* revela) {
  AreaTrabalho& a = Area();
  RegistroPrincipal& reg = a.reg_busca;
  RegistroExtensao& ext = a.ext_busca;
  const bool cardqx_aprovou = CodigoResposta() == kAprovada;
  const bool adquirente_aprovou = CodigoRespostaAdquirente() == kAprovada;

  if (cardqx_aprovou && !adquirente_aprovou) EnviaDesfazRede(ext::kRedeCardQX);

  const auto h = ServicoH();
  if (!h) return Descarta("Mensagem kov CardQX descartada. Falta servico H.", kFinaliza);
  GravaTexto(ext, ext::kNsuQrCode, ext::kTamNsuH, h->substr(77, 6));
  GravaTexto(ext, ext::kDataQrCode, ext::kTamDataH, h->substr(2, 4));
  const auto z = ServicoZ();
  if (z) {
    GravaTexto(ext, ext::kIdCardQX, ext::kTamId, *z);
  } else if (cardqx_aprovou) {
    return Descarta("Mensagem kov CardQX descartada. Falta servico Z.", kFinaliza);
  }
  const auto q043 = BuscaServico("Q043");
  if (!q043) return Descarta("Mensagem kov CardQX descartada. Falta servico Q043.", kFinaliza);
  GravaTexto(ext, ext::kQ043, ext::kTamQ043, *q043);
  const auto q115 = BuscaServico("Q115");
  if (!q115) return Descarta("Mensagem kov CardQX descartada. Falta servico Q115.", kFinaliza);
  GravaTexto(ext, ext::kQ115, ext::kTamQ115, *q115);
  if (const auto q077 = BuscaServico("Q077")) GravaTexto(ext, ext::kQ077, ext::kTamQ077, *q077);

  // CardQX refused what the acquirer approved: the acquirer undoes it, and the terminal gets
  // CardQX's refusal, never the acquirer's approval of a transaction closed unapproved.
  if (!cardqx_aprovou && adquirente_aprovou) {
    EnviaDesfazRede(RedeAdquirente());
    *revela = Encaminha();
    reg[reg::kEstado] = reg::kEstadoEncerrada;
    return 0;
  }

  // Only a transaction both approved waits for the terminal's confirmation; the acquirer's
  // refusal reaches the terminal as it came.
  const bool aprovada = cardqx_aprovou && adquirente_aprovou;
  std::size_t total = 0;
  if (!MontaRespostaFinal(*to, aprovada, &total)) {
    return Descarta("Mensagem kov CardQX descartada. Resposta do adquirente invalida.",
                    kFinaliza);
  }
  *revela = Retem(EnviaPdv, a.pdv_saida.data(), total);
  reg[reg::kEstado] = aprovada ? reg::kEstadoAprovada : reg::kEstadoEncerrada;
  return 0;
}
