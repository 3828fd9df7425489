/*
 * Exercises the file helpers in a temporary tree where folder "d" holds files, a subfolder, and
 * links to the outside folder "fora". Listing and deletion tests end by checking that
 * fora/alvo.txt still reads "alvo", so a helper that followed a link would fail. Lists are sorted
 * before they are compared, because ListaArquivos keeps the order in which the folder returns its
 * entries.
 */
#include "ferlun/helpers/lib_arquivos.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qxpr/temp_dir_fixture.h"

namespace ferlun {
namespace {

namespace fs = std::filesystem;

// A folder "d" with files, a subfolder and links pointing out of it to a folder "fora" whose
// content must survive every listing and deletion.
class LibArquivosTest : public qxpr::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    fs::create_directories(At("fora"));
    Put(At("fora/alvo.txt"), "alvo");
    fs::create_directories(At("d/sub"));
    Put(At("d/a.TXT"), "12345");
    Put(At("d/b.ini"), "x");
    Put(At("d/semext"), "y");
    Put(At("d/sub/c.txt"), "z");
    // One link points to a folder and one points to a file. The file link matches "*.txt", so the
    // listing tests show that links are left out.
    fs::create_directory_symlink(At("fora"), At("d/elo_pasta"));
    fs::create_symlink(At("fora/alvo.txt"), At("d/elo.txt"));
  }

  static std::vector<std::string> Ordenada(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }
};

// Case is ignored, so "a.TXT" matches "*.txt". "*.*" takes "semext", which has no dot, and '?'
// stands for exactly one character.
TEST(CasaMascara, Wildcards) {
  struct Case {
    const char* nome;
    const char* padrao;
    bool casa;
  } const cases[] = {
      {"a.TXT", "*.txt", true},   {"a.txt", "*.ini", false}, {"semext", "*.*", true},
      {"abc", "a?c", true},       {"abc", "a?", false},      {"abc", "*", true},
      {"x.tar.gz", "*.gz", true}, {"", "*", true},           {"ab", "a*b*", true},
  };
  for (const Case& c : cases) EXPECT_EQ(CasaMascara(c.nome, c.padrao), c.casa) << c.nome << " " << c.padrao;
}

