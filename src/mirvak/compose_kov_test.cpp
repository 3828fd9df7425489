/*
 * Checks each switch composer against hand-built byte strings. The Transacao fixture fills the
 * record pair and time-out record with known values, and RespostaCardQX builds a CardQX answer out
 * of length-prefixed services. Each test compares header bytes 0..27, the little-endian body
 * length at 28 and the body from 30. The last test checks, through audit dumps, that masked ranges
 * apply only to the message that registered them.
 */
#include "mirvak/compose_kov.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mirvak/compose_test_support.h"
#include "qxpr/byte_order.h"

namespace {

using mirvak::teste::Bytes;
using mirvak::teste::Mensagem;
using mirvak::teste::Texto;
using namespace mirvak;
using namespace std::string_literals;

// Copies the string bytes without a terminator. Termination relies on the record being
// zero-initialized, or cleared first as the loops below do.
template <std::size_t N>
void Poe(std::array<std::uint8_t, N>* r, std::size_t ofs, const std::string& v) {
  std::memcpy(r->data() + ofs, v.data(), v.size());
}

// Same as above for a char array, always written from its start.
template <std::size_t N>
void Poe(std::array<char, N>* r, const std::string& v) {
  std::memcpy(r->data(), v.data(), v.size());
}

// A transaction of type 2 after CardQX's first answer and the acquirer's approval: its record
// pair, its time-out record and a switch-out buffer.
struct Transacao {
  Transacao() {
    Poe(&reg_, reg::kTerminal, "TERM0001");
    Poe(&reg_, reg::kRota, "007");
    reg_[reg::kSubtipo] = 220;
    reg_[reg::kNumero] = 9;
    Poe(&reg_, reg::kEmpresa, "EMPR0001");
    Poe(&reg_, reg::kCodResposta, "00");

    Poe(&ext_, ext::kProduto, QX_PRODUTO_SUBTIPO_35);
    Poe(&ext_, ext::kCodRede, "229");
    Poe(&ext_, ext::kNsuQrCode, "123456");
    Poe(&ext_, ext::kDataQrCode, "0312");
    Poe(&ext_, ext::kIdCardQX, "0312000111ER");
    Poe(&ext_, ext::kIdAdquirente, "0312654321XY");
    Poe(&ext_, ext::kAtualizaTrn, "AT12345");
    Poe(&ext_, ext::kQ130, "Q130VAL");
    Poe(&ext_, ext::kAdqH36, "H36VAL");
    Poe(&ext_, ext::kNsuHost, "HOSTNSU99");
    Poe(&ext_, ext::kTextoAdq, "APROVADA");
    Poe(&ext_, ext::kDocumento, "DOC123");
    Poe(&ext_, ext::kDataDoc, "1503");
    // Stored little-endian so the finish request prints it as "229".
    qxpr::StoreLE16(ext_, ext::kRedeEsperada, 229);

    Poe(&to_->adm, "ADM:a;b;c;d;e;f");
    Poe(&to_->valor, "1500");
    to_->tipo_trn = 2;
    // The ""s literal keeps the embedded zeros; a plain C string would stop at the first one.
    const std::string cauda = "TAIL\0X\0"s;
    to_->GuardaCauda(Bytes(cauda));
  }

