// The bulk establishment data operation against the calls it stands on, in an installation of
// 1 000 companies each with an establishment code and a virtual terminal in its Dorn file:
//   - listing (operation 0) against the bare company listing plus the reads of the same two
//     keys of every company;
//   - importing 1 000 lines with distinct codes (operation 1) against the bare writes of the
//     same two keys plus the SetHash calls the import makes, on an open configuration database.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "ferlun/database/apibanco.h"
#include "ferlun/database/apikovrabase.h"
#include "ferlun/helpers/dialogo.h"
#include "ferlun/helpers/lib_empresas.h"
#include "ferlun/host/dados_empresa.h"
#include "ferlun/host/registros_host.h"
#include "ferlun/ini/kovra_ini.h"

namespace {

namespace fs = std::filesystem;

constexpr int kEmpresas = 1000;

// Answers every box with its first button, keeping nothing.
class SemCaixas final : public ferlun::ServicoDialogo {
 public:
  ferlun::RespostaDialogo Mostra(const ferlun::PedidoDialogo&) override { return {1, false}; }
};

std::string Empresa(int i) { return "LOJA" + std::to_string(1000 + i); }
std::string CodigoEstab(int i) { return std::to_string(500000 + i); }

// The installation, made once per run.
struct Base {
  std::string raiz;
  std::shared_ptr<ferlun::TMksqlite3Api> api;
  std::unique_ptr<ferlun::Apikovrabase> kovrabase;
  std::unique_ptr<ferlun::Apibanco> banco;
  SemCaixas dialogo;
  std::vector<std::uint8_t> importacao;  // the import's lines

  Base() {
    std::string tmpl = (fs::temp_directory_path() / "kovra_dados_bench_XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    raiz = tmpl;
    fs::create_directories(raiz + "/aplic.win");
    fs::create_directories(raiz + "/config");
    fs::create_symlink(KOVSQLITE3, raiz + "/aplic.win/libsqlite3.so");
    std::ofstream(raiz + "/config/kovracfg.ini")
        << "[Config]\nCnpjKovra=11222333000181\nTipoConfKovra=multiempresa\n";
    for (int i = 0; i < kEmpresas; ++i) {
      std::ofstream(raiz + "/config/" + Empresa(i) + ".cnf", std::ios::binary)
          << std::string("\x10\x01", 2);
      ferlun::TKovraIni ini(raiz, Empresa(i), "dorn");
      if (!ini.GravaVar("Geral", "CodigoEstabelecimento", CodigoEstab(i)) ||
          !ini.GravaVar("Geral", "terminalvirtual", std::string("TV000001"))) {
        std::abort();
      }
      const std::string linha = Empresa(i) + ";" + CodigoEstab(i) + ";TV000001";
      importacao.insert(importacao.end(), linha.begin(), linha.end());
      importacao.push_back(0);
    }
    importacao.push_back(0);
    api = std::make_shared<ferlun::TMksqlite3Api>(raiz);
    kovrabase = std::make_unique<ferlun::Apikovrabase>(api, [](int) { return std::string(); });
    banco = std::make_unique<ferlun::Apibanco>(api);
  }
  ~Base() {
    banco.reset();
    kovrabase.reset();
    std::error_code ignorado;
    fs::remove_all(raiz, ignorado);
  }

  // Runs operation `op` over `buffer`; aborts on a result other than `esperado`.
  void Roda(std::uint16_t op, std::vector<std::uint8_t>& buffer, int esperado) {
    std::vector<std::uint8_t> r(ferlun::dados_cfg::kTamanho, 0);
    ferlun::GravaU16(r, ferlun::dados_cfg::kOperacao, op);
    ferlun::GravaI32(r, ferlun::dados_cfg::kTamBuffer, static_cast<std::int32_t>(buffer.size()));
    ferlun::GravaPonteiro(r, ferlun::dados_cfg::kBuffer, buffer.data());
    ferlun::ContextoDadosEmpresa ctx{raiz, *kovrabase, *banco, dialogo, {}};
    ferlun::DadosEmpresa(r, ctx);
    if (ferlun::LeI16(r, ferlun::dados_cfg::kResultado) != esperado) std::abort();
  }
};

Base& B() {
  static Base base;
  return base;
}

void BM_DadosEmpresaListar(benchmark::State& state) {
  Base& b = B();
  std::vector<std::uint8_t> buffer(64 * 1024);
  for (auto _ : state) b.Roda(ferlun::kDadosListar, buffer, kEmpresas);
}
BENCHMARK(BM_DadosEmpresaListar)->Unit(benchmark::kMillisecond);

void BM_ListaEmpresasELeituras(benchmark::State& state) {
  Base& b = B();
  for (auto _ : state) {
    std::vector<std::string> lista;
    ferlun::LerEmpresas(b.raiz, lista);
    for (const std::string& empresa : lista) {
      ferlun::TKovraIni ini(b.raiz, empresa, "dorn");
      benchmark::DoNotOptimize(ini.LeVar("Geral", "CodigoEstabelecimento", ""));
      benchmark::DoNotOptimize(ini.LeVar("Geral", "terminalvirtual", ""));
    }
  }
}
BENCHMARK(BM_ListaEmpresasELeituras)->Unit(benchmark::kMillisecond);

void BM_DadosEmpresaImportar(benchmark::State& state) {
  Base& b = B();
  std::vector<std::uint8_t> buffer = b.importacao;
  for (auto _ : state) b.Roda(ferlun::kDadosImportar, buffer, kEmpresas);
}
BENCHMARK(BM_DadosEmpresaImportar)->Unit(benchmark::kMillisecond);

void BM_GravacoesEHashes(benchmark::State& state) {
  Base& b = B();
  b.kovrabase->SetPathRaiz(b.raiz);
  if (!b.kovrabase->InitDatabase()) std::abort();
  for (auto _ : state) {
    for (int i = 0; i < kEmpresas; ++i) {
      const std::string empresa = Empresa(i);
      const std::string codigo = CodigoEstab(i);
      ferlun::TKovraIni ini(b.raiz, empresa, "dorn");
      ini.GravaVar("Geral", "CodigoEstabelecimento", codigo);
      ini.GravaVar("Geral", "terminalvirtual", std::string("TV000001"));
      b.kovrabase->SetHash(empresa, 229, ferlun::TTipoCfg::tpCfgEstab,
                           b.kovrabase->CalculaHashDados(empresa, 229, codigo));
    }
  }
  b.kovrabase->CloseDatabase();
}
BENCHMARK(BM_GravacoesEHashes)->Unit(benchmark::kMillisecond);

KOVRA_RATIO("BM_DadosEmpresaListar", "BM_ListaEmpresasELeituras", 1.5);
KOVRA_RATIO("BM_DadosEmpresaImportar", "BM_GravacoesEHashes", 1.3);

}  // namespace
