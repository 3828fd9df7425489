/*
 * Turns the hub's raw requests into Pedido records and builds the simulator's answers to them.
 * LePedido checks the header and body length, copies the header fields, splits the body into
 * strings and lets Classifica set the class, network and amount. MontaResposta starts from
 * Padrao's default services for the request's class. It lets the Regra replace, add or omit
 * services, then appends each one through AnexaServico onto a copy of the request's header.
 * Numeracao supplies the date, time and NSU that H, Z and the leg services repeat.
 */
#include "kovsim/resposta.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "basico/message_service.h"
#include "basico/module_code.h"
#include "basico/pdv_message_layout.h"
#include "qxpr/byte_order.h"

namespace kovsim {

namespace {

// The message header of the platform.
using basico::pdvmsg::kEmpresa;
using basico::pdvmsg::kNumero;
using basico::pdvmsg::kRota;
using basico::pdvmsg::kSubtipo;
using basico::pdvmsg::kTamCorpo;
using basico::pdvmsg::kTerminal;
using basico::pdvmsg::kTipo;
using basico::pdvmsg::kTipoConfirmacao;
using basico::pdvmsg::kTipoDesfazimento;
using basico::pdvmsg::kTipoTransacao;
// The answer copies the first kCabecalho bytes of the request as its header, so the platform's
// body must start exactly there.
static_assert(basico::pdvmsg::kCorpo == kCabecalho);

// Towards the switch, kind 129 is the hub's identity message.
constexpr std::uint8_t kTipoIdentidade = basico::pdvmsg::kTipoNaoConfirmacao;

// Position of the amount among the strings of a start request of type 2 or 3.
constexpr std::size_t kTextoTipo = 2;
// Index 6, so a start request needs at least seven strings before an amount is read.
constexpr std::size_t kTextoValor = 6;

// Copies `tam` bytes from `pos` and cuts at the first zero byte; with no zero, find gives npos and
// substr keeps them all. The caller must keep pos + tam inside msg.
std::string Campo(std::span<const std::uint8_t> msg, std::size_t pos, std::size_t tam) {
  std::string s(msg.begin() + pos, msg.begin() + pos + tam);
  return s.substr(0, s.find('\0'));
}

// Every zero-terminated string of `corpo`; a last one without its zero counts too.
std::vector<std::string> Textos(std::span<const std::uint8_t> corpo) {
  std::vector<std::string> out;
  auto it = corpo.begin();
  while (it != corpo.end()) {
    const auto zero = std::find(it, corpo.end(), std::uint8_t{0});
    out.emplace_back(it, zero);
    it = zero == corpo.end() ? zero : zero + 1;
  }
  return out;
}

// At most four digits keeps std::stoi from throwing or overflowing; an empty string is refused.
bool SoDigitos(std::string_view s) {
  return !s.empty() && s.size() <= 4 &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// An undo with exactly one numeric string records its network but stays Outro. A transaction whose
// first string is numeric gets that network: any network but 271 makes it Adquirente, and for 271
// an "ATUALIZATRN:" string anywhere marks the finish, else the start. Every other request keeps
// rede -1 and class Outro.
void Classifica(Pedido* p) {
  if (p->tipo == kTipoDesfazimento && p->textos.size() == 1 && SoDigitos(p->textos[0])) {
    p->rede = std::stoi(p->textos[0]);
    return;
  }
  if (p->tipo != kTipoTransacao || p->textos.empty() || !SoDigitos(p->textos[0])) return;
  p->rede = std::stoi(p->textos[0]);
  if (p->rede != kRedeCardQX) {
    p->classe = Classe::Adquirente;
    return;
  }
  const bool final = std::any_of(p->textos.begin(), p->textos.end(), [](const std::string& t) {
    return t.rfind("ATUALIZATRN:", 0) == 0;
  });
  p->classe = final ? Classe::FinalCardQX : Classe::InicioCardQX;
  // The amount is taken only for a start of type "2" or "3" with at least seven strings; otherwise
  // valor stays empty.
  if (!final && p->textos.size() > kTextoValor &&
      (p->textos[kTextoTipo] == "2" || p->textos[kTextoTipo] == "3")) {
    p->valor = p->textos[kTextoValor];
  }
}

// Keeps the low `largura` decimal digits, zero-padded: 1234567 gives "234567" at width 6 and
// "001234567" at width 9. The width must stay at 9 or below for 10^width to fit in 32 bits.
std::string Digitos(std::uint32_t v, int largura) {
  char buf[16];
  std::uint32_t mod = 1;
  for (int i = 0; i < largura; ++i) mod *= 10;
  std::snprintf(buf, sizeof buf, "%0*u", largura, static_cast<unsigned>(v % mod));
  return buf;
}

// The 85 characters of H: response code, date, time, a 9-digit NSU (characters 12-20, the
// host NSU when no Q service gives one), an authorisation code (36-41), a 6-digit NSU
// (77-82, which CardQX's start makes the QR-code NSU) and the origin code (83-84).
std::string ServicoH(const std::string& codigo, const Numeracao& n, const std::string& origem) {
  // Code (0-1), date (2-5), time (6-11), 9-digit NSU (12-20), 15 zeros, 6-digit NSU (36-41), 35
  // zeros, the 6-digit NSU again (77-82), then the origin from 83.
  std::string h = codigo.substr(0, 2) + n.mmdd.substr(0, 4) + n.hhmmss.substr(0, 6) +
                  Digitos(n.nsu, 9) + std::string(15, '0') + Digitos(n.nsu, 6) +
                  std::string(9 + 4 + 6 + 16, '0') + Digitos(n.nsu, 6) + origem;
  // A longer origin is cut and a shorter result padded with '0', so H always has 85 characters.
  h.resize(kTamH, '0');
  return h;
}

// The rule can drop either "name:value;" pair by the names "5.ATUALIZATRN" and "5.CODREDE". The
// default ATUALIZATRN value is the date plus the 6-digit NSU, e.g. "1212234567".
std::string Servico5(const Regra& r, const Numeracao& n) {
  std::string s;
  if (!r.Omite("5.ATUALIZATRN")) {
    s += "ATUALIZATRN:" + (r.atualizatrn.empty() ? n.mmdd + Digitos(n.nsu, 6) : r.atualizatrn) + ";";
  }
  if (!r.Omite("5.CODREDE")) s += "CODREDE:" + std::to_string(r.codrede) + ";";
  return s;
}

// Wallet data of CardQX's start: card number (1), expiry "YYMM" (2), security code (3),
// wallet identity (6) and the two flags (8, 9).
constexpr char kQ129Padrao[] = "0116555566667777888802042812030312306110000000000108011" "09011";
// Wallet operation kind 1 (tag 1) and its number (tag 2).
constexpr char kQ131Padrao[] = "0010011002001" "1";

using Lista = std::vector<std::pair<std::string, std::string>>;

// The services of the answer by leg, before the scenario's changes.
Lista Padrao(const Pedido& p, const Regra& r, const Numeracao& n, const std::string& origem) {
  // The rule's text wins for D. Otherwise a refusal gets "TRANSACAO NEGADA" and an approved
  // acquirer leg "TRANSACAO APROVADA", while an approved CardQX leg has no D. H and Z follow, then
  // the leg's services.
  Lista l;
  const bool aprova = r.acao == Acao::Aprova;
  std::string texto;
  if (r.texto) {
    texto = *r.texto;
  } else if (!aprova) {
    texto = "TRANSACAO NEGADA";
  } else if (p.classe == Classe::Adquirente) {
    texto = "TRANSACAO APROVADA";
  }
  if (!texto.empty()) l.emplace_back("D", texto);
  l.emplace_back("H", ServicoH(r.codigo, n, origem));
  // "1212" + "234567" + "ER" gives the 12 characters of kTamZ when the origin has two.
  l.emplace_back("Z", n.mmdd.substr(0, 4) + Digitos(n.nsu, 6) + origem);
  switch (p.classe) {
    case Classe::InicioCardQX:
      l.emplace_back("5", Servico5(r, n));
      l.emplace_back("Q129", kQ129Padrao);
      l.emplace_back("Q131", kQ131Padrao);
      break;
    case Classe::Adquirente:
      l.emplace_back("Q130", "AC" + Digitos(n.nsu, 6));
      break;
    case Classe::FinalCardQX:
      l.emplace_back("Q043", Digitos(n.nsu, 6));
      l.emplace_back("Q115", Digitos(n.nsu, 9));
      break;
    case Classe::Outro:
      break;
  }
  return l;
}

}  // namespace

// Adquirente and Outro both give Etapa::Nenhuma.
Etapa Pedido::EtapaCardQX() const {
  if (classe == Classe::InicioCardQX) return Etapa::Inicio;
  if (classe == Classe::FinalCardQX) return Etapa::Final;
  return Etapa::Nenhuma;
}

// E.g. "LOJA0001/PDV1/095/7"; numero is promoted to int, so it prints as a number, not a
// character.
std::string Pedido::Chave() const {
  return empresa + '/' + terminal + '/' + rota + '/' + std::to_string(numero);
}

// Only class Outro falls through to the header kind. There, an undo is named after its network
// only when one was read (rede >= 0).
std::string Pedido::Rotulo() const {
  switch (classe) {
    case Classe::InicioCardQX: return "inicio-271";
    case Classe::FinalCardQX: return "final-271";
    case Classe::Adquirente: return "adquirente-" + std::to_string(rede);
    case Classe::Outro: break;
  }
  if (tipo == kTipoDesfazimento && rede >= 0) return "desfaz-" + std::to_string(rede);
  if (tipo == kTipoIdentidade) return "identidade";
  if (tipo == kTipoConfirmacao) return "confirmacao";
  return "tipo-" + std::to_string(tipo);
}

// Validates before touching `out`, so a refused message leaves it unchanged. Bytes after the
// declared body are ignored.
QX_RESULT LePedido(std::span<const std::uint8_t> msg, Pedido* out) {
  if (out == nullptr) return QX_EINVAL;
  if (msg.size() < kCabecalho) return QX_EBADMSG;
  const std::size_t corpo = qxpr::LoadLE16(msg, kTamCorpo);
  // msg.size() is at least kCabecalho here, so the subtraction cannot wrap.
  if (corpo > msg.size() - kCabecalho) return QX_EBADMSG;
  Pedido p;
  p.tipo = msg[kTipo];
  p.subtipo = msg[kSubtipo];
  p.numero = msg[kNumero];
  p.terminal = Campo(msg, kTerminal, 8);
  p.rota.assign(msg.begin() + kRota, msg.begin() + kRota + 3);
  p.empresa = Campo(msg, kEmpresa, 8);
  p.textos = Textos(msg.subspan(kCabecalho, corpo));
  Classifica(&p);
  *out = std::move(p);
  return QX_OK;
}

std::string CodigoModulo(int modulo) {
  std::array<char, 2> c{};
  if (basico::CodigoModulo(modulo, &c) != QX_OK) return "??";
  return {c[0], c[1]};
}

QX_RESULT AnexaServico(Bytes* msg, std::string_view codigo, std::string_view dados) {
  if (msg == nullptr || codigo.empty() || msg->size() < kCabecalho) return QX_EINVAL;
  const std::size_t antes = msg->size();
  // A body already over the service limit is refused before its size is cast to 16 bits below.
  if (antes - kCabecalho > basico::kServicoMaximo) return QX_EMSGSIZE;
  // The body is what the message holds; room for the service in its longest prefix. A failure
  // leaves the message as it was, header included.
  const std::uint16_t tam_antes = qxpr::LoadLE16(*msg, kTamCorpo);
  qxpr::StoreLE16(*msg, kTamCorpo, static_cast<std::uint16_t>(antes - kCabecalho));
  // Four extra bytes cover the long form's 1, 'X' and two length bytes. The short form needs only
  // one, and the resize to `total` drops the rest.
  msg->resize(antes + 4 + codigo.size() + dados.size());
  std::size_t total = 0;
  const QX_RESULT rc = basico::ServicoAnexa(
      *msg, codigo,
      std::span(reinterpret_cast<const std::uint8_t*>(dados.data()), dados.size()), &total);
  msg->resize(rc == QX_OK ? total : antes);
  if (rc != QX_OK) qxpr::StoreLE16(*msg, kTamCorpo, tam_antes);
  return rc == QX_ENOSPC ? QX_EMSGSIZE : rc;
}

// Each rule service replaces a default with the same code in its place; others are appended in the
// rule's order. Omitted codes are skipped while writing, so omission hits defaults and additions
// alike. `out` is written only on success.
QX_RESULT MontaResposta(std::span<const std::uint8_t> msg, const Pedido& p, const Regra& regra,
                        const Numeracao& n, Bytes* out) {
  if (out == nullptr || p.classe == Classe::Outro || msg.size() < kCabecalho) return QX_EINVAL;
  // The origin falls back to the module code of the network asked, or of 271 ("ER") for both
  // CardQX legs.
  const int rede = p.classe == Classe::Adquirente ? p.rede : kRedeCardQX;
  const std::string origem = regra.origem ? *regra.origem : CodigoModulo(rede);
  Lista servicos = Padrao(p, regra, n, origem);
  for (const auto& [codigo, dados] : regra.servicos) {
    const auto it = std::find_if(servicos.begin(), servicos.end(),
                                 [&codigo](const auto& s) { return s.first == codigo; });
    if (it != servicos.end()) {
      it->second = dados;
    } else {
      servicos.emplace_back(codigo, dados);
    }
  }
  Bytes r(msg.begin(), msg.begin() + kCabecalho);
  r[kTipo] = regra.acao == Acao::Nega ? regra.status : 0;
  // The copied header still holds the request's body length, but the answer's body starts empty.
  qxpr::StoreLE16(r, kTamCorpo, 0);
  for (const auto& [codigo, dados] : servicos) {
    if (regra.Omite(codigo)) continue;
    const QX_RESULT rc = AnexaServico(&r, codigo, dados);
    if (rc != QX_OK) return rc;
  }
  // Each append only bounds the 16-bit body; the hub's receive buffer is the tighter limit,
  // checked once everything is in.
  if (r.size() > kMaximoResposta) return QX_EMSGSIZE;
  *out = std::move(r);
  return QX_OK;
}

}  // namespace kovsim