  RegistroPrincipal reg_{};
  RegistroExtensao ext_{};
  std::unique_ptr<QX_REG_TIMEOUT> to_ = std::make_unique<QX_REG_TIMEOUT>();
  // Filled with 0xEE so bytes the composer failed to write can be told apart from zeros.
  std::vector<std::uint8_t> saida_ = std::vector<std::uint8_t>(area::kKovSaida, 0xEE);
};

// CardQX's answer carrying H, the Q129 items and, when given, a Q131.
std::string RespostaCardQX(const std::string& q129, const std::string& q131) {
  // Each service is one length byte followed by its content, so content is limited to 255 bytes.
  // The H service is "H00" plus 83 zeros.
  std::string corpo;
  auto servico = [&corpo](const std::string& conteudo) {
    corpo += static_cast<char>(conteudo.size());
    corpo += conteudo;
  };
  servico("H00" + std::string(83, '0'));
  servico("Q129" + q129);
  if (!q131.empty()) servico("Q131" + q131);
  return Mensagem(0, 220, corpo);
}

// Each Q129 item is a two-digit tag, a two-digit length and the value. Example: "0204" "1228" is
// tag 2 with 4 characters.
std::string Q129Completa() {
  return "01165511223344556677" "02041228" "0303123" "0603IDW" "0704AUTH" "08011" "09012";
}

// Each test gets a freshly built Transacao, so changes to the records do not carry over between
// tests.
class ComposicaoKov : public ::testing::Test, protected Transacao {};

TEST_F(ComposicaoKov, SwitchRequestReplacesTheFirstStringBy271) {
  const std::string pedido = Mensagem(1, 220, "first\0second\0third\0tail"s);
  // Cases: a whole request; the same request short by 6 bytes, which ends the body at "thir"; a
  // body with no zero; and an empty body, where the last two give just "271\0".
  const struct {
    std::string recebido;
    std::string corpo;
  } casos[] = {
      {pedido, "271\0second\0third\0tail"s},
      {pedido.substr(0, pedido.size() - 6), "271\0second\0thir"s},  // the received length bounds
      {Mensagem(1, 220, "sem-zero"), "271\0"s},
      {Mensagem(1, 220, ""), "271\0"s},
  };
  for (const auto& c : casos) {
    std::size_t total = 0;
    ASSERT_EQ(MontaMsgKovPedido(Bytes(c.recebido), saida_, &total), QX_OK);
    ASSERT_EQ(total, 30 + c.corpo.size());
    // Only the first 28 header bytes are copied unchanged; bytes 28-29 carry the new body length.
    EXPECT_EQ(Texto(std::span(saida_).first(28)), c.recebido.substr(0, 28));
    EXPECT_EQ(qxpr::LoadLE16(saida_, 28), c.corpo.size());
    EXPECT_EQ(Texto(std::span(saida_).subspan(30, c.corpo.size())), c.corpo);
  }
  std::size_t total = 0;
  // A request of 29 bytes lacks the full 30-byte header.
  EXPECT_EQ(MontaMsgKovPedido(Bytes(pedido.substr(0, 29)), saida_, &total), QX_EBADMSG);
  // 36 bytes hold the header but not the 21-byte body, so Fecha refuses.
  EXPECT_EQ(MontaMsgKovPedido(Bytes(pedido), std::span(saida_).first(36), &total), QX_ENOSPC);
}

TEST_F(ComposicaoKov, AcquirerRequestVariants) {
  const std::string tail = "TAIL\0X\0"s;
  const std::string comeco = "229\0ADM:a;b;c;d;e;f\0"s;
  const std::string cartao = "5511223344556677\0"s;
  const std::string seguranca = "CSEG:123\0ECAUTENT:AUTH\0ECTIPO:04\0"s;
  const std::string qr = "IDCARTDIGITAL:2,1,IDW\0NSUQRCODE:123456\0DATAQRCODE:0312\0"s;
  // Q131 items are a three-digit tag, a three-digit length and the value. Example: "002003" "007"
  // is tag 2 with value 7.
  const struct {
    const char* nome;
    std::uint8_t tipo;
    const char* produto;
    std::string q129;
    std::string q131;
    QX_RESULT rc;
    std::uint8_t subtipo;
    std::string corpo;
  } casos[] = {
      {"A", 2, "", Q129Completa(), "001001" "4", QX_OK, 32,
       comeco + "1500\0"s + cartao + "\0\0"s + seguranca + "ENTRYMD:B\0"s + qr +
           "DATAVENC:2812\0"s + tail},
      {"A sem opcionais", 2, "", "01165511223344556677" "0603IDW" "08011" "09012",
       "001001" "4", QX_OK, 32,
       comeco + "1500\0"s + cartao + "\0\0ENTRYMD:B\0"s + qr + "\0"s + tail},
      {"B tag 3", 2, "", Q129Completa(), "001001" "3" "002002" "12", QX_OK, 56,
       comeco + "B\0" "3\0"s + cartao + "1500\0" "12\0" "\0" "2812\0" "\0\0\0"s + seguranca +
           qr + tail},
      {"B tag 1", 2, "", Q129Completa(), "001001" "1", QX_OK, 56,
       comeco + "B\0" "4\0"s + cartao + "1500\0" "1\0" "\0" "2812\0" "\0\0\0"s + seguranca +
           qr + tail},
      {"B tag 2 decimal", 2, "", Q129Completa(), "001001" "2" "002003" "007", QX_OK, 56,
       comeco + "B\0" "4\0"s + cartao + "1500\0" "7\0" "\0" "2812\0" "\0\0\0"s + seguranca +
           qr + tail},
      {"B sem tag 2", 2, "", Q129Completa(), "001001" "2", QX_EINVAL, 0, ""},
      {"B tag 2 vazia", 2, "", Q129Completa(), "001001" "2" "002000", QX_EINVAL, 0, ""},
      {"B sem Q131", 2, "", Q129Completa(), "", QX_EINVAL, 0, ""},
      {"C 35", 3, QX_PRODUTO_SUBTIPO_35, Q129Completa(), "", QX_OK, 35,
       comeco + cartao + "1500\0DOC123\x04" "1503\0ENTRYMD:2\0"s +
           "NSUQRCODE:123456\0DATAQRCODE:0312\0"s + tail},
      {"C 55", 3, QX_PRODUTO_SUBTIPO_55, Q129Completa(), "", QX_OK, 55,
       comeco + cartao + "1500\0DOC123\x04" "1503\0"s + "NSUQRCODE:123456\0DATAQRCODE:0312\0"s +
           tail},
      {"C outro produto", 3, "60140047", Q129Completa(), "", QX_EINVAL, 0, ""},
      {"tipo 4", 4, "", Q129Completa(), "001001" "4", QX_EINVAL, 0, ""},
  };
  // The product field is zeroed before each write, so a shorter or empty product does not keep
  // bytes from the previous case.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    to_->tipo_trn = c.tipo;
    std::fill_n(ext_.begin() + ext::kProduto, ext::kTamProduto, 0);
    Poe(&ext_, ext::kProduto, c.produto);
    const std::string resposta = RespostaCardQX(c.q129, c.q131);
    std::size_t total = 0;
    ASSERT_EQ(MontaMsgKovAdquirente(Bytes(resposta), ext_, *to_, saida_, &total), c.rc);
    // Refused cases only check the result code.
    if (c.rc != QX_OK) continue;
    std::string cabecalho = resposta.substr(0, 28);
    // Byte 2 takes the status 1 and byte 3 the chosen sub-kind.
    cabecalho[2] = 1;
    cabecalho[3] = static_cast<char>(c.subtipo);
    EXPECT_EQ(Texto(std::span(saida_).first(28)), cabecalho);
    ASSERT_EQ(total, 30 + c.corpo.size());
    EXPECT_EQ(qxpr::LoadLE16(saida_, 28), c.corpo.size());
    EXPECT_EQ(Texto(std::span(saida_).subspan(30, c.corpo.size())), c.corpo);
  }
}

