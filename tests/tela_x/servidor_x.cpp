#include "servidor_x.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace tela_x {
namespace {

// The descriptor Xvfb writes its display number to, in the child.
constexpr int kFdTela = 3;

// Closes a descriptor when it goes.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Fecha(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void Fecha() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Reads the first line `fd` gives (blocking until it comes); "" when the writer ends first.
std::string PrimeiraLinha(int fd) {
  std::string linha;
  char c = 0;
  for (;;) {
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    if (c == '\n') return linha;
    linha += c;
  }
}

}  // namespace

ServidorX::ServidorX(int largura, int altura) {
  int tubo[2];
  if (::pipe2(tubo, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 falhou");
  Fd leitura(tubo[0]);
  Fd escrita(tubo[1]);
  posix_spawn_file_actions_t acoes;
  posix_spawn_file_actions_init(&acoes);
  posix_spawn_file_actions_adddup2(&acoes, escrita.get(), kFdTela);
  posix_spawn_file_actions_addopen(&acoes, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&acoes, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const std::string geometria = std::to_string(largura) + "x" + std::to_string(altura) + "x24";
  std::vector<std::string> args = {"Xvfb",    "-displayfd", std::to_string(kFdTela),
                                   "-screen", "0",          geometria,
                                   "-nolisten", "tcp",      "-noreset"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int erro = ::posix_spawnp(&pid_, "Xvfb", &acoes, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&acoes);
  if (erro != 0) throw std::runtime_error("Xvfb não pôde ser iniciado (pacote xvfb)");
  escrita.Fecha();  // only the server holds the writing end now: its end is our end of file
  const std::string numero = PrimeiraLinha(leitura.get());
  if (numero.empty()) {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    throw std::runtime_error("Xvfb terminou sem abrir uma tela");
  }
  tela_ = ":" + numero;
}

ServidorX::~ServidorX() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace tela_x
