#include "ferlun/helpers/lib_dados_config.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ferlun {
namespace {

// A list copied into a heap block of exactly its size, so a read past it is caught.
std::vector<char> Lista(std::string_view bytes) { return {bytes.begin(), bytes.end()}; }

constexpr char kBytes[] =
    " 1;Loja Centro ; 229 \0"
    "2;;x\0"
    "\0"
    "4;Ação;fim;\0"
    "\0";
const std::string_view kLista(kBytes, sizeof kBytes - 1);  // without the literal's own NUL

TEST(LibDadosConfig, LinesAndFields) {
  struct Caso {
    std::string_view buffer;
    int linhas;
    int n;
    int k;  // 0: the whole line
    std::string esperado;
  };
  const std::string longa = std::string(3000, 'L');
  const std::string campo_longo = "a;" + std::string(1023, 'c') + "ç;b";
  const Caso casos[] = {
      {kLista, 4, 1, 0, "1;Loja Centro ; 229"},
      {kLista, 4, 1, 2, "Loja Centro"},
      {kLista, 4, 1, 3, "229"},
      {kLista, 4, 1, 4, ""},
      {kLista, 4, 2, 2, ""},
      {kLista, 4, 2, 3, "x"},
      {kLista, 4, 3, 0, ""},
      {kLista, 4, 3, 1, ""},
      {kLista, 4, 4, 2, "Ação"},
      {kLista, 4, 4, 4, ""},
      {kLista, 4, 4, 5, ""},
      {kLista, 4, 5, 0, ""},   // past the count
      {kLista, 3, 4, 1, ""},   // past a smaller count
      {kLista, 4, 0, 1, ""},
      {kLista, 4, -1, 0, ""},
      {kLista, 4, 1, -1, ""},
      // No closing empty line, no closing NUL: the list ends at the buffer's end.
      {std::string_view("a;b\0c;d", 7), 9, 2, 2, "d"},
      {std::string_view("a;b\0c;d", 7), 9, 3, 0, ""},
      {std::string_view("a;b\0", 4), 9, 2, 1, ""},
      {std::string_view(), 1, 1, 0, ""},
      // Lines taken up to 2048 bytes, fields up to 1024, each cut on a character boundary.
      {longa, 1, 1, 0, std::string(2048, 'L')},
      {campo_longo, 1, 1, 2, std::string(1023, 'c')},
      {campo_longo, 1, 1, 3, "b"},
  };
  for (const Caso& c : casos) {
    const std::vector<char> buffer = Lista(c.buffer);
    const std::string r = c.k == 0 ? PegaLinhaDadosConfig(buffer, c.linhas, c.n)
                                   : PegaCampoDadosConfig(buffer, c.linhas, c.n, c.k);
    EXPECT_EQ(r, c.esperado) << "line " << c.n << " field " << c.k << " of " << c.linhas;
  }
}

TEST(LibDadosConfig, CursorGivesTheSameFieldsInAnyOrder) {
  const std::vector<char> buffer = Lista(kLista);
  CursorDadosConfig cursor(buffer, 4);
  const int ordem[][2] = {{1, 1}, {1, 2}, {2, 3}, {4, 2}, {1, 3}, {4, 3}, {3, 1}, {5, 1},
                          {4, 1}, {2, 1}, {2, 2}, {1, 9}, {0, 1}, {4, 2}};
  for (const auto& nk : ordem) {
    EXPECT_EQ(cursor.Campo(nk[0], nk[1]), PegaCampoDadosConfig(buffer, 4, nk[0], nk[1]))
        << nk[0] << "," << nk[1];
    EXPECT_EQ(cursor.Linha(nk[0]), PegaLinhaDadosConfig(buffer, 4, nk[0])) << nk[0];
  }
  // A count larger than the buffer's lines: the cursor reports the end and then starts over.
  const std::vector<char> dois = Lista(std::string_view("a\0b", 3));
  CursorDadosConfig curto(dois, 5);
  EXPECT_EQ(curto.Linha(4), "");
  EXPECT_EQ(curto.Linha(2), "b");
}

TEST(LibDadosConfig, ColumnOfOneLine) {
  struct Caso {
    std::string linha;
    int k;
    std::string esperado;
  };
  const Caso casos[] = {
      {"a; b ;c", 2, "b"}, {"a; b ;c", 3, "c"}, {"a; b ;c", 4, ""},
      {"a; b ;c", 0, ""},  {"", 1, ""},         {"x;", 2, ""},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(PegaColunaLinhaDadosConfig(c.linha, c.k), c.esperado) << c.linha << " " << c.k;
  }
}

}  // namespace
}  // namespace ferlun