TEST_F(ComposicaoKov, AcquirerRequestThatDoesNotFitIsRefused) {
  // A tail of the record's full capacity pushes the message past saida_.
  to_->tam_cauda = static_cast<std::int32_t>(kTimeoutCauda);
  const std::string resposta = RespostaCardQX(Q129Completa(), "001001" "4");
  std::size_t total = 0;
  EXPECT_EQ(MontaMsgKovAdquirente(Bytes(resposta), ext_, *to_, saida_, &total), QX_ENOSPC);
  // A tail length beyond the record is never trusted beyond the record.
  std::vector<std::uint8_t> grande(70000);
  ASSERT_EQ(MontaMsgKovAdquirente(Bytes(resposta), ext_, *to_, grande, &total), QX_OK);
  const std::size_t cheio = total;
  to_->tam_cauda = 1 << 30;
  // A length far beyond the record gives the same total as the full tail.
  ASSERT_EQ(MontaMsgKovAdquirente(Bytes(resposta), ext_, *to_, grande, &total), QX_OK);
  EXPECT_EQ(total, cheio);
  to_->tam_cauda = -5;
  // A negative length adds no tail at all.
  ASSERT_EQ(MontaMsgKovAdquirente(Bytes(resposta), ext_, *to_, saida_, &total), QX_OK);
  EXPECT_EQ(saida_[total - 1], 0) << "no tail: the body ends with the last string";
}

