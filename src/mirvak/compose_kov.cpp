/*
 * Composes the messages sent to the central switch into a caller-supplied buffer. Each public
 * composer checks its pointer and sizes, starts the thread's audit masked-range list at the body
 * offset, and writes a header. The header is either copied from a received message and patched, or
 * built from the main record by CabecalhoDesfaz. The body is appended through a Corpo, whose Fecha
 * stores the 16-bit little-endian body length and the total. The acquirer variants share Comeco
 * for the opening strings and Cauda for the stored tail. Masked ranges are registered as body
 * offsets taken from Corpo::Posicao before the bytes are written.
 */
#include "mirvak/compose_kov.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "basico/audit.h"
#include "basico/service_items.h"
#include "mirvak/compose_pdv.h"
#include "mirvak/compose_services.h"
#include "qxpr/byte_order.h"

namespace {

using namespace mirvak;

// This string replaces the first body string of the terminal request and also opens the finish
// request.
constexpr std::string_view kRedeCardQXTexto = "271";
// Written into the kTipo byte of headers copied from an answer.
constexpr std::uint8_t kStatusPedido = 1;
// Sub-kinds picked in MontaMsgKovAdquirente: 32 selects variant A, 56 variant B, and 35 or 55
// variant C.
constexpr std::uint8_t kSubtipoA = 32;
constexpr std::uint8_t kSubtipoB = 56;
constexpr std::uint8_t kSubtipo35 = 35;
constexpr std::uint8_t kSubtipo55 = 55;
constexpr std::size_t kItemHubMax = 99;  // a DADOSHUBELO length has two digits
// The identity message is exactly the header plus the identity bytes and has no terminator.
constexpr std::size_t kTamIdentidade = msg::kCorpo + ext::kTamIdDados;
// The texto buffer in MontaMsgKovDesfazRede is this size plus one byte for snprintf's terminator.
constexpr std::size_t kTamRedeMax = 29;

// Writes a body of zero-terminated strings after the header in `msg`. Once something does not
// fit, every later write is ignored and Fecha reports QX_ENOSPC, so a composer checks once.
class Corpo {
 public:
  // A buffer shorter than the header starts out full, so every write is dropped and Fecha reports
  // QX_ENOSPC. pos_ is still set to the header size in that case.
  explicit Corpo(std::span<std::uint8_t> msg) : msg_(msg), pos_(msg::kCorpo) {
    cheio_ = msg.size() < msg::kCorpo;
  }

  // Offset in the body where the next byte goes.
  std::size_t Posicao() const { return pos_ - msg::kCorpo; }

