// A child process for end-to-end runs (tests and benchmarks), and the installation root they
// run in.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "siteconf/company_file.h"

extern char** environ;

namespace e2e {

// Polls `pronto` every 20 ms for up to `ms`; its last answer.
template <typename F>
bool Aguarda(int ms, F pronto) {
  const auto fim = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (true) {
    if (pronto()) return true;
    if (std::chrono::steady_clock::now() >= fim) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// A child process with its standard output and error in a file, started with this process's
// environment. Ended (SIGTERM, then SIGKILL after 5 s) when the object goes; and killed by the
// kernel (PR_SET_PDEATHSIG, SIGKILL) when the thread that started it ends, so a test program
// that dies (a crash, a sanitizer's abort, a kill) never leaves hubs and simulators running
// and holding their queues for the next run to meet. Start it from a thread that outlives it
// (the test's own).
class Processo {
 public:
  Processo() = default;
  ~Processo() { Termina(); }
  Processo(const Processo&) = delete;
  Processo& operator=(const Processo&) = delete;

  // Starts `argv[0]` with `argv`, output appended to `saida`. False when it could not start.
  bool Inicia(const std::vector<std::string>& argv, const std::string& saida) {
    // Everything the child needs is made before fork(): between fork() and exec only
    // async-signal-safe calls are made.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pai = getpid();
    int canal[2];  // exec's failure, from the child: its errno; nothing when exec succeeded
    if (pipe2(canal, O_CLOEXEC) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      close(canal[0]);
      int erro = 0;
      if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) erro = errno;
      // The parent may have died before the prctl: then nobody would send the signal.
      if (erro == 0 && getppid() != pai) _exit(127);
      const int fd = erro == 0 ? open(saida.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644) : -1;
      if (erro == 0 && fd < 0) erro = errno;
      if (erro == 0 && (dup2(fd, STDOUT_FILENO) < 0 || dup2(fd, STDERR_FILENO) < 0)) erro = errno;
      if (erro == 0) {
        if (fd != STDOUT_FILENO && fd != STDERR_FILENO) close(fd);
        execve(args[0], args.data(), environ);
        erro = errno;
      }
      (void)!write(canal[1], &erro, sizeof erro);
      _exit(127);
    }
    close(canal[1]);
    if (pid_ < 0) {
      close(canal[0]);
      pid_ = -1;
      return false;
    }
    int erro = 0;
    ssize_t n;
    while ((n = read(canal[0], &erro, sizeof erro)) < 0 && errno == EINTR) {
    }
    close(canal[0]);
    if (n > 0) {  // the child could not exec
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
      return false;
    }
    return true;
  }

  // Waits up to `ms` for the process to end; its wait status in `*status`. False on time-out.
  bool Espera(int ms, int* status) {
    if (pid_ <= 0) return false;
    const bool fim = Aguarda(ms, [&] { return waitpid(pid_, status, WNOHANG) == pid_; });
    if (fim) pid_ = -1;
    return fim;
  }

  // SIGTERM, up to `ms`, then SIGKILL. Returns the wait status (-1 when nothing ran or it
  // had ended already and was waited for).
  int Termina(int ms = 5000) {
    if (pid_ <= 0) return -1;
    int status = 0;
    const pid_t pid = pid_;
    kill(pid, SIGTERM);
    if (!Espera(ms, &status)) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      pid_ = -1;
    }
    return status;
  }

  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// Makes an installation root at `raiz` (which exists) for the hub: its folders, one company
// per hub process ("monoempresa"), the log under the root, and the company files of
// `empresas`. False when a company file cannot be made.
inline bool PreparaInstalacao(const std::string& raiz, const std::vector<std::string>& empresas) {
  namespace fs = std::filesystem;
  for (const char* d : {"config", "etc", "log", "tmp", "audit"}) fs::create_directories(raiz + "/" + d);
  std::ofstream(raiz + "/config/kovracfg.ini") << "[Config]\nTipoConfKovra=monoempresa\n";
  std::ofstream(raiz + "/config/conflog.ini") << "[Log]\nPathLogsKovra=" << raiz << "/log\n";
  for (const std::string& e : empresas) {
    if (BK_EmpresaCnfCria((raiz + "/config").c_str(), e.c_str(), nullptr, false) != QX_OK) return false;
  }
  return true;
}

}  // namespace e2e