TEST_F(ComposicaoKov, FinishRequestCarriesTheHubData) {
  // Expected items: 01 with 3 characters "229", 02 with 7, 03 with 6, 05 with 9, and 07 with the 6
  // characters "654321".
  const std::string item_hub =
      "DADOSHUBELO:" "0103229" "0207Q130VAL" "0306H36VAL" "0509HOSTNSU99" "0706654321";
  const struct {
    const char* cod_resp;
    const char* texto;
    std::string dados;
  } casos[] = {
      {"00", "APROVADA", item_hub + "0808APROVADA\0"s},
      {"00", "", item_hub + "\0"s},
      {"05", "NEGADA", "DADOSHUBELO:0806NEGADA\0"s},
      {"05", "", ""},
  };
  // "\x03" is kept as a separate literal because a hex escape absorbs every following hex digit,
  // and "\x03D" would become one byte.
  const std::string resposta = Mensagem(0, 56, "\x03" "Dok"s, 9);
  for (const auto& c : casos) {
    SCOPED_TRACE(c.cod_resp + std::string("/") + c.texto);
    Poe(&reg_, reg::kCodResposta, c.cod_resp);
    // The display text is cleared first so a shorter or empty value leaves no bytes behind.
    std::fill_n(ext_.begin() + ext::kTextoAdq, ext::kTamTextoAdq, 0);
    Poe(&ext_, ext::kTextoAdq, c.texto);
    std::size_t total = 0;
    ASSERT_EQ(MontaMsgKovCardQX_FinalizaTrnCD(Bytes(resposta), reg_, ext_, *to_, saida_, &total),
              QX_OK);
    const std::string corpo = "271\0ADM:a;b;c;d;e;f\0" "10\0" "\0\0\0\0\0" "ATUALIZATRN:AT12345\0"
                              "CODRESP:"s + c.cod_resp + "\0"s + c.dados;
    std::string cabecalho = resposta.substr(0, 28);
    cabecalho[2] = 1;
    // The finish request always carries sub-kind 220, although this answer carries 56.
    cabecalho[3] = static_cast<char>(220);
    EXPECT_EQ(Texto(std::span(saida_).first(28)), cabecalho);
    ASSERT_EQ(total, 30 + corpo.size());
    EXPECT_EQ(Texto(std::span(saida_).subspan(30, corpo.size())), corpo);
  }
}

TEST_F(ComposicaoKov, IdentityMessageAndNetworkUndo) {
  // 255 + 1 wraps to 0 in the header byte.
  reg_[reg::kNumero] = 255;  // the request number + 1 wraps
  // Kind 0x81 is 129 and sub-kind 0xDC is 220. The five zeros are the wrapped number and the four
  // zero bytes. "EMPR0001" is a separate literal so the last escape does not absorb the E.
  const std::string cabecalho = "\x00\x03\x81\xDCTERM0001007\x00\x00\x00\x00\x00" "EMPR0001"s;
  std::size_t total = 0;
  ASSERT_EQ(MontaMsgKovIdentidade(reg_, ext_, QX_IDENTIDADE::CardQX, saida_, &total), QX_OK);
  ASSERT_EQ(total, 42u);
  // Body length 12, stored little-endian.
  EXPECT_EQ(Texto(std::span(saida_).first(42)), cabecalho + "\x0C\x00" "0312000111ER"s);
  ASSERT_EQ(MontaMsgKovIdentidade(reg_, ext_, QX_IDENTIDADE::Adquirente, saida_, &total), QX_OK);
  EXPECT_EQ(Texto(std::span(saida_).first(42)), cabecalho + "\x0C\x00" "0312654321XY"s);
  // One byte below 42 is refused.
  EXPECT_EQ(MontaMsgKovIdentidade(reg_, ext_, QX_IDENTIDADE::CardQX, std::span(saida_).first(41),
                                  &total),
            QX_ENOSPC);

  std::string desfaz = cabecalho;
  // The network undo reuses the identity header with kind 2.
  desfaz[2] = 2;
  ASSERT_EQ(MontaMsgKovDesfazRede(reg_, 271, saida_, &total), QX_OK);
  ASSERT_EQ(total, 33u);
  EXPECT_EQ(Texto(std::span(saida_).first(33)), desfaz + "\x03\x00" "271"s);
  ASSERT_EQ(MontaMsgKovDesfazRede(reg_, 5, saida_, &total), QX_OK);
  EXPECT_EQ(Texto(std::span(saida_).first(total)), desfaz + "\x01\x00" "5"s);
  // 32 bytes cannot hold the 33-byte message.
  EXPECT_EQ(MontaMsgKovDesfazRede(reg_, 271, std::span(saida_).first(32), &total), QX_ENOSPC);
}

