#include "mirvak/compose_services.h"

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

// A message buffer of `tamanho` bytes holding a header with an empty body.
std::vector<std::uint8_t> Vazia(std::size_t tamanho) {
  const std::string h = Mensagem(0, 220, "");
  std::vector<std::uint8_t> b(tamanho, 0);
  std::copy(h.begin(), h.end(), b.begin());
  return b;
}

std::string Corpo(const std::vector<std::uint8_t>& msg) {
  return Texto(std::span(msg).subspan(30, qxpr::LoadLE16(msg, 28)));
}

TEST(Servicos, AppendShortAndLongFormsAndFindThemBack) {
  std::vector<std::uint8_t> msg = Vazia(2000);
  std::size_t total = 0;
  const std::string curto(254, 's');   // with its code: 255 bytes, the last short one
  const std::string longo(255, 'l');   // 256 bytes: the long form
  ASSERT_EQ(ServicoAnexa(msg, "D", Bytes(curto), &total), QX_OK);
  ASSERT_EQ(ServicoAnexa(msg, "Q129", Bytes(longo), &total), QX_OK);
  ASSERT_EQ(ServicoAnexa(msg, "5", {}, &total), QX_OK);
  EXPECT_EQ(total, 30u + (1 + 255) + (4 + 259) + (1 + 1));
  const std::string corpo = Corpo(msg);
  EXPECT_EQ(corpo.substr(0, 2), "\xFF" "D");
  EXPECT_EQ(corpo.substr(256, 5), std::string("\x01X\x03\x01Q", 5));  // 259 = 0x0103
  EXPECT_EQ(corpo.substr(256 + 263), std::string("\x01" "5"));

  std::string_view v;
  ASSERT_EQ(ServicoBuscaTexto(CorpoMensagem(msg), "d", &v), QX_OK);  // code without case
  EXPECT_EQ(v, curto);
  ASSERT_EQ(ServicoBuscaTexto(CorpoMensagem(msg), "q129", &v), QX_OK);
  EXPECT_EQ(v, longo);
  ASSERT_EQ(ServicoBuscaTexto(CorpoMensagem(msg), "5", &v), QX_OK);
  EXPECT_EQ(v, "");
  EXPECT_EQ(ServicoBuscaTexto(CorpoMensagem(msg), "H", &v), QX_ENOENT);
}

TEST(Servicos, AppendRefusesWhatDoesNotFit) {
  std::vector<std::uint8_t> msg = Vazia(40);
  std::size_t total = 0;
  ASSERT_EQ(ServicoAnexa(msg, "Z", Bytes("123456789"), &total), QX_ENOSPC);  // 11 > 10
  EXPECT_EQ(qxpr::LoadLE16(msg, 28), 0);
  ASSERT_EQ(ServicoAnexa(msg, "Z", Bytes("12345678"), &total), QX_OK);
  EXPECT_EQ(total, 40u);
  // A header whose body length runs past the buffer is not trusted.
  qxpr::StoreLE16(msg, 28, 11);
  EXPECT_EQ(ServicoAnexa(msg, "D", {}, &total), QX_EBADMSG);
  EXPECT_EQ(FiltraCampo(msg, "Z"), QX_EBADMSG);
}

TEST(Servicos, FindTakesTheFirstAndStopsAtABrokenService) {
  const struct {
    std::string corpo;
    const char* codigo;
    QX_RESULT rc;
    const char* dados;
  } casos[] = {
      {std::string("\x03" "Hab" "\x03" "hcd", 8), "H", QX_OK, "ab"},
      {std::string("\x03" "Dab" "\x09" "Hcd", 8), "H", QX_ENOENT, ""},  // runs past the body
      {std::string("\x00" "\x02" "Hx", 4), "H", QX_ENOENT, ""},          // a zero length
      {std::string("\x01X\x05", 3), "X", QX_ENOENT, ""},                 // long form cut short
      {std::string("\x01X\x02\x00" "Hz", 6), "H", QX_OK, "z"},
      {"", "H", QX_ENOENT, ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.codigo + std::string("/") + std::to_string(c.corpo.size()));
    std::string_view v;
    const std::string msg = Mensagem(0, 0, c.corpo);
    EXPECT_EQ(ServicoBuscaTexto(CorpoMensagem(Bytes(msg)), c.codigo, &v), c.rc);
    if (c.rc == QX_OK) {
      EXPECT_EQ(v, c.dados);
    }
  }
  // The body length bounds the walk even when more bytes follow.
  std::string msg = Mensagem(0, 0, std::string("\x03" "Dab" "\x02" "Hc", 7));
  msg[28] = 4;
  std::string_view v;
  EXPECT_EQ(ServicoBuscaTexto(CorpoMensagem(Bytes(msg)), "H", &v), QX_ENOENT);
}

