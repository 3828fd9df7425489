// A child process for end-to-end runs (tests and benchmarks), and the installation root they
// run in.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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
// environment. Ended (SIGTERM, then SIGKILL after 5 s) when the object goes.
class Processo {
 public:
  Processo() = default;
  ~Processo() { Termina(); }
  Processo(const Processo&) = delete;
  Processo& operator=(const Processo&) = delete;

  // Starts `argv[0]` with `argv`, output appended to `saida`. False when it could not start.
  bool Inicia(const std::vector<std::string>& argv, const std::string& saida) {
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    posix_spawn_file_actions_addopen(&acoes, STDOUT_FILENO, saida.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&acoes, STDOUT_FILENO, STDERR_FILENO);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int rc = posix_spawn(&pid_, args[0], &acoes, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&acoes);
    if (rc != 0) pid_ = -1;
    return rc == 0;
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
