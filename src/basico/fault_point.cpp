// Crash points, for tests of what a crash leaves behind, delay points for stress tests, and
// omission points, for tests of what a skipped step leaves behind.
#include "basico/fault_point.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "qxpr/thread.h"

namespace basico {
namespace {

constexpr long kAtrasoMaximoUs = 1'000'000;

// The point the environment variable `variavel` names and, with `atraso`, the delay KOVRA_ATRASO
// asks for, as read at the first point reached.
class FalhaArmada {
 public:
  FalhaArmada(const char* variavel, bool atraso) {
    if (const char* a = std::getenv("KOVRA_ATRASO"); atraso && a != nullptr && *a != '\0') {
      const long us = std::strtol(a, nullptr, 10);
      atraso_us_ = us < 0 ? 0 : (us > kAtrasoMaximoUs ? kAtrasoMaximoUs : us);
    }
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

  bool Ativa() const { return !ponto_.empty() || atraso_us_ > 0; }

  // Sleeps a random 0..atraso_us_ microseconds (a per-thread xorshift: no lock, no syscall to
  // draw it, and nothing taken from the strong generators).
  void Atrasa() const {
    if (atraso_us_ == 0) return;
    thread_local std::uint64_t estado = 0;
    if (estado == 0) {
      estado = (std::uint64_t{QX_ThreadCurrentId()} << 32) ^
               static_cast<std::uint64_t>(
                   std::chrono::steady_clock::now().time_since_epoch().count()) ^
               0x9E3779B97F4A7C15ull;
      if (estado == 0) estado = 1;
    }
    estado ^= estado << 13;
    estado ^= estado >> 7;
    estado ^= estado << 17;
    const auto us = static_cast<long>(estado % static_cast<std::uint64_t>(atraso_us_ + 1));
    if (us > 0) std::this_thread::sleep_for(std::chrono::microseconds(us));
  }

  // True when this pass of `ponto` is the one named.
  bool Dispara(std::string_view ponto) {
    if (ponto_.empty() || ponto != ponto_) return false;
    return passagens_.fetch_add(1, std::memory_order_relaxed) + 1 == passagem_;
  }

 private:
  std::string ponto_;  // empty: no point is armed
  long passagem_ = 1;
  long atraso_us_ = 0;  // 0: no delays
  std::atomic<long> passagens_{0};
};

}  // namespace

void PontoDeFalha(std::string_view ponto) {
  static FalhaArmada falha("KOVRA_FALHA", true);
  if (!falha.Ativa()) return;
  falha.Atrasa();
  if (!falha.Dispara(ponto)) return;
  ::kill(::getpid(), SIGKILL);
  ::_exit(137);  // not reached: SIGKILL cannot be caught
}

bool PontoDeOmissao(std::string_view ponto) {
  static FalhaArmada omissao("KOVRA_OMITE", false);
  return omissao.Dispara(ponto);
}

}  // namespace basico