TEST(Servicos, FieldFilterRemovesOnlyTheFirstMatch) {
  const std::string corpo("\x03" "Dab" "\x04" "5x;y" "\x03" "Dcd" "\x02" "Hz", 16);
  struct {
    const char* filtro;
    QX_RESULT rc;
    std::string depois;
  } casos[] = {
      {"D", QX_OK, std::string("\x04" "5x;y" "\x03" "Dcd" "\x02" "Hz", 12)},
      {"Dc", QX_OK, std::string("\x03" "Dab" "\x04" "5x;y" "\x02" "Hz", 12)},
      {"5x;", QX_OK, std::string("\x03" "Dab" "\x03" "Dcd" "\x02" "Hz", 11)},
      {"ZHMD;5", QX_ENOENT, corpo},  // the filter text as a whole never starts a service
      {"d", QX_ENOENT, corpo},       // byte for byte
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.filtro);
    std::vector<std::uint8_t> msg = Vazia(60);
    const std::string m = Mensagem(0, 0, corpo);
    std::copy(m.begin(), m.end(), msg.begin());
    std::fill(msg.begin() + static_cast<std::ptrdiff_t>(m.size()), msg.end(), 0xEE);
    EXPECT_EQ(FiltraCampo(msg, c.filtro), c.rc);
    EXPECT_EQ(Corpo(msg), c.depois);
    // The freed bytes are zero; what lay after the body is untouched.
    for (std::size_t i = 30 + c.depois.size(); i < m.size(); ++i) EXPECT_EQ(msg[i], 0) << i;
    EXPECT_EQ(msg[m.size()], 0xEE);
  }
}

TEST(Servicos, ModuleCodes) {
  const struct {
    int modulo;
    const char* codigo;
  } casos[] = {{0, "00"}, {7, "07"}, {99, "99"}, {100, "A0"}, {271, "ER"}, {329, "GD"}, {1035, "ZZ"}};
  for (const auto& c : casos) {
    std::array<char, 2> out{};
    ASSERT_EQ(CodigoModulo(c.modulo, &out), QX_OK);
    EXPECT_EQ(std::string(out.data(), 2), c.codigo);
    EXPECT_EQ(DecodificaCodigoModulo(c.codigo[0], c.codigo[1]), c.modulo);
  }
  std::array<char, 2> out{'?', '?'};
  EXPECT_EQ(CodigoModulo(1036, &out), QX_ERANGE);
  EXPECT_EQ(CodigoModulo(-1, &out), QX_ERANGE);
  EXPECT_EQ(out[0], '?');
  // Not produced by the encoding: a non-digit, lower case, a base-36 value below 100.
  for (const char* mau : {"E!", "er", " 1", "0A", "1Z"}) {
    EXPECT_EQ(DecodificaCodigoModulo(mau[0], mau[1]), -1) << mau;
  }
}

TEST(Servicos, HubZServiceIsDateNsuAndModuleCode) {
  const struct {
    const char* mmdd;
    const char* nsu;
    std::string z;
  } casos[] = {
      {"0312", "000123", "0312000123GD"},
      {"312", "123", "0312000123GD"},
      {"03125", "1234567", "0312123456GD"},  // longer values keep their first characters
  };
  for (const auto& c : casos) {
    std::vector<std::uint8_t> msg = Vazia(100);
    std::size_t total = 0;
    ASSERT_EQ(AnexaServicoZHub(msg, c.mmdd, c.nsu, 329, &total), QX_OK);
    EXPECT_EQ(total, 30u + 14);
    EXPECT_EQ(Corpo(msg), "\x0dZ" + c.z);
  }
}

TEST(Servicos, WalletItemsOfQ129AndQ131) {
  // tag 1 (16), tag 2, tag 3 too long (cut to 5), unknown tag 12, tag 1 again (ignored), tag 9.
  const std::string q129 =
      "01165511223344556677" "02041228" "0307ABCDEFG" "1203xyz" "0102zz" "0901Y";
  const DadosQ129 q = LeQ129(q129);
  EXPECT_EQ(q.Tag(1), "5511223344556677");
  EXPECT_EQ(q.Tag(2), "1228");
  EXPECT_EQ(q.Tag(3), "ABCDE");
  EXPECT_EQ(q.Tag(9), "Y");
  EXPECT_FALSE(q.presente[7]);
  EXPECT_EQ(q.Tag(7), "");
  EXPECT_EQ(q.Tag(12), "");

  // A malformed item ends the walk with what came before.
  const DadosQ129 cortado = LeQ129("0204122803x9ABC");
  EXPECT_EQ(cortado.Tag(2), "1228");
  EXPECT_FALSE(cortado.presente[3]);
  EXPECT_FALSE(LeQ129("0199abc").presente[1]);  // length past the end

  const DadosQ131 r = LeQ131("001001" "3" "002002" "12" "009003" "abc");
  EXPECT_TRUE(r.tem_tag1);
  EXPECT_EQ(r.tag1, "3");
  EXPECT_EQ(r.tag2, "12");
  EXPECT_FALSE(LeQ131("00100").tem_tag1);
}

}  // namespace
