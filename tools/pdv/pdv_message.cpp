/*
 * Builds point-of-sale requests byte by byte and parses the hub's answers into a Resposta. Every
 * builder first calls Cabecalho, which validates the terminal and writes a zeroed header. It then
 * appends zero-terminated body strings and must finish with Fecha, which appends the extras,
 * enforces kMaxPedido and writes the body length last. LeResposta reads the header fields, checks
 * the declared body length and splits the body into services with basico::ServicoProximo, cutting
 * each one into a code and its data. The Resposta accessors and DescreveResposta then look
 * services up by case-insensitive code.
 */
#include "pdv/pdv_message.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "basico/message_service.h"
#include "basico/module_code.h"
#include "qxpr/byte_order.h"

namespace pdv {

namespace {

// Rejects empty codes and codes over 8 bytes, the width of the header field. Company codes need
// isalnum on each byte. Terminal codes accept any byte from 0x20 up except 0x7F, so bytes above
// 0x7F pass. Each char goes through unsigned char first, because the ctype calls need non-negative
// values.
bool CodigoValido(std::string_view s, bool alfanumerico) {
  if (s.empty() || s.size() > 8) return false;
  return std::all_of(s.begin(), s.end(), [&](char c) {
    const auto u = static_cast<unsigned char>(c);
    return alfanumerico ? std::isalnum(u) != 0 : (u >= 0x20 && u != 0x7F);
  });
}

// Body strings end at a zero byte, so an embedded zero would end a string early and shift every
// later string.
bool SemZero(std::string_view s) { return s.find('\0') == std::string_view::npos; }

// Header of a request of `tipo`/`subtipo`, with a body length of 0 for now.
QX_RESULT Cabecalho(const Terminal& t, std::uint8_t tipo, std::uint8_t subtipo,
                    std::uint8_t numero, Bytes* out) {
  if (out == nullptr) return QX_EINVAL;
  if (!CodigoValido(t.empresa, true) || !CodigoValido(t.terminal, false)) return QX_EINVAL;
  if (t.rota.size() != cab::kTamRota ||
      !std::all_of(t.rota.begin(), t.rota.end(),
                   [](char c) { return c >= '0' && c <= '9'; })) {
    return QX_EINVAL;
  }
  // Sizing to kCorpo with zeros supplies the padding of the terminal and company codes, the four
  // unused bytes and a provisional body length of 0. The length checks above keep each copy inside
  // its field.
  out->assign(cab::kCorpo, 0);
  qxpr::StoreLE16(*out, cab::kValor, t.valor);
  (*out)[cab::kTipo] = tipo;
  (*out)[cab::kSubtipo] = subtipo;
  std::copy(t.terminal.begin(), t.terminal.end(), out->begin() + cab::kTerminal);
  std::copy(t.rota.begin(), t.rota.end(), out->begin() + cab::kRota);
  (*out)[cab::kNumero] = numero;
  std::copy(t.empresa.begin(), t.empresa.end(), out->begin() + cab::kEmpresa);
  return QX_OK;
}

// Appends `s` and its zero byte to the body.
QX_RESULT Campo(std::string_view s, Bytes* out) {
  // The string is refused before anything is appended, so on failure out holds only what earlier
  // calls wrote.
  if (!SemZero(s)) return QX_EINVAL;
  out->insert(out->end(), s.begin(), s.end());
  out->push_back(0);
  return QX_OK;
}

// Appends the strings in order and stops at the first failure, leaving the earlier strings in out.
QX_RESULT Campos(std::initializer_list<std::string_view> campos, Bytes* out) {
  for (std::string_view s : campos) {
    if (const QX_RESULT rc = Campo(s, out); rc != QX_OK) return rc;
  }
  return QX_OK;
}

// Appends the extras, checks the limit and sets the body length.
QX_RESULT Fecha(const Extras& e, Bytes* out) {
  // The body order is the MD reason, then the caller's strings as given, then TimeStamp. A zero
  // reason byte is refused because it would end the "MD:" string at once.
  if (e.motivo.has_value()) {
    if (*e.motivo == '\0') return QX_EINVAL;
    if (const QX_RESULT rc = Campo(std::string("MD:") + *e.motivo, out); rc != QX_OK) return rc;
  }
  for (const std::string& s : e.campos) {
    if (const QX_RESULT rc = Campo(s, out); rc != QX_OK) return rc;
  }
  if (e.timestamp.has_value()) {
    // The result is not checked here: a fixed prefix followed by decimal digits contains no zero
    // byte.
    Campo("TimeStamp:" + std::to_string(*e.timestamp), out);
  }
  // The limit covers the whole request, header included, and is checked only after everything has
  // been appended. A request that is too large is therefore fully built in out when QX_EMSGSIZE
  // returns.
  if (out->size() > kMaxPedido) return QX_EMSGSIZE;
  // The stored length excludes the header, e.g. a 50-byte request stores 50 - kCorpo. The cast
  // cannot truncate, since the size is at most 16384 here.
  qxpr::StoreLE16(*out, cab::kTamCorpo, static_cast<std::uint16_t>(out->size() - cab::kCorpo));
  return QX_OK;
}

// Joins the items with ';' into a single "ADM:" string, which is why an item holding ';' is
// refused. Empty items are kept: {"op", "", "x"} gives "ADM:op;;x".
QX_RESULT Adm(const std::vector<std::string>& itens, Bytes* out) {
  if (itens.size() > kCamposAdm) return QX_EINVAL;
  std::string valor = "ADM:";
  for (std::size_t i = 0; i < itens.size(); ++i) {
    if (itens[i].find(';') != std::string::npos) return QX_EINVAL;
    if (i > 0) valor += ';';
    valor += itens[i];
  }
  return Campo(valor, out);
}

}  // namespace

QX_RESULT MontaTerminal(const Terminal& t, std::uint8_t subtipo, std::uint8_t numero,
                        const Extras& extras, Bytes* out) {
  // The sub-kind is passed through unchecked, and the body holds only the extras.
  if (const QX_RESULT rc = Cabecalho(t, kTipoTransacao, subtipo, numero, out); rc != QX_OK) {
    return rc;
  }
  return Fecha(extras, out);
}

QX_RESULT MontaTransacao(const Terminal& t, std::uint8_t numero, const Transacao& trn,
                         const Extras& extras, Bytes* out) {
  // Checked first because the type is sent as decimal text, e.g. 2 becomes "2"; 256 is refused.
  if (trn.tipo < 0 || trn.tipo > 255) return QX_EINVAL;
  QX_RESULT rc = Cabecalho(t, kTipoTransacao, trn.subtipo, numero, out);
  if (rc != QX_OK) return rc;
  const std::string tipo = std::to_string(trn.tipo);
  rc = Campos({trn.campo1, trn.campo2, tipo, trn.campo4}, out);
  // Types 2 and 3 append five more strings. Type 2 sends an empty eighth string, while type 3
  // sends the document and then the date as a ninth string.
  if (rc == QX_OK && (trn.tipo == 2 || trn.tipo == 3)) {
    rc = Campos({trn.produto, trn.sexta, trn.valor}, out);
    // The hub skips a type-2 request's eighth string; a type 3 carries the document there.
    if (rc == QX_OK) rc = Campo(trn.tipo == 3 ? trn.documento : std::string_view(), out);
    if (rc == QX_OK && trn.tipo == 3) rc = Campo(trn.data, out);
  }
  // ADM comes after the type-specific strings and before the extras that Fecha appends.
  if (rc == QX_OK && trn.adm.has_value()) rc = Adm(*trn.adm, out);
  if (rc != QX_OK) return rc;
  return Fecha(extras, out);
}

QX_RESULT MontaConfirmacao(const Terminal& t, std::uint8_t numero, std::string_view z,
                           bool confirma, const Extras& extras, Bytes* out) {
  // The body then starts with exactly these 12 bytes and a terminator, e.g. "1212000123GD\0".
  if (z.size() != kTamZ || !SemZero(z)) return QX_EINVAL;
  const std::uint8_t tipo = confirma ? kTipoConfirmacao : kTipoNaoConfirmacao;
  if (const QX_RESULT rc = Cabecalho(t, tipo, kSubCarteiraDigital, numero, out); rc != QX_OK) {
    return rc;
  }
  // The hub reads the identity from the body's first 12 bytes; the zero byte after them
  // keeps any following item a string of its own.
  Campo(z, out);
  // Extras follow the Z string, e.g. a reason '2' appends "MD:2".
  return Fecha(extras, out);
}

QX_RESULT MontaDesfazimento(const Terminal& t, std::uint8_t numero_desfeito,
                            const Extras& extras, Bytes* out) {
  // The addition happens in int and the cast wraps: 9 gives 10, and 255 gives 256, which becomes
  // 0.
  const auto numero = static_cast<std::uint8_t>(numero_desfeito + 1);
  if (const QX_RESULT rc = Cabecalho(t, kTipoDesfazimento, kSubCarteiraDigital, numero, out);
      rc != QX_OK) {
    return rc;
  }
  return Fecha(extras, out);
}

// ---------------------------------------------------------------------------------------------
// Answers.

namespace {

// Strings of different lengths never match, so "Q" does not equal "Q043", while "q043" does.
bool MesmoCodigo(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

// Stops at the first zero byte, or takes the whole span when there is none, e.g. an unpadded
// 8-byte code.
std::string TextoAteZero(std::span<const std::uint8_t> b) {
  const auto fim = std::find(b.begin(), b.end(), std::uint8_t{0});
  return std::string(b.begin(), fim);
}

// The code of a service's content: "Q" and three digits, else its first character.
std::size_t TamanhoCodigo(std::span<const std::uint8_t> c) {
  // "Q043NSU77" gives 4, so the code is Q043 and the data NSU77. A "q" followed by letters gives
  // 1, so the code is just "q".
  if (c.size() >= 4 && (c[0] == 'Q' || c[0] == 'q') &&
      std::all_of(c.begin() + 1, c.begin() + 4, [](std::uint8_t d) { return d >= '0' && d <= '9'; })) {
    return 4;
  }
  return 1;
}

// Printable ASCII passes through. Quotes, backslashes, control bytes and bytes from 0x7F up become
// \x and two lowercase hex digits, e.g. '"' becomes \x22. The 8-byte buffer fits those four
// characters and the terminator.
void Escapa(std::string_view s, std::string* out) {
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F && c != '"' && c != '\\') {
      out->push_back(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", u);
      *out += hex;
    }
  }
}

std::string Aspas(std::string_view s) {
  std::string out = "\"";
  Escapa(s, &out);
  out += '"';
  return out;
}

// "ER" gives "\"ER\" (module 271)", and "9Z" gives "\"9Z\" (not a module code)".
std::string DescreveModulo(std::string_view codigo) {
  const int modulo = ModuloDoCodigo(codigo);
  std::string out = Aspas(codigo);
  out += modulo < 0 ? " (not a module code)" : " (module " + std::to_string(modulo) + ")";
  return out;
}

// A known service is decoded only when its data has the expected size; anything else, a short H or
// Z included, falls back to the quoted raw data. In H, bytes 0-1 are the response code, 2-82 the
// data and 83-84 the origin module code. In Z, bytes 0-3 are the date, 4-9 the NSU and 10-11 the
// module.
std::string DescreveServico(const Servico& s) {
  const std::string_view d = s.dados;
  std::string out = "  " + s.codigo + " ";
  if ((MesmoCodigo(s.codigo, "H")) && d.size() == kTamH) {
    out += "response code " + Aspas(d.substr(0, 2)) + ", origin " + DescreveModulo(d.substr(83, 2)) +
           ", data " + Aspas(d.substr(2, 81));
  } else if (MesmoCodigo(s.codigo, "Z") && d.size() == kTamZ) {
    out += "date " + Aspas(d.substr(0, 4)) + ", NSU " + Aspas(d.substr(4, 6)) + ", " +
           DescreveModulo(d.substr(10, 2)) + "; confirm with --z " + Aspas(d);
  } else if (MesmoCodigo(s.codigo, "C") && d.size() >= 64) {
    // Company-file bytes 28-99 come first: the validity "MMDD" sits at their bytes 60-63.
    out += "configuration, valid until " + Aspas(d.substr(60, 4)) + " (" +
           std::to_string(d.size()) + " bytes)";
  } else {
    out += Aspas(d);
  }
  return out;
}

}  // namespace

// A linear search in answer order, so with duplicate codes the first one wins. The returned
// pointer points into servicos and stays valid only while that vector is unchanged.
const Servico* Resposta::Busca(std::string_view codigo) const {
  for (const Servico& s : servicos) {
    if (MesmoCodigo(s.codigo, codigo)) return &s;
  }
  return nullptr;
}

std::string_view Resposta::Texto() const {
  // M is preferred even when D comes first in the answer.
  const Servico* s = Busca("M");
  if (s == nullptr) s = Busca("D");
  return s == nullptr ? std::string_view() : std::string_view(s->dados);
}

std::string_view Resposta::CodigoResposta() const {
  const Servico* s = Busca("H");
  // An H of the wrong size counts as missing, so the result is either "" or exactly two
  // characters.
  if (s == nullptr || s->dados.size() != kTamH) return {};
  return std::string_view(s->dados).substr(0, 2);
}

std::string_view Resposta::Z() const {
  // The hub appends its own Z after the acquirer's services, which may carry one too.
  for (auto s = servicos.rbegin(); s != servicos.rend(); ++s) {
    // Only the last Z is considered: if its size is not 12, an earlier well-formed Z is not used.
    if (MesmoCodigo(s->codigo, "Z")) return s->dados.size() == kTamZ ? s->dados : std::string_view();
  }
  return {};
}

QX_RESULT LeResposta(std::span<const std::uint8_t> msg, Resposta* out) {
  if (out == nullptr) return QX_EINVAL;
  *out = Resposta{};
  // out was reset above, so every return from here on leaves only what this call read, never data
  // from an earlier answer.
  if (msg.size() < cab::kCorpo) return QX_EBADMSG;
  out->valor = qxpr::LoadLE16(msg, cab::kValor);
  out->status = msg[cab::kTipo];
  out->subtipo = msg[cab::kSubtipo];
  out->terminal = TextoAteZero(msg.subspan(cab::kTerminal, cab::kTamTerminal));
  // The route is copied raw: all three bytes, without stopping at a zero.
  out->rota.assign(msg.begin() + cab::kRota, msg.begin() + cab::kRota + cab::kTamRota);
  out->numero = msg[cab::kNumero];
  out->empresa = TextoAteZero(msg.subspan(cab::kEmpresa, cab::kTamEmpresa));
  const std::size_t tam = qxpr::LoadLE16(msg, cab::kTamCorpo);
  // A declared length longer than what follows the header is refused. Bytes after the declared
  // body are ignored.
  if (tam > msg.size() - cab::kCorpo) return QX_EBADMSG;
  const std::span<const std::uint8_t> corpo = msg.subspan(cab::kCorpo, tam);
  std::size_t pos = 0;
  while (pos < corpo.size()) {
    basico::Servico s{};
    // ServicoProximo advances pos past one service. Any failure ends the parse, and the services
    // already read stay in out.
    if (basico::ServicoProximo(corpo, &pos, &s) != QX_OK) return QX_EBADMSG;
    const std::span<const std::uint8_t> c = s.conteudo;
    // Splits the content into code and data, e.g. "Z1212000123GD" becomes Z and 1212000123GD.
    const std::size_t n = TamanhoCodigo(c);
    out->servicos.push_back(Servico{std::string(c.begin(), c.begin() + n),
                                    std::string(c.begin() + n, c.end())});
  }
  return QX_OK;
}

std::string DescreveResposta(const Resposta& r) {
  std::string out = "status " + std::to_string(r.status) + ", sub-kind " +
                    std::to_string(r.subtipo) + ", terminal " + Aspas(r.terminal) +
                    ", company " + Aspas(r.empresa) + ", route " + Aspas(r.rota) +
                    ", request " + std::to_string(r.numero) + "\n";
  const std::string_view texto = r.Texto();
  if (!texto.empty()) out += "  text " + Aspas(texto) + "\n";
  const std::string_view codigo = r.CodigoResposta();
  if (!codigo.empty()) {
    // Only "00" counts as approved; any other two-character code is reported as refused.
    out += "  result " + std::string(codigo == "00" ? "approved" : "refused") +
           " (response code " + Aspas(codigo) + ")\n";
  }
  for (const Servico& s : r.servicos) out += DescreveServico(s) + "\n";
  return out;
}

int ModuloDoCodigo(std::string_view codigo) {
  // Codes that are not two characters long give -1 without calling the decoder, e.g. "G".
  return codigo.size() == 2 ? basico::DecodificaCodigoModulo(codigo[0], codigo[1]) : -1;
}

}  // namespace pdv
