/*
 * Tests the process and library helpers: that ArgumentosComando splits a command line without
 * shell meaning, that FileExec runs a program without a shell both when waited for and when not,
 * that FileKill ends a test-started child matched by an upper-cased name, and that DllKill drops
 * only the package's own references to a library. Where a helper's effect can show up after the
 * call returns, the test polls against a 30-second deadline instead of sleeping a fixed time.
 */
#include "ferlun/helpers/lib_processos.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qxpr/child_process.h"
#include "qxpr/temp_dir_fixture.h"

namespace ferlun {
namespace {

namespace fs = std::filesystem;

class LibProcessosTest : public qxpr::testing::TempDirTest {};

// True once `caminho` exists, polling up to a generous deadline.
bool EsperaExistir(const std::string& caminho) {
  // The 30 seconds is only a ceiling for slow machines; a file that appears ends the wait at the
  // next 10 ms poll.
  const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < limite) {
    if (fs::exists(caminho)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The last row shows that $(x), ';' and '|' come back as literal arguments, and that an empty
// quoted part still yields an empty argument.
TEST(ArgumentosComando, SplitsWithoutAShell) {
  struct Case {
    const char* comando;
    std::vector<std::string> esperado;
  } const cases[] = {
      {"", {}},
      {"  prog  a\tb ", {"prog", "a", "b"}},
      {"prog \"a b\" c", {"prog", "a b", "c"}},
      {"prog \"\" $(x) ;|", {"prog", "", "$(x)", ";|"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ArgumentosComando(c.comando), c.esperado) << c.comando;
}

TEST_F(LibProcessosTest, FileExecStartsWithoutAShell) {
  // One quoted argument holding a space and one holding shell syntax must both exist afterwards
  // under exactly those names, and no file x may appear.
  EXPECT_TRUE(FileExec("touch \"" + At("a b") + "\" " + At("$(touch;x)"), true, true, true));
  EXPECT_TRUE(fs::exists(At("a b")));
  EXPECT_TRUE(fs::exists(At("$(touch;x)")));
  EXPECT_FALSE(fs::exists(At("x")));

  // Not waited for, the call can return before touch has run, so the file is polled for.
  EXPECT_TRUE(FileExec("touch " + At("depois"), false, false, false));
  EXPECT_TRUE(EsperaExistir(At("depois")));

  // A missing program and an empty command line must both report failure.
  EXPECT_FALSE(FileExec(At("nao_ha"), false, false, true));
  EXPECT_FALSE(FileExec("", false, false, true));
}

TEST_F(LibProcessosTest, FileKillEndsOnlyTheNamedChild) {
  // A copy of sleep with a name no other process has, so only the test's own child matches.
  const std::string nome = "kovra_dorme_" + std::to_string(::getpid());
  fs::copy_file("/bin/sleep", At(nome));
  // owner_all makes the copy executable by the user the test runs as.
  fs::permissions(At(nome), fs::perms::owner_all);
  const std::string caminho = At(nome);
  const char* argv[] = {caminho.c_str(), "300", nullptr};
  QX_CHILD filho{};
  ASSERT_EQ(QX_ChildStart(argv, &filho), QX_OK);

  // A name that matches no process must report false.
  EXPECT_FALSE(FileKill(nome + "_outro"));
  std::string maiusculo = nome;
  // Upper-casing the name checks that matching ignores ASCII case.
  for (char& c : maiusculo) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Poll: the child's executable shows in /proc once the start has replaced its image.
  bool encerrou = false;
  const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!encerrou && std::chrono::steady_clock::now() < limite) {
    encerrou = FileKill(maiusculo);
    if (!encerrou) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(encerrou);
  int status = 0;
  EXPECT_EQ(QX_ChildWait(&filho, 30000, &status), QX_OK);
  // 128 + 9 is the status the test expects for a child ended by SIGKILL, signal 9.
  EXPECT_EQ(status, 128 + 9);
  QX_ChildClose(&filho);
}

TEST(DllKill, ReleasesOnlyThePackagesReferences) {
  // The C library is loaded by the process itself; the package's references come on top.
  DllsPacote dlls;
  // Two loads under one name give two references, and one DllKill must release both.
  ASSERT_EQ(dlls.Carrega("libc.so.6"), QX_OK);
  ASSERT_EQ(dlls.Carrega("libc.so.6"), QX_OK);
  EXPECT_EQ(dlls.Referencias("libc.so.6"), 2);
  EXPECT_TRUE(DllKill(dlls, "libc.so.6"));
  EXPECT_EQ(dlls.Referencias("libc.so.6"), 0);
  // RTLD_NOLOAD looks the library up without loading it, so a non-null handle shows libc stayed
  // loaded; the lookup takes a reference of its own, which is closed again.
  void* ainda = dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
  EXPECT_NE(ainda, nullptr);
  if (ainda != nullptr) dlclose(ainda);
  // A name never loaded leaves the package holding no reference, so DllKill reports true.
  EXPECT_TRUE(DllKill(dlls, "nunca_carregada"));
}

}  // namespace
}  // namespace ferlun
