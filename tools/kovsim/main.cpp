// kovsim: the central switch simulator. Usage (docs/kovsim.md):
//
//   kovsim <root> <module> <scenario.ini> <record folder> [--verbose]
//
// "" for the root means KOVRA_DIR (else /Kovra); "" for the scenario approves everything;
// "" for the record folder records nothing. Runs until SIGINT or SIGTERM; exit status 0 then,
// 1 when the queues cannot be set up or reading fails, 2 for a command line not understood.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "kovsim/central.h"
#include "qxpr/result.h"

namespace {

// The usage on `out`; returns `status`.
int Uso(std::FILE* out = stderr, int status = 2) {
  std::fprintf(out, "usage: kovsim <root> <module> <scenario.ini> <record folder> [--verbose]\n");
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    return Uso(stdout, 0);
  }
  if (argc != 5 && argc != 6) return Uso();
  kovsim::Opcoes opcoes;
  opcoes.raiz = argv[1];
  char* fim = nullptr;
  const long modulo = std::strtol(argv[2], &fim, 10);
  if (*argv[2] == '\0' || *fim != '\0' || modulo < 0 || modulo > 9999) return Uso();
  opcoes.modulo = static_cast<int>(modulo);
  if (argc == 6) {
    if (std::strcmp(argv[5], "--verbose") != 0) return Uso();
    opcoes.verboso = true;
  }
  if (*argv[3] != '\0') {
    std::string erro;
    const QX_RESULT rc = kovsim::Cenario::Le(argv[3], &opcoes.cenario, &erro);
    if (rc != QX_OK) {
      std::fprintf(stderr, "kovsim: scenario %s: %s (%d)\n", argv[3], erro.c_str(), rc);
      return 2;
    }
  }
  opcoes.registro = argv[4];

  // The signals are taken by one thread of ours, which asks the simulator to stop; every
  // other thread (made after this) keeps them blocked.
  sigset_t sinais;
  sigemptyset(&sinais);
  sigaddset(&sinais, SIGINT);
  sigaddset(&sinais, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &sinais, nullptr);

  std::unique_ptr<kovsim::Central> central;
  QX_RESULT rc = kovsim::Central::Abre(std::move(opcoes), &central);
  if (rc != QX_OK) {
    std::fprintf(stderr, "kovsim: cannot open the switch queues (%d)\n", rc);
    return 1;
  }
  std::printf("kovsim: reading %s, answering into %s\n", central->NomePedidos().c_str(),
              central->NomeRespostas().c_str());
  std::fflush(stdout);
  std::thread vigia([&central, sinais] {
    int sinal = 0;
    sigwait(&sinais, &sinal);
    central->Para();
  });
  rc = central->Serve();
  if (rc != QX_OK) {
    std::fprintf(stderr, "kovsim: reading failed (%d)\n", rc);
    std::_Exit(1);  // the signal thread still waits; nothing else is left to do
  }
  vigia.join();
  std::printf("kovsim: %llu requests read, %llu answers sent\n",
              static_cast<unsigned long long>(central->Recebidas()),
              static_cast<unsigned long long>(central->Enviadas()));
  return 0;
}
