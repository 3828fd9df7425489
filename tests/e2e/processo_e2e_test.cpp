// The e2e fixture's child processes die with the program that started them.
#include "e2e/processo.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace e2e {
namespace {

// True while `pid` runs: it exists and is not a zombie waiting for its new parent to reap it.
bool Vivo(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string campo;
  // pid (comm) state ...: the state follows the closing parenthesis.
  if (!std::getline(stat, campo)) return false;
  const std::size_t fim = campo.rfind(')');
  return fim != std::string::npos && fim + 2 < campo.size() && campo[fim + 2] != 'Z' &&
         campo[fim + 2] != 'X';
}

// A program that dies (here a child that starts a process and ends at once, without the
// destructor that would end it) takes the processes it started with it: a crashed test program
// leaves no hub or simulator running.
TEST(Processo, MorreComQuemOIniciou) {
  const std::string saida =
      (std::filesystem::temp_directory_path() / ("processo-" + std::to_string(::getpid())))
          .string();
  int canal[2];
  ASSERT_EQ(::pipe(canal), 0);
  const pid_t intermediario = ::fork();
  ASSERT_GE(intermediario, 0);
  if (intermediario == 0) {
    ::close(canal[0]);
    auto* p = new Processo;  // never destroyed: the child dies as a crash would end it
    pid_t neto = -1;
    if (p->Inicia({"/bin/sleep", "60"}, saida)) neto = p->Pid();
    (void)!::write(canal[1], &neto, sizeof neto);
    ::_exit(0);
  }
  ::close(canal[1]);
  pid_t neto = -1;
  ASSERT_EQ(::read(canal[0], &neto, sizeof neto), static_cast<ssize_t>(sizeof neto));
  ::close(canal[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(intermediario, &status, 0), intermediario);
  ASSERT_GT(neto, 0) << "the process did not start";
  EXPECT_TRUE(Aguarda(5000, [&] { return !Vivo(neto); }))
      << "pid " << neto << " outlived its parent";
  if (Vivo(neto)) ::kill(neto, SIGKILL);
  std::filesystem::remove(saida);
}

// A program that cannot be run is reported at once.
TEST(Processo, ProgramaQueNaoExisteNaoInicia) {
  Processo p;
  EXPECT_FALSE(p.Inicia({"/nao/existe"}, "/dev/null"));
  EXPECT_EQ(p.Pid(), -1);
}

}  // namespace
}  // namespace e2e
