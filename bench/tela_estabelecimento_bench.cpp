// The Dorn establishment screen over an installation with 2 000 companies: "Salvar" in company
// mode (its duplicate check reads every company's Dorn file) against the bare reads of the
// 2 000 establishment codes through the package's INI accessor; and creating and showing the
// screen offscreen (reported, no target).
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <benchmark/benchmark.h>

#include "bench_ratio.h"
#include "ferlun/database/apibanco.h"
#include "ferlun/database/apikovrabase.h"
#include "ferlun/database/mksqlite3api.h"
#include "ferlun/forms/form_estabelecimento_220229.h"
#include "ferlun/helpers/dialogo.h"
#include "ferlun/helpers/lib_empresas.h"
#include "ferlun/ini/kovra_ini.h"
#include "ferlun/messages/catalogo_msg.h"

namespace {

constexpr int kEmpresas = 2000;

// An offscreen application and an installation root with kEmpresas companies, each with a
// Dorn file holding its own establishment code. Made once, removed at exit.
class Instalacao {
 public:
  Instalacao() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::string eventos = (std::filesystem::temp_directory_path() / "kovra_bench_eventos.log").string();
    setenv("KOVRA_EVENTLOG", eventos.c_str(), 1);
    app_ = std::make_unique<QApplication>(argc_, argv_);
    std::string modelo = (std::filesystem::temp_directory_path() / "kovra_bench_XXXXXX").string();
    if (::mkdtemp(modelo.data()) == nullptr) std::abort();
    raiz_ = modelo;
    std::filesystem::create_directories(raiz_ + "/config");
    std::filesystem::create_directories(raiz_ + "/aplic.win");
    std::filesystem::create_symlink(KOVSQLITE3, raiz_ + "/aplic.win/libsqlite3.so");
    std::ofstream(raiz_ + "/config/kovracfg.ini")
        << "[Config]\nCnpjKovra=11222333000181\nTipoConfKovra=multiempresa\n";
    const std::string marca("\x10\x01", 2);
    for (int i = 0; i < kEmpresas; ++i) {
      char nome[16];
      std::snprintf(nome, sizeof nome, "%08d", i);
      empresas_.push_back(nome);
      std::ofstream(raiz_ + "/config/" + nome + ".cnf", std::ios::binary) << marca;
      ferlun::TKovraIni(raiz_, nome, "dorn")
          .GravaVar("geral", "codigoestabelecimento", "EST" + std::string(nome));
    }
  }
  ~Instalacao() {
    std::error_code ignorado;
    std::filesystem::remove_all(raiz_, ignorado);
    // This object dies during static destruction, after Qt's own statics: destroying the
    // application then crashes, so it is left to the end of the process.
    [[maybe_unused]] QApplication* deixada = app_.release();
  }
  const std::string& raiz() const { return raiz_; }
  const std::vector<std::string>& empresas() const { return empresas_; }

 private:
  int argc_ = 1;
  char nome_[8] = "bench";
  char* argv_[2] = {nome_, nullptr};
  std::unique_ptr<QApplication> app_;
  std::string raiz_;
  std::vector<std::string> empresas_;
};

Instalacao& Inst() {
  static Instalacao inst;
  return inst;
}

// The package's pieces a screen works with, over the installation.
struct Pacote {
  Pacote()
      : api(std::make_shared<ferlun::TMksqlite3Api>(Inst().raiz())),
        base(api, [this](int n) { return std::string(cat.Texto(n)); }),
        banco(api) {
    ctx.raiz = Inst().raiz();
    ctx.titulo_aplicacao = "CfKovra";
    ctx.executavel = "/bin/cfkovra";
    ctx.kovrabase = &base;
    ctx.banco = &banco;
    ctx.dialogo = &dialogo;
    ctx.texto_mensagem = [this](int n) { return std::string(cat.Texto(n)); };
    ctx.nivel_usuario = [] { return 0; };
  }
  ferlun::CatalogoMsg cat;
  std::shared_ptr<ferlun::TMksqlite3Api> api;
  ferlun::Apikovrabase base;
  ferlun::Apibanco banco;
  ferlun::ServicoDialogoRoteiro dialogo;
  ferlun::ContextoTela ctx;
};

void BM_SalvarEmpresa(benchmark::State& state) {
  Pacote p;
  ferlun::TFormEstabelecimento_220229 tela(p.ctx, nullptr);
  tela.show();
  QApplication::processEvents();
  auto* codigo = tela.findChild<QLineEdit*>("EditCodigoEstab");
  auto* terminal = tela.findChild<QLineEdit*>("EditTerminalVirtual");
  auto* salvar = tela.findChild<QPushButton*>("BitBtnSalvar");
  terminal->setText("TV01");
  p.dialogo.mostrados.clear();  // the first company has no hash row yet: the load warns
  int n = 0;
  for (auto _ : state) {
    codigo->setText((n++ % 2) == 0 ? "NOVO1" : "NOVO2");
    salvar->clicked(false);
  }
  if (!p.dialogo.mostrados.empty()) state.SkipWithError(p.dialogo.mostrados.back().texto.c_str());
  QApplication::processEvents();
}
BENCHMARK(BM_SalvarEmpresa)->Unit(benchmark::kMillisecond);

void BM_LeCodigosDasEmpresas(benchmark::State& state) {
  const std::string& raiz = Inst().raiz();
  const std::vector<std::string>& empresas = Inst().empresas();
  for (auto _ : state) {
    int lidos = 0;
    for (const std::string& e : empresas) {
      lidos += !ferlun::TKovraIni(raiz, e, "dorn")
                    .LeVar("Geral", "CodigoEstabelecimento", "")
                    .empty();
    }
    if (lidos != kEmpresas) state.SkipWithError("código ausente");
  }
}
BENCHMARK(BM_LeCodigosDasEmpresas)->Unit(benchmark::kMillisecond);

void BM_CriaEMostraTela(benchmark::State& state) {
  Pacote p;
  for (auto _ : state) {
    ferlun::TFormEstabelecimento_220229 tela(p.ctx, nullptr);
    tela.show();
    QApplication::processEvents();
    benchmark::DoNotOptimize(tela.lstEmp().size());
  }
}
BENCHMARK(BM_CriaEMostraTela)->Unit(benchmark::kMillisecond);

}  // namespace

KOVRA_RATIO("BM_SalvarEmpresa", "BM_LeCodigosDasEmpresas", 1.5);
