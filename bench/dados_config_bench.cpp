// Reading every field of a 5 000-line configuration-data list the way the import does (line by
// line, field by field, through the list cursor) against one pass splitting the same buffer
// with std::string_view.
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

#include "bench_ratio.h"
#include "ferlun/helpers/lib_dados_config.h"

namespace {

constexpr int kLinhas = 5000;
constexpr int kCampos = 10;

// The list: 5 000 lines of 10 fields, NUL-separated, closed by an empty line. Made once.
const std::string& Lista() {
  static const std::string lista = [] {
    std::string s;
    for (int i = 0; i < kLinhas; ++i) {
      const std::string n = std::to_string(i);
      s += n + ";Loja " + n + " ;Rua das Flores, " + n + ";Centro;São Paulo;SP;01234-" + n +
           ";229; 1 ;ATIVO";
      s.push_back('\0');
    }
    s.push_back('\0');
    return s;
  }();
  return lista;
}

void BM_CursorPegaCampo(benchmark::State& state) {
  const std::string& lista = Lista();
  for (auto _ : state) {
    ferlun::CursorDadosConfig cursor(lista, kLinhas);
    for (int n = 1; n <= kLinhas; ++n) {
      for (int k = 1; k <= kCampos; ++k) benchmark::DoNotOptimize(cursor.Campo(n, k));
    }
  }
}
BENCHMARK(BM_CursorPegaCampo);

void BM_SplitStringView(benchmark::State& state) {
  const std::string_view lista = Lista();
  for (auto _ : state) {
    std::size_t linha = 0;
    while (linha < lista.size() && lista[linha] != '\0') {
      const std::size_t fim = lista.find('\0', linha);
      const std::string_view texto = lista.substr(linha, fim - linha);
      std::size_t de = 0;
      for (;;) {
        const std::size_t pv = texto.find(';', de);
        benchmark::DoNotOptimize(texto.substr(de, pv == std::string_view::npos ? pv : pv - de));
        if (pv == std::string_view::npos) break;
        de = pv + 1;
      }
      linha = fim + 1;
    }
  }
}
BENCHMARK(BM_SplitStringView);

KOVRA_RATIO("BM_CursorPegaCampo", "BM_SplitStringView", 2.0);

}  // namespace
