// The configuration package's INI accessors against the INI front end they stand on:
//   - a module value read the way the screens do, an accessor made and freed per read, against
//     one QX_InifileGetString of the same key;
//   - a segment-file value read through TIniSeg against the same read of a plain copy.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "basico/scrambled_ini.h"
#include "bench_ratio.h"
#include "ferlun/ini/iniseg.h"
#include "ferlun/ini/kovra_ini.h"
#include "qxpr/inifile.h"

namespace {

namespace fs = std::filesystem;

// A root with a company's Dorn file and a segment file with its plain copy. Made once per run.
struct Instalacao {
  std::string raiz;
  std::string dorn;
  std::string segmento;
  std::string plano;

  Instalacao() {
    std::string tmpl = (fs::temp_directory_path() / "kovra_ini_bench_XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    raiz = tmpl;
    fs::create_directories(raiz + "/config/empresas/LOJA0001");
    dorn = raiz + "/config/empresas/LOJA0001/dorn.ini";
    std::string texto;
    for (int i = 0; i < 40; ++i) texto += "[secao" + std::to_string(i) + "]\r\n  a=1\r\n";
    texto += "[geral]\r\n  codigoestabelecimento=000123456789012\r\n  canalexclusivo=1\r\n";
    std::ofstream(dorn, std::ios::binary) << texto;

    std::string rede;
    for (int i = 1; i <= 300; ++i)
      rede += std::to_string(1000 + i) + "=Rede " + std::to_string(i) + "\r\n";
    const std::string plano_texto = "[GERAL]\r\nMaximoRedes=300\r\n[REDES]\r\n" + rede;
    plano = raiz + "/plano.ini";
    std::ofstream(plano, std::ios::binary) << plano_texto;
    std::string embaralhado = plano_texto;
    BK_IniCifradaCodifica(reinterpret_cast<std::uint8_t*>(embaralhado.data()), embaralhado.size(),
                          BK_INICIFRADA_CHAVE);
    segmento = raiz + "/comuniccnf.bin";
    std::ofstream(segmento, std::ios::binary) << embaralhado;
  }
  ~Instalacao() {
    std::error_code ignorado;
    fs::remove_all(raiz, ignorado);
  }
};

const Instalacao& Inst() {
  static const Instalacao inst;
  return inst;
}

void BM_KovraIniLeVarPorChamada(benchmark::State& state) {
  const Instalacao& inst = Inst();
  for (auto _ : state) {
    ferlun::TKovraIni ini(inst.raiz, "LOJA0001", "Dorn");
    benchmark::DoNotOptimize(ini.LeVar("Geral", "CodigoEstabelecimento", ""));
  }
}
BENCHMARK(BM_KovraIniLeVarPorChamada);

void BM_InifileGetString(benchmark::State& state) {
  const Instalacao& inst = Inst();
  char valor[1024];
  for (auto _ : state) {
    benchmark::DoNotOptimize(QX_InifileGetString("Geral", "CodigoEstabelecimento", "", valor,
                                                 sizeof valor, inst.dorn.c_str()));
  }
}
BENCHMARK(BM_InifileGetString);

void BM_IniSegLerString(benchmark::State& state) {
  const Instalacao& inst = Inst();
  ferlun::TIniSeg seg(inst.segmento, BK_INICIFRADA_CHAVE);
  for (auto _ : state) benchmark::DoNotOptimize(seg.LerString("REDES", "1150", ""));
}
BENCHMARK(BM_IniSegLerString);

void BM_InifileGetStringPlano(benchmark::State& state) {
  const Instalacao& inst = Inst();
  char valor[256];
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        QX_InifileGetString("REDES", "1150", "", valor, sizeof valor, inst.plano.c_str()));
  }
}
BENCHMARK(BM_InifileGetStringPlano);

KOVRA_RATIO("BM_KovraIniLeVarPorChamada", "BM_InifileGetString", 3.0);
KOVRA_RATIO("BM_IniSegLerString", "BM_InifileGetStringPlano", 1.3);

}  // namespace
