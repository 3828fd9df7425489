/*
 * Tests InfoHost with a plain function standing in for the host's callback. The function records
 * the index, the code and the whole buffer it was handed, and can overwrite that buffer, so the
 * tests see both directions of a call. The file also covers PreencheInfoModulo refusing a short
 * record and VerifCodEstabelecimento reading a company's dorn.ini.
 */
#include "ferlun/host/info.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ferlun/ferlun.h"
#include "qxpr/temp_dir_fixture.h"

namespace ferlun {
namespace {

// What the host's callback saw, and what it writes back into the buffer.
struct Host {
  int32_t indice = -1;
  int32_t codigo = -1;
  std::string recebido;
  std::vector<char> bytes;  // the buffer as received, whole
  std::vector<char> escreve;  // written over the buffer from its start when not empty
};
Host& Atual() {
  // Static so that the free function, which cannot capture, reaches the same state; SetUp resets
  // it before each test.
  static Host host;
  return host;
}
void Funcao(int32_t indice, int32_t codigo, char* texto) {
  Host& h = Atual();
  h.indice = indice;
  h.codigo = codigo;
  h.recebido = texto;
  // Reads exactly kTamBufferCallBack bytes, within bounds because CallBack's buffer is never
  // smaller.
  h.bytes.assign(texto, texto + kTamBufferCallBack);
  if (!h.escreve.empty()) std::memcpy(texto, h.escreve.data(), h.escreve.size());
}

std::vector<uint8_t> Registro(FERLUN_FUNCAO_CALLBACK funcao, int16_t nivel) {
  // The 0x5A filler in every other byte shows that the whole record is copied, not only the fields
  // written here.
  std::vector<uint8_t> r(tab_callback::kTamanho, 0x5A);
  GravaI16(r, tab_callback::kNivelUsuario, nivel);
  GravaPonteiro(r, tab_callback::kFuncaoCallBack, reinterpret_cast<const void*>(funcao));
  return r;
}

class InfoHostTest : public ::testing::Test {
 protected:
  void SetUp() override { Atual() = Host(); }
  InfoHost info_;
};

TEST_F(InfoHostTest, SilentUntilTheRecordArrivesAndOnlyForIndexZero) {
  EXPECT_EQ(info_.CallBack(0, kCbEmpresa, "ABCD1234"), "ABCD1234");
  EXPECT_EQ(Atual().codigo, -1);
  // Refused as shorter than the record, so callbacks stay off.
  EXPECT_FALSE(info_.CallBackInformacoes(std::vector<uint8_t>(110)));  // short: refused
  EXPECT_FALSE(info_.bControleCB());

  const std::vector<uint8_t> r = Registro(&Funcao, 2);
  ASSERT_TRUE(info_.CallBackInformacoes(r));
  EXPECT_TRUE(info_.bControleCB());
  EXPECT_TRUE(std::equal(r.begin(), r.end(), info_.TabCB().begin()));
  EXPECT_EQ(info_.NivelUsuario(), 2);
  // Index 1 sends nothing even with callbacks on, so codigo keeps its reset value.
  info_.CallBack(1, kCbEmpresa, "ABCD1234");
  EXPECT_EQ(Atual().codigo, -1);
  info_.CallBack(0, kCbEmpresa, "ABCD1234");
  EXPECT_EQ(Atual().indice, 0);
  EXPECT_EQ(Atual().codigo, 300);
  EXPECT_EQ(Atual().recebido, "ABCD1234");

  info_.Desliga();
  // Reset so that any call still reaching the host after Desliga would show in codigo.
  Atual() = Host();
  info_.CallBack(0, kCbEmpresa, "X");
  EXPECT_EQ(Atual().codigo, -1);
  EXPECT_EQ(info_.NivelUsuario(), 0);
}

TEST_F(InfoHostTest, WritableBufferOf256BytesReadBackUpToItsFirstZero) {
  ASSERT_TRUE(info_.CallBackInformacoes(Registro(&Funcao, 0)));
  struct Caso {
    std::string inicial;
    std::vector<char> escreve;
    std::string lido;
  };
  const std::vector<Caso> casos = {
      {"0", {}, "0"},                              // untouched
      {"0", {'8', '\0'}, "8"},                     // the host's answer
      {"ABCD1234", {'X', 'Y', '\0'}, "XY"},        // shorter than what was there
      {"", std::vector<char>(256, 'Z'), std::string(256, 'Z')},  // no zero: the whole buffer
  };
  for (const Caso& c : casos) {
    Atual().escreve = c.escreve;
    EXPECT_EQ(info_.CallBack(0, kCbModoAcesso, c.inicial), c.lido) << c.inicial;
    // The host got the text followed by zeros up to the capacity.
    std::vector<char> esperado(kTamBufferCallBack, '\0');
    std::memcpy(esperado.data(), c.inicial.data(), c.inicial.size());
    EXPECT_EQ(Atual().bytes, esperado) << c.inicial;
  }
  // A text longer than the capacity still reaches the host whole.
  Atual().escreve.clear();
  const std::string longo(300, 'a');
  // The buffer grows to 301 bytes, so the host receives the text whole.
  EXPECT_EQ(info_.CallBack(0, kCbAjuda, longo), longo);
  EXPECT_EQ(Atual().recebido, longo);
}

TEST_F(InfoHostTest, NullFunctionSendsNothing) {
  // A null function still enables callbacks, but CallBack returns the text without calling
  // anything.
  ASSERT_TRUE(info_.CallBackInformacoes(Registro(nullptr, 0)));
  EXPECT_EQ(info_.CallBack(0, kCbExibida, ""), "");
  EXPECT_EQ(Atual().codigo, -1);
}

TEST(InfoModuloTest, ShortRecordUntouched) {
  std::vector<uint8_t> r(info_modulo::kTamanho - 1, 0xEE);
  EXPECT_FALSE(PreencheInfoModulo(r));
  EXPECT_EQ(r, std::vector<uint8_t>(info_modulo::kTamanho - 1, 0xEE));
}

class VerifCodTest : public qxpr::testing::TempDirTest {};

TEST_F(VerifCodTest, ReadsTheCompanysDornFile) {
  std::filesystem::create_directories(At("config/empresas/ABCD1234"));
  Put(At("config/empresas/ABCD1234/dorn.ini"), "[Geral]\nCodigoEstabelecimento=123456789012345\n");
  EXPECT_EQ(VerifCodEstabelecimento(dir_, "ABCD1234"), "123456789012345");
  EXPECT_EQ(VerifCodEstabelecimento(dir_, "ZZZZ9999"), "");
  // A parent step cannot name a path, and a company without a file also gives empty text.
  EXPECT_EQ(VerifCodEstabelecimento(dir_, "../ABCD1"), "");
}

}  // namespace
}  // namespace ferlun
