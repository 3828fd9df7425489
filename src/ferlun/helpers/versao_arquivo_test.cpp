#include "ferlun/helpers/versao_arquivo.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qxpr/temp_dir_fixture.h"

namespace ferlun {
namespace {

using VersaoArquivoTest = qxpr::testing::TempDirTest;

std::vector<std::uint8_t> Bytes(const std::string& texto) { return {texto.begin(), texto.end()}; }

TEST_F(VersaoArquivoTest, BuiltLibrariesCarryTheirVersion) {
  EXPECT_EQ(GetVersion(FERLUN_SO), "1.2.0.2");
  EXPECT_EQ(VersaoArquivo(FERLUN_SO), "1.2.0.2");
  EXPECT_EQ(GetVersion(KOVRA_COMUNIC_SO), "2.1.0.0");
  // Test programs carry no note; this code is linked into the program here.
  EXPECT_EQ(strBuildInfo(), "");
  EXPECT_EQ(VersaoPacote(), "");
  EXPECT_EQ(GetVersion(At("nada.so")), "");
  EXPECT_EQ(GetVersion(dir_), "");
}

// Damaged and foreign files give no version, read from disk or from bytes alike.
TEST_F(VersaoArquivoTest, FilesWithoutAReadableNoteGiveNoVersion) {
  const std::vector<std::uint8_t> lib = Bytes(Read(KOVRA_COMUNIC_SO));
  ASSERT_GT(lib.size(), 1024u);
  auto com = [&lib](std::size_t ofs, std::uint8_t v) {
    std::vector<std::uint8_t> b = lib;
    b[ofs] = v;
    return b;
  };
  auto com64 = [&lib](std::size_t ofs, std::uint64_t v) {
    std::vector<std::uint8_t> b = lib;
    for (int i = 0; i < 8; ++i) b[ofs + i] = static_cast<std::uint8_t>(v >> (8 * i));
    return b;
  };
  struct Case {
    const char* nome;
    std::vector<std::uint8_t> bytes;
    const char* esperado;
  };
  const Case cases[] = {
      {"inteiro", lib, "2.1.0.0"},
      {"vazio", {}, ""},
      {"texto", Bytes("[config]\nraiz=/x\n"), ""},
      {"so_cabecalho", {lib.begin(), lib.begin() + 64}, ""},
      {"metade", {lib.begin(), lib.begin() + lib.size() / 2}, ""},
      {"sem_ultimo_byte", {lib.begin(), lib.end() - 1}, ""},
      {"32_bits", com(4, 1), ""},
      {"big_endian", com(5, 2), ""},
      {"secoes_fora", com64(0x28, ~std::uint64_t{0} - 8), ""},
      {"sem_secoes", com(0x3C, 0), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nome);
    const std::string arquivo = At(c.nome);
    Put(arquivo, std::string(c.bytes.begin(), c.bytes.end()));
    EXPECT_EQ(GetVersion(arquivo), c.esperado);
    const auto v = LeNotaVersao(c.bytes);
    EXPECT_EQ(v.has_value(), *c.esperado != '\0');
  }
}

// A note whose sizes reach past its section, and notes of other owners, are passed over.
TEST_F(VersaoArquivoTest, NotesAreCheckedOneByOne) {
  std::vector<std::uint8_t> lib = Bytes(Read(KOVRA_COMUNIC_SO));
  const std::uint8_t dono[] = {'K', 'O', 'V', 'R', 'A', 0};
  auto it = std::search(lib.begin(), lib.end(), std::begin(dono), std::end(dono));
  ASSERT_NE(it, lib.end());
  const std::size_t nome = static_cast<std::size_t>(it - lib.begin());
  const std::size_t cab = nome - 12;  // namesz, descsz, type
  ASSERT_EQ(lib[cab], 6);
  struct Case {
    std::size_t ofs;
    std::uint8_t valor;
  };
  const Case cases[] = {
      {cab + 4, 0xFF},      // description past the section
      {cab + 7, 0x80},      // description size near 2^32
      {cab + 3, 0x80},      // owner size near 2^32
      {cab + 8, 2},         // another type
      {nome + 4, 'B'},      // another owner
      {cab + 4, 12},        // a shorter description
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> b = lib;
    b[c.ofs] = c.valor;
    EXPECT_FALSE(LeNotaVersao(b).has_value()) << c.ofs;
  }
  EXPECT_EQ(LeNotaVersao(lib), (NumerosVersao{2, 1, 0, 0}));
}

}  // namespace
}  // namespace ferlun