TEST(MontaTextoAdm, FirstSixFieldsCutTo82Characters) {
  std::array<char, kTamTextoAdm> out{};
  // A null list yields six empty fields.
  MontaTextoAdm(nullptr, &out);
  EXPECT_STREQ(out.data(), "ADM:;;;;;");

  QX_PREFIXO_LISTA lista;
  // The item has eight fields; only the first six are kept.
  const std::string pedido = Mensagem(1, 220, "x\0ADM:11;22;33;44;55;66;77;88\0"s);
  ASSERT_EQ(QX_PrefixoParse(QX_PREFIXO_ADM, Bytes(pedido), &lista), QX_OK);
  MontaTextoAdm(&lista, &out);
  EXPECT_STREQ(out.data(), "ADM:11;22;33;44;55;66");

  // Fields of 8, 6, 20, 32, 20 and 20 characters plus "ADM:" and five semicolons make 115
  // characters, cut to 82.
  const std::string longos = "ADM:" + std::string(8, 'a') + ";" + std::string(6, 'b') + ";" +
                             std::string(20, 'c') + ";" + std::string(32, 'd') + ";" +
                             std::string(20, 'e') + ";" + std::string(20, 'f');
  const std::string pedido2 = Mensagem(1, 220, longos + "\0"s);
  ASSERT_EQ(QX_PrefixoParse(QX_PREFIXO_ADM, Bytes(pedido2), &lista), QX_OK);
  MontaTextoAdm(&lista, &out);
  EXPECT_EQ(std::string(out.data()), longos.substr(0, 82));
}

class MascaraKov : public mirvak::teste::AuditTeste {};

TEST_F(MascaraKov, CardBytesOfTheAcquirerRequestAreMaskedInItsDump) {
  Transacao a;
  const std::string resposta = RespostaCardQX(Q129Completa(), "001001" "4");
  std::size_t total = 0;
  // The first dump follows a successful composition, so its card and CSEG ranges apply.
  ASSERT_EQ(MontaMsgKovAdquirente(Bytes(resposta), a.ext_, *a.to_, a.saida_, &total), QX_OK);
  const std::string enviada = Texto(std::span(a.saida_).first(total));
  QX_AuditDump('5', total, a.saida_.data(), "", "EnviaMensagemKov", __FILE__, __LINE__);

  // A failed composition leaves no ranges behind; nor does the next message composed.
  a.to_->tipo_trn = 4;
  EXPECT_EQ(MontaMsgKovAdquirente(Bytes(resposta), a.ext_, *a.to_, a.saida_, &total), QX_EINVAL);
  QX_AuditDump('5', enviada.size(), enviada.data(), "", "EnviaMensagemKov", __FILE__, __LINE__);
  a.to_->tipo_trn = 2;
  // The acquirer request registers its ranges again, but MontaMsgKovPedido restarts the list, so
  // the third dump is also unmasked.
  ASSERT_EQ(MontaMsgKovAdquirente(Bytes(resposta), a.ext_, *a.to_, a.saida_, &total), QX_OK);
  const std::string pedido = Mensagem(1, 220, "x\0" + enviada);
  ASSERT_EQ(MontaMsgKovPedido(Bytes(pedido), a.saida_, &total), QX_OK);
  QX_AuditDump('5', enviada.size(), enviada.data(), "", "EnviaMensagemKov", __FILE__, __LINE__);

  std::string mascarada = enviada;
  const std::size_t cartao = mascarada.find("5511223344556677");
  ASSERT_NE(cartao, std::string::npos);
  // The 8 characters after the first 6 of the 16-digit card are masked, leaving the last 2; the 3
  // CSEG digits follow below.
  mascarada.replace(cartao + 6, 8, 8, '*');
  const std::size_t cseg = mascarada.find("CSEG:123");
  ASSERT_NE(cseg, std::string::npos);
  mascarada.replace(cseg + 5, 3, 3, '*');

  const auto registros = Registros();
  // One record per dump, in order: masked, unmasked, unmasked.
  ASSERT_EQ(registros.size(), 3u);
  EXPECT_EQ(registros[0].data.substr(0, enviada.size()), mascarada);
  EXPECT_EQ(registros[1].data.substr(0, enviada.size()), enviada);
  EXPECT_EQ(registros[2].data.substr(0, enviada.size()), enviada);
}

}  // namespace
