// Crash points, for tests of what a crash leaves behind.
#include "basico/fault_point.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

namespace basico {
namespace {

// The point the environment variable `variavel` names, as read at the first point reached.
class FalhaArmada {
 public:
  explicit FalhaArmada(const char* variavel) {
    const char* v = std::getenv(variavel);
    if (v == nullptr || *v == '\0') return;
    const std::string_view texto(v);
    const std::size_t dois_pontos = texto.rfind(':');
    ponto_ = std::string(texto.substr(0, dois_pontos));
    if (dois_pontos != std::string_view::npos) {
      const long n = std::strtol(v + dois_pontos + 1, nullptr, 10);
      passagem_ = n >= 1 ? n : 1;
    }
  }

  // True when this pass of `ponto` is the one named.
  bool Dispara(std::string_view ponto) {
    if (ponto_.empty() || ponto != ponto_) return false;
    return passagens_.fetch_add(1, std::memory_order_relaxed) + 1 == passagem_;
  }

 private:
  std::string ponto_;  // empty: no point is armed
  long passagem_ = 1;
  std::atomic<long> passagens_{0};
};

}  // namespace

void PontoDeFalha(std::string_view ponto) {
  static FalhaArmada falha("KOVRA_FALHA");
  if (!falha.Dispara(ponto)) return;
  ::kill(::getpid(), SIGKILL);
  ::_exit(137);  // not reached: SIGKILL cannot be caught
}

bool PontoDeOmissao(std::string_view ponto) {
  static FalhaArmada omissao("KOVRA_OMITE");
  return omissao.Dispara(ponto);
}

}  // namespace basico