TEST_F(LibArquivosTest, ListsWithoutFollowingLinks) {
  struct Case {
    std::string mascara;
    bool recursivo;
    std::vector<std::string> esperado;
  } const cases[] = {
      {At("d/*.txt"), false, {At("d/a.TXT")}},
      {At("d/*.txt"), true, {At("d/a.TXT"), At("d/sub/c.txt")}},
      {At("d\\*.*"), false, {At("d/a.TXT"), At("d/b.ini"), At("d/semext")}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lista;
    EXPECT_TRUE(ListaArquivos(c.mascara, c.recursivo, lista)) << c.mascara;
    EXPECT_EQ(Ordenada(lista), Ordenada(c.esperado)) << c.mascara;
  }
  std::vector<std::string> pastas;
  EXPECT_TRUE(ListaSubPastas(At("d"), pastas));
  // elo_pasta, a link to a folder, is not reported as a subfolder.
  EXPECT_EQ(pastas, std::vector<std::string>{At("d/sub")});
  std::vector<std::string> nada;
  EXPECT_FALSE(ListaArquivos(At("nao_ha/*.*"), false, nada));
}

TEST_F(LibArquivosTest, ApagaPastaRemovesLinksNotTargets) {
  EXPECT_TRUE(ApagaPasta(At("d")));
  // symlink_status checks "d" itself, not what it might point to.
  EXPECT_FALSE(fs::exists(fs::symlink_status(At("d"))));
  EXPECT_EQ(Read(At("fora/alvo.txt")), "alvo");
  // A folder given through a link is refused and left whole.
  fs::create_directory_symlink(At("fora"), At("elo"));
  // A folder given through a link is refused, and its target keeps its content.
  EXPECT_FALSE(ApagaPasta(At("elo")));
  EXPECT_EQ(Read(At("fora/alvo.txt")), "alvo");
}

TEST_F(LibArquivosTest, DelFilesFromDirDeletesInProcess) {
  // A name the shell would expand or split must be taken literally.
  Put(At("d/$(touch pwned).txt"), "q");
  EXPECT_TRUE(DelFilesFromDir(At("d"), "*.txt", nullptr, false));
  EXPECT_FALSE(fs::exists(At("d/a.TXT")));
  EXPECT_FALSE(fs::exists(At("d/$(touch pwned).txt")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(At("d/elo.txt"))));
  EXPECT_FALSE(fs::exists(At("pwned")));
  EXPECT_TRUE(fs::exists(At("d/b.ini")));
  EXPECT_TRUE(fs::exists(At("d/sub/c.txt")));
  EXPECT_EQ(Read(At("fora/alvo.txt")), "alvo");

  // With "*" and no subfolders, sub stays. With subfolders allowed, "d" ends up empty, and
  // elo_pasta is removed as a link.
  EXPECT_TRUE(DelFilesFromDir(At("d"), "*", nullptr, false));
  EXPECT_TRUE(fs::exists(At("d/sub/c.txt")));
  EXPECT_TRUE(DelFilesFromDir(At("d"), "*", nullptr, true));
  EXPECT_TRUE(fs::is_empty(At("d")));
  EXPECT_EQ(Read(At("fora/alvo.txt")), "alvo");
}

TEST_F(LibArquivosTest, SingleFiles) {
  EXPECT_EQ(TamanhoArquivo(At("d/a.TXT")), 5);
  EXPECT_EQ(TamanhoArquivo(At("nao_ha")), 0);
  EXPECT_TRUE(CopyFile(At("d/a.TXT"), At("copia")));
  EXPECT_EQ(Read(At("copia")), "12345");
  EXPECT_TRUE(CopyFile(At("d/b.ini"), At("copia")));
  EXPECT_EQ(Read(At("copia")), "x");
  // A failed copy leaves the destination with its previous content.
  EXPECT_FALSE(CopyFile(At("nao_ha"), At("copia")));
  EXPECT_EQ(Read(At("copia")), "x");

  EXPECT_EQ(VerificaArquivos({At("d/a.TXT"), At("d/b.ini")}), -1);
  // The result is the index of the first missing path, here 1.
  EXPECT_EQ(VerificaArquivos({At("d/a.TXT"), At("nao_ha"), At("d/b.ini")}), 1);

  EXPECT_TRUE(ExcluirArquivo(At("d/elo.txt")));
  EXPECT_EQ(Read(At("fora/alvo.txt")), "alvo");
  EXPECT_TRUE(ExcluirArquivo(At("nao_ha")));
  // A folder cannot be deleted as a file, so the call reports false.
  EXPECT_FALSE(ExcluirArquivo(At("d/sub")));
}

TEST_F(LibArquivosTest, CreationTime) {
  const std::time_t antes = std::time(nullptr);
  Put(At("novo"), "n");
  const std::optional<std::time_t> t = DataDeCriacao(At("novo"));
  ASSERT_TRUE(t.has_value());
  // The two-second margin allows for clock granularity.
  EXPECT_GE(*t, antes - 2);
  EXPECT_LE(*t, std::time(nullptr) + 2);
  EXPECT_FALSE(DataDeCriacao(At("nao_ha")).has_value());

  std::tm tm{};
  ASSERT_NE(localtime_r(&*t, &tm), nullptr);
  const std::int32_t dos = FileAgeCreate(At("novo"));
  // The packed fields are compared with the local time of the same instant.
  EXPECT_EQ((dos >> 25) + 1980, tm.tm_year + 1900);
  EXPECT_EQ((dos >> 21) & 0xF, tm.tm_mon + 1);
  EXPECT_EQ((dos >> 16) & 0x1F, tm.tm_mday);
  EXPECT_EQ(FileAgeCreate(At("d")), -1);
  EXPECT_EQ(FileAgeCreate(At("nao_ha")), -1);
}

TEST_F(LibArquivosTest, CompactaINIDropsEmptyAndGivenValues) {
  // The lines end in CRLF. The comment ";com=" is kept, and "padrao = NAO " matches only after
  // trimming.
  Put(At("c.ini"),
      "[A]\r\nx=1\r\nvazio=\r\n;com=\r\npadrao = NAO \r\n[B]\r\ny=2\r\nz=NAO\r\n");
  EXPECT_TRUE(CompactaINI(At("c.ini"), "NAO"));
  EXPECT_EQ(Read(At("c.ini")), "[A]\r\nx=1\r\n;com=\r\n[B]\r\ny=2\r\n");
  EXPECT_FALSE(CompactaINI(At("nao_ha.ini"), "NAO"));
  // A missing file is reported as a failure and is not created.
  EXPECT_FALSE(fs::exists(At("nao_ha.ini")));
}

}  // namespace
}  // namespace ferlun