  // Writes are all-or-nothing: a piece that does not fit writes nothing and marks the body full.
  // cheio_ is tested first, which matters when the buffer is shorter than pos_, because
  // msg_.size() - pos_ would then wrap around.
  void Bytes(std::span<const std::uint8_t> b) {
    if (cheio_ || b.size() > msg_.size() - pos_) {
      cheio_ = true;
      return;
    }
    // memcpy is skipped for an empty piece because its pointer may be null, and memcpy with a null
    // pointer is undefined even for zero bytes.
    if (!b.empty()) std::memcpy(msg_.data() + pos_, b.data(), b.size());
    pos_ += b.size();
  }
  void Bytes(std::string_view s) {
    Bytes(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
  }
  // Appends the zero byte that ends the current string. Used alone, it closes a string that was
  // built from several Bytes calls.
  void Fim() {
    static constexpr std::uint8_t kZero[1] = {0};
    Bytes(kZero);
  }
  // Texto("") writes a single zero byte, which is an empty string in the body.
  void Texto(std::string_view s) {
    Bytes(s);
    Fim();
  }
  // `chave` followed by `valor` as one string; the value's range is masked when asked.
  void Chave(std::string_view chave, std::string_view valor, bool mascara = false) {
    Bytes(chave);
    // The range starts at the body offset just after the key and covers only the value, not its
    // terminator. Example: "CSEG:123" masks the 3 digits.
    if (mascara) QX_AuditMascaraAdiciona(Posicao(), valor.size());
    Texto(valor);
  }

  // Sets the body length; `*total` gets the whole length.
  QX_RESULT Fecha(std::size_t* total) {
    // Example: a body of "271\0" stores length 4 and gives a total of 34. Any dropped write, or a
    // body above kServicoMaximo, fails here, after the bytes were already placed in saida.
    if (cheio_ || Posicao() > kServicoMaximo) return QX_ENOSPC;
    qxpr::StoreLE16(msg_, msg::kTamCorpo, static_cast<std::uint16_t>(Posicao()));
    *total = pos_;
    return QX_OK;
  }

 private:
  std::span<std::uint8_t> msg_;
  std::size_t pos_;
  bool cheio_ = false;
};

// Q129 tag 1, the card or wallet number: masked but for its first 6 and last 2 characters
// when it has 9 or more.
void NumeroCartao(Corpo* c, std::string_view numero) {
  // The range is computed from the length alone and offset by the current body position before the
  // number is written. For a 16-character number the 8 characters after the first 6 are masked; a
  // range of length 0 registers nothing.
  const basico::Faixa f = basico::FaixaNumeroCartao(numero.size());
  if (f.tamanho > 0) QX_AuditMascaraAdiciona(c->Posicao() + f.inicio, f.tamanho);
  c->Texto(numero);
}

// Q129 tag 2 (expiry) with its halves swapped: characters 3-4 then 1-2.
void ValidadeTrocada(Corpo* c, std::string_view validade) {
  // Example: "1228" becomes "28" then "12", i.e. "2812". A value of 2 or fewer characters is
  // written unswapped, and a 3-character one gives its last character first. No terminator is
  // written; each caller ends the string itself.
  const std::string_view fim = validade.size() > 2 ? validade.substr(2, 2) : std::string_view{};
  c->Bytes(fim);
  c->Bytes(validade.substr(0, std::min<std::size_t>(2, validade.size())));
}

// "CSEG:" with the security code (masked) and "ECAUTENT:"/"ECTIPO:04" with the authentication
// data, each only when CardQX sent it.
void SegurancaEAutenticacao(Corpo* c, const DadosQ129& q) {
  // presente is indexed by Q129 tag number. Only the security code is masked; the authentication
  // value is written in clear.
  if (q.presente[3]) c->Chave("CSEG:", q.Tag(3), true);
  if (q.presente[7]) {
    c->Chave("ECAUTENT:", q.Tag(7));
    c->Texto("ECTIPO:04");
  }
}

// Writes one string of tags 9, 8 and 6 separated by commas, then two key strings. Example: tag 9
// "2", tag 8 "1" and tag 6 "IDW" give "IDCARTDIGITAL:2,1,IDW".
void IdentificacaoQrCode(Corpo* c, const DadosQ129& q, const RegistroExtensao& ext) {
  c->Bytes("IDCARTDIGITAL:");
  c->Bytes(q.Tag(9));
  c->Bytes(",");
  c->Bytes(q.Tag(8));
  c->Bytes(",");
  c->Texto(q.Tag(6));
  c->Chave("NSUQRCODE:", CampoTexto(ext, ext::kNsuQrCode, ext::kTamNsuH));
  c->Chave("DATAQRCODE:", CampoTexto(ext, ext::kDataQrCode, ext::kTamDataH));
}

// The stored tail is appended raw with no terminator added, so any zeros it needs must already be
// in it.
void Cauda(Corpo* c, const QX_REG_TIMEOUT& to) { c->Bytes(to.Cauda()); }

// Network code from the extension record, then the ADM: text from the time-out record, each as its
// own string.
void Comeco(Corpo* c, const RegistroExtensao& ext, const QX_REG_TIMEOUT& to) {
  c->Texto(CampoTexto(ext, ext::kCodRede, ext::kTamCodRede));
  c->Texto(CampoTexto(to.adm));
}

// Writes the amount before the card, followed by two empty strings. The DATAVENC string appears
// only with Q129 tag 2, yet the Fim below always runs, so without tag 2 it leaves an empty string
// before the tail.
void VarianteA(Corpo* c, const DadosQ129& q, const RegistroExtensao& ext,
               const QX_REG_TIMEOUT& to) {
  Comeco(c, ext, to);
  c->Texto(CampoTexto(to.valor));
  NumeroCartao(c, q.Tag(1));
  c->Texto("");
  c->Texto("");
  SegurancaEAutenticacao(c, q);
  c->Texto("ENTRYMD:B");
  IdentificacaoQrCode(c, q, ext);
  if (q.presente[2]) {
    c->Bytes("DATAVENC:");
    ValidadeTrocada(c, q.Tag(2));
  }
  c->Fim();
  Cauda(c, to);
}

QX_RESULT VarianteB(Corpo* c, const DadosQ129& q, const DadosQ131& q131, long operacao,
                    const RegistroExtensao& ext, const QX_REG_TIMEOUT& to) {
  // Operation 1 always sends "1" installments. Any other operation needs Q131 tag 2 as a decimal
  // in 0..65535; a missing tag gives -1. The refusal happens before any body byte is written,
  // although the caller has already written the header.
  std::array<char, 8> parcelas{'1', '\0'};
  if (operacao != 1) {
    const long v = q131.tem_tag2 ? ValorDecimal(q131.tag2) : -1;
    if (v < 0 || v > 0xFFFF) return QX_EINVAL;
    // Eight bytes hold the longest accepted value, "65535", plus its terminator.
    std::snprintf(parcelas.data(), parcelas.size(), "%ld", v);
  }
  Comeco(c, ext, to);
  c->Texto("B");
  // Only operation 3 writes "3"; every other operation, including 1 and 2, writes "4".
  c->Texto(operacao == 3 ? "3" : "4");
  NumeroCartao(c, q.Tag(1));
  c->Texto(CampoTexto(to.valor));
  c->Texto(parcelas.data());
  c->Texto("");
  // The expiry string is always written here, even without tag 2, and the Fim below terminates it.
  ValidadeTrocada(c, q.Tag(2));
  c->Fim();
  for (int i = 0; i < 3; ++i) c->Texto("");
  SegurancaEAutenticacao(c, q);
  IdentificacaoQrCode(c, q, ext);
  Cauda(c, to);
  return QX_OK;
}

// The document and its date form one string, joined by byte 0x04. ENTRYMD:2 is added only for
// sub-kind 35.
void VarianteC(Corpo* c, std::uint8_t subtipo, const DadosQ129& q, const RegistroExtensao& ext,
               const QX_REG_TIMEOUT& to) {
  Comeco(c, ext, to);
  NumeroCartao(c, q.Tag(1));
  c->Texto(CampoTexto(to.valor));
  c->Bytes(CampoTexto(ext, ext::kDocumento, ext::kTamDocumento));
  c->Bytes("\x04");
  c->Texto(CampoTexto(ext, ext::kDataDoc, ext::kTamDataDoc));
  if (subtipo == kSubtipo35) c->Texto("ENTRYMD:2");
  c->Chave("NSUQRCODE:", CampoTexto(ext, ext::kNsuQrCode, ext::kTamNsuH));
  c->Chave("DATAQRCODE:", CampoTexto(ext, ext::kDataQrCode, ext::kTamDataH));
  Cauda(c, to);
}

// Header of the answer `resposta` with status 1 and `subtipo`.
void CabecalhoPedido(std::span<std::uint8_t> saida, std::span<const std::uint8_t> resposta,
                     std::uint8_t subtipo) {
  // The answer's header is copied first, then only the status and sub-kind bytes are overwritten.
  CopiaCabecalho(saida, resposta);
  saida[msg::kTipo] = kStatusPedido;
  saida[msg::kSubtipo] = subtipo;
}

// One DADOSHUBELO item: tag, length in two digits, value (cut to 99 characters).
void ItemHub(Corpo* c, const char* tag, std::string_view valor) {
  // Cutting to 99 keeps the length within two digits, so "%02u" always yields exactly two, e.g.
  // "07". Only those two are written; the third byte holds snprintf's terminator.
  valor = valor.substr(0, std::min(valor.size(), kItemHubMax));
  std::array<char, 3> tam{};
  std::snprintf(tam.data(), tam.size(), "%02u", static_cast<unsigned>(valor.size()));
  c->Bytes(tag);
  c->Bytes(std::string_view(tam.data(), 2));
  c->Bytes(valor);
}

// Header of an undo message for the transaction of `reg`: 00 03, `tipo`, the sub-kind,
// terminal, route, request number + 1, zeros, company.
void CabecalhoDesfaz(std::span<std::uint8_t> saida, const RegistroPrincipal& reg,
                     std::uint8_t tipo) {
  // The whole header is zeroed first, so the fields that are never set, such as the four zero
  // bytes, are zero.
  std::fill_n(saida.begin(), msg::kCorpo, std::uint8_t{0});
  qxpr::StoreLE16(saida, msg::kValor, msg::kValorPadrao);
  saida[msg::kTipo] = tipo;
  saida[msg::kSubtipo] = reg[reg::kSubtipo];
  std::memcpy(saida.data() + msg::kTerminal, reg.data() + reg::kTerminal, msg::kTamTerminal);
  std::memcpy(saida.data() + msg::kRota, reg.data() + reg::kRota, msg::kTamRota);
  // The uint8_t cast wraps the request number, so 255 becomes 0.
  saida[msg::kNumero] = static_cast<std::uint8_t>(reg[reg::kNumero] + 1);
  std::memcpy(saida.data() + msg::kEmpresa, reg.data() + reg::kEmpresa, msg::kTamEmpresa);
}

}  // namespace

// No ranges are registered, but the list is still started, so an earlier message's ranges do not
// apply to this one's dump. Everything read is bounded by pedido's size, not by the body length
// field.
QX_RESULT MontaMsgKovPedido(std::span<const std::uint8_t> pedido, std::span<std::uint8_t> saida,
                            std::size_t* total) {
  if (total == nullptr) return QX_EINVAL;
  if (pedido.size() < msg::kCorpo) return QX_EBADMSG;
  QX_AuditMascaraInicia(msg::kCorpo);
  const std::span<const std::uint8_t> corpo = pedido.subspan(msg::kCorpo);
  // Example: a body of "first\0second\0tail" gives resto = "second\0tail". With no zero in the
  // body, resto is empty.
  const auto fim_primeira = std::find(corpo.begin(), corpo.end(), std::uint8_t{0});
  const std::span<const std::uint8_t> resto =
      fim_primeira == corpo.end() ? std::span<const std::uint8_t>{}
                                  : std::span<const std::uint8_t>(fim_primeira + 1, corpo.end());
  // Checked before CopiaCabecalho writes the header into saida; body overflow is left to Fecha.
  if (saida.size() < msg::kCorpo) return QX_ENOSPC;
  CopiaCabecalho(saida, pedido);
  Corpo c(saida);
  c.Texto(kRedeCardQXTexto);
  c.Bytes(resto);
  return c.Fecha(total);
}

QX_RESULT MontaMsgKovAdquirente(std::span<const std::uint8_t> resposta,
                                const RegistroExtensao& ext, const QX_REG_TIMEOUT& to,
                                std::span<std::uint8_t> saida, std::size_t* total) {
  // Unlike the other composers, a short answer here gives QX_EINVAL rather than QX_EBADMSG.
  if (total == nullptr || resposta.size() < msg::kCorpo) return QX_EINVAL;
  const std::span<const std::uint8_t> corpo = CorpoMensagem(resposta);
  std::string_view texto;
  // A missing Q129 or Q131 is parsed from empty text, so absent services surface as unset tags
  // rather than as errors here.
  const DadosQ129 q129 =
      LeQ129(ServicoBuscaTexto(corpo, "Q129", &texto) == QX_OK ? texto : std::string_view{});
  const DadosQ131 q131 =
      LeQ131(ServicoBuscaTexto(corpo, "Q131", &texto) == QX_OK ? texto : std::string_view{});

  std::uint8_t subtipo = 0;
  // Example: type 2 with Q131 tag 1 "4" gives 32, and any other tag 1 gives 56. Type 3 leaves 0
  // unless the product matches one of the two codes, and 0 refuses the message below.
  if (to.tipo_trn == 2) {
    subtipo = ValorDecimal(q131.tag1) == 4 ? kSubtipoA : kSubtipoB;
  } else if (to.tipo_trn == 3) {
    const std::string_view produto = CampoTexto(ext, ext::kProduto, ext::kTamProduto);
    if (produto == QX_PRODUTO_SUBTIPO_35) subtipo = kSubtipo35;
    if (produto == QX_PRODUTO_SUBTIPO_55) subtipo = kSubtipo55;
  }
  // Both refusals clear the list rather than starting it, so no ranges linger from an earlier
  // composition.
  if (subtipo == 0 || saida.size() < msg::kCorpo) {
    QX_AuditMascaraLimpa();
    return subtipo == 0 ? QX_EINVAL : QX_ENOSPC;
  }

  QX_AuditMascaraInicia(msg::kCorpo);
  CabecalhoPedido(saida, resposta, subtipo);
  Corpo c(saida);
  QX_RESULT rc = QX_OK;
  if (subtipo == kSubtipoA) {
    VarianteA(&c, q129, ext, to);
  } else if (subtipo == kSubtipoB) {
    // The operation handed to variant B is Q131 tag 1 read as a decimal.
    rc = VarianteB(&c, q129, q131, ValorDecimal(q131.tag1), ext, to);
  } else {
    VarianteC(&c, subtipo, q129, ext, to);
  }
  if (rc == QX_OK) rc = c.Fecha(total);
  // On any failure the ranges registered by the variant are dropped, so a later dump of other
  // bytes is not masked at stale offsets.
  if (rc != QX_OK) QX_AuditMascaraLimpa();
  return rc;
}

QX_RESULT MontaMsgKovCardQX_FinalizaTrnCD(std::span<const std::uint8_t> resposta,
                                          const RegistroPrincipal& reg,
                                          const RegistroExtensao& ext, const QX_REG_TIMEOUT& to,
                                          std::span<std::uint8_t> saida, std::size_t* total) {
  if (total == nullptr) return QX_EINVAL;
  if (resposta.size() < msg::kCorpo) return QX_EBADMSG;
  if (saida.size() < msg::kCorpo) return QX_ENOSPC;
  // The list is started but nothing in this message is masked.
  QX_AuditMascaraInicia(msg::kCorpo);
  CabecalhoPedido(saida, resposta, msg::kSubCarteiraDigital);

  const std::string_view cod_resp = CampoTexto(reg, reg::kCodResposta, reg::kTamCodResposta);
  const std::string_view texto_adq = CampoTexto(ext, ext::kTextoAdq, ext::kTamTextoAdq);
  Corpo c(saida);
  c.Texto(kRedeCardQXTexto);
  c.Texto(CampoTexto(to.adm));
  // A fixed "10" followed by five empty strings.
  c.Texto("10");
  for (int i = 0; i < 5; ++i) c.Texto("");
  c.Chave("ATUALIZATRN:", CampoTexto(ext, ext::kAtualizaTrn, ext::kTamAtualizaTrn));
  c.Chave("CODRESP:", cod_resp);
  // Only the exact code "00" gets the full item list.
  if (cod_resp == "00") {
    std::array<char, 8> rede{};
    // The expected network is held as a little-endian 16-bit number and sent in decimal. Example:
    // 229 gives the item "0103229".
    std::snprintf(rede.data(), rede.size(), "%u",
                  unsigned{qxpr::LoadLE16(ext, ext::kRedeEsperada)});
    c.Bytes("DADOSHUBELO:");
    ItemHub(&c, "01", rede.data());
    ItemHub(&c, "02", CampoTexto(ext, ext::kQ130, ext::kTamQ130));
    ItemHub(&c, "03", CampoTexto(ext, ext::kAdqH36, ext::kTamNsuH));
    ItemHub(&c, "05", CampoTexto(ext, ext::kNsuHost, ext::kTamNsuHost));
    // Item 07 is the 6 characters at offset 4 of the acquirer identity. Example: "0312654321XY"
    // gives "654321".
    ItemHub(&c, "07", CampoTexto(ext, ext::kIdAdquirente + 4, 6));
    if (!texto_adq.empty()) ItemHub(&c, "08", texto_adq);
    // The items are concatenated with no separators, and this single zero ends the whole
    // DADOSHUBELO string.
    c.Fim();
  } else if (!texto_adq.empty()) {
    c.Bytes("DADOSHUBELO:");
    ItemHub(&c, "08", texto_adq);
    c.Fim();
  }
  return c.Fecha(total);
}

// The message has a fixed size, so it is written directly rather than through a Corpo, and the
// identity bytes are copied raw.
QX_RESULT MontaMsgKovIdentidade(const RegistroPrincipal& reg, const RegistroExtensao& ext,
                                QX_IDENTIDADE qual, std::span<std::uint8_t> saida,
                                std::size_t* total) {
  if (total == nullptr) return QX_EINVAL;
  if (saida.size() < kTamIdentidade) return QX_ENOSPC;
  QX_AuditMascaraInicia(msg::kCorpo);
  CabecalhoDesfaz(saida, reg, msg::kTipoNaoConfirmacao);
  // Any value other than CardQX selects the acquirer identity.
  const std::size_t ofs = qual == QX_IDENTIDADE::CardQX ? ext::kIdCardQX : ext::kIdAdquirente;
  std::memcpy(saida.data() + msg::kCorpo, ext.data() + ofs, ext::kTamIdDados);
  qxpr::StoreLE16(saida, msg::kTamCorpo, static_cast<std::uint16_t>(ext::kTamIdDados));
  *total = kTamIdentidade;
  return QX_OK;
}

// Example: rede 271 gives the body "271" with length 3 and a total of 33.
QX_RESULT MontaMsgKovDesfazRede(const RegistroPrincipal& reg, long rede,
                                std::span<std::uint8_t> saida, std::size_t* total) {
  if (total == nullptr) return QX_EINVAL;
  std::array<char, kTamRedeMax + 1> texto{};
  const int n = std::snprintf(texto.data(), texto.size(), "%ld", rede);
  // A negative snprintf result counts as 0. A longer one is cut to 29, because n is the
  // untruncated length while the buffer keeps at most 29 characters.
  const std::size_t tam = std::min(static_cast<std::size_t>(std::max(n, 0)), kTamRedeMax);
  // The size is checked before CabecalhoDesfaz writes, so a refused call leaves saida untouched.
  if (saida.size() < msg::kCorpo + tam) return QX_ENOSPC;
  QX_AuditMascaraInicia(msg::kCorpo);
  CabecalhoDesfaz(saida, reg, msg::kTipoDesfazimento);
  std::memcpy(saida.data() + msg::kCorpo, texto.data(), tam);
  qxpr::StoreLE16(saida, msg::kTamCorpo, static_cast<std::uint16_t>(tam));
  *total = msg::kCorpo + tam;
  return QX_OK;
}

// A null out does nothing. snprintf keeps at most out->size() - 1 characters plus a terminator,
// which is what cuts the text.
void MontaTextoAdm(const QX_PREFIXO_LISTA* lista, std::array<char, kTamTextoAdm>* out) {
  if (out == nullptr) return;
  // A null list gives "" for every field, so %s never receives a null pointer and the result is
  // "ADM:;;;;;".
  auto campo = [lista](int i) { return lista != nullptr ? QX_PrefixoAdmCampo(lista, i) : ""; };
  std::snprintf(out->data(), out->size(), "ADM:%s;%s;%s;%s;%s;%s", campo(0), campo(1), campo(2),
                campo(3), campo(4), campo(5));
}
