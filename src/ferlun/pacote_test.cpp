// The package loaded by path the way a host loads it, driven through looked-up symbols.
#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QPointer>
#include <QWidget>

#include <gtest/gtest.h>

#include "ferlun/database/apikovrabase.h"
#include "ferlun/database/mk_sql_value.h"
#include "ferlun/database/mk_sqlite.h"
#include "ferlun/database/mksqlite3api.h"
#include "ferlun/database/sqlite_teste_fixture.h"
#include "ferlun/ferlun.h"
#include "ferlun/helpers/dialogo.h"
#include "ferlun/host/registros_host.h"
#include "qxpr/shared_lib.h"
#include "qxpr/temp_dir_fixture.h"

namespace {

// The boxes the package shows in this test program (see FerlunTesteServicoDialogo).
ferlun::ServicoDialogoRoteiro& Caixas() {
  static ferlun::ServicoDialogoRoteiro caixas;
  return caixas;
}

}  // namespace

// Looked up by the package when it loads: its boxes come here instead of the screen.
extern "C" __attribute__((visibility("default"))) ferlun::ServicoDialogo*
FerlunTesteServicoDialogo() {
  return &Caixas();
}

namespace {

class PacoteTest : public qxpr::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_EQ(pacote_.Load(FERLUN_SO, QX_DLL_SEARCH_OWN_DIR), QX_OK);
    ASSERT_EQ(pacote_.Function("LeMensagens", &le_), QX_OK);
    ASSERT_EQ(pacote_.Function("CarregaMsg", &carrega_), QX_OK);
  }

  // Message `numero` read through the package into a buffer of `tamanho` bytes.
  std::string Le(int32_t numero, uint32_t tamanho = FERLUN_TAM_TEXTO_MSG) {
    std::string buf(tamanho, '#');
    const int32_t n = le_(buf.data(), tamanho, numero);
    EXPECT_GE(n, 0);
    return std::string(buf.c_str());
  }

  qxpr::SharedLibrary pacote_;
  int32_t (*le_)(char*, uint32_t, int32_t) = nullptr;
  int32_t (*carrega_)() = nullptr;
};

TEST_F(PacoteTest, ExportsOnlyTheEntryPoints) {
  for (const char* name : {"CarregaPacote", "DescarregaPacote", "ObtemInformacoes",
                           "CallBackInformacoes", "DadosEmpresa", "CriaTela"}) {
    void* address = nullptr;
    EXPECT_EQ(QX_DllSymbol(pacote_.get(), name, &address), QX_OK) << name;
  }
  // The runtime linked into the package stays inside it.
  void* address = nullptr;
  EXPECT_EQ(QX_DllSymbol(pacote_.get(), "QX_InifileGetString", &address), QX_ENOENT);
}

TEST_F(PacoteTest, LeMensagensServesTheCatalogueWithinTheBuffer) {
  EXPECT_EQ(Le(8), "ATENÇÃO");
  EXPECT_EQ(Le(220, 3), "N");  // "ã" is never split
  EXPECT_EQ(Le(0), "");
  EXPECT_EQ(Le(755), "");
  EXPECT_EQ(le_(nullptr, 10, 8), 0);
}

TEST_F(PacoteTest, CarregaMsgAppliesTheInstallationsTranslation) {
  std::filesystem::create_directories(At("config"));
  Put(At("config/tabtraducao.ini"), "[CfKovra]\nNomeArqTraducao=\\kovra\\config\\en.ini\n");
  Put(At("config/en.ini"), "[TabTraducao]\nMsgSim=Yes\n");
  ASSERT_EQ(setenv("KOVRA_DIR", dir_.c_str(), 1), 0);
  const int32_t tomadas = carrega_();
  unsetenv("KOVRA_DIR");
  EXPECT_EQ(tomadas, 1);
  EXPECT_EQ(Le(219), "Yes");
}

// The package opened and closed with dlopen/dlclose directly, as a host that loads it, unloads
// it and loads it again does. Nothing else in the test holds the library open.
class PacoteRecarregadoTest : public qxpr::testing::TempDirTest {
 protected:
  void TearDown() override {
    if (handle_ != nullptr) dlclose(handle_);
    unsetenv("KOVRA_DIR");
    TempDirTest::TearDown();
  }

  void Abre() {
    handle_ = dlopen(FERLUN_SO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
  }
  void Fecha() {
    ASSERT_EQ(dlclose(handle_), 0);
    handle_ = nullptr;
  }
  template <typename F>
  F Funcao(const char* nome) {
    void* p = dlsym(handle_, nome);
    EXPECT_NE(p, nullptr) << nome;
    F f = nullptr;
    std::memcpy(&f, &p, sizeof(f));
    return f;
  }
  std::string Le(int32_t numero) {
    std::string buf(FERLUN_TAM_TEXTO_MSG, '\0');
    Funcao<int32_t (*)(char*, uint32_t, int32_t)>("LeMensagens")(buf.data(), FERLUN_TAM_TEXTO_MSG,
                                                                   numero);
    return std::string(buf.c_str());
  }

  // Whether the package's file is mapped into this process.
  static bool Mapeado() {
    const std::string so = std::filesystem::canonical(FERLUN_SO).string();
    std::ifstream maps("/proc/self/maps");
    std::string linha;
    while (std::getline(maps, linha)) {
      if (linha.size() >= so.size() && linha.compare(linha.size() - so.size(), so.size(), so) == 0)
        return true;
    }
    return false;
  }

  // A root under the temporary folder whose translation gives message 219 "Yes".
  void RaizTraduzida() {
    std::filesystem::create_directories(At("config"));
    Put(At("config/tabtraducao.ini"), "[CfKovra]\nNomeArqTraducao=en.ini\n");
    Put(At("config/en.ini"), "[TabTraducao]\nMsgSim=Yes\n");
    ASSERT_EQ(setenv("KOVRA_DIR", dir_.c_str(), 1), 0);
  }

  void* handle_ = nullptr;
};

TEST_F(PacoteRecarregadoTest, UnloadedPackageLeavesTheProcessAndComesBackAsNew) {
  RaizTraduzida();
  ASSERT_FALSE(Mapeado());
  Abre();
  ASSERT_TRUE(Mapeado());
  ASSERT_EQ(Funcao<FERLUN_CARREGA_PACOTE>("CarregaPacote")(), 0);
  ASSERT_EQ(Funcao<int32_t (*)()>("CarregaMsg")(), 1);
  ASSERT_EQ(Le(219), "Yes");
  ASSERT_EQ(Funcao<FERLUN_DESCARREGA_PACOTE>("DescarregaPacote")(), 0);
  // The unload alone puts the original texts back.
  EXPECT_EQ(Le(219), "Sim");
  ASSERT_EQ(Funcao<int32_t (*)()>("CarregaMsg")(), 1);
  Fecha();
  EXPECT_FALSE(Mapeado());  // nothing pins the library in memory

  Abre();
  EXPECT_EQ(Le(219), "Sim");
  EXPECT_EQ(Funcao<FERLUN_CARREGA_PACOTE>("CarregaPacote")(), 0);
  EXPECT_EQ(Funcao<FERLUN_DESCARREGA_PACOTE>("DescarregaPacote")(), 0);
}

// A screen shown and not yet done with its after-show work when the host unloads: nothing the
// package queued in the host's event loop outlives the unmapped code.
TEST_F(PacoteRecarregadoTest, ScreenLeftShowingGoesWithTheUnload) {
  RaizTraduzida();
  Abre();
  ASSERT_EQ(Funcao<FERLUN_CARREGA_PACOTE>("CarregaPacote")(), 0);
  QPointer<QWidget> tela(static_cast<QWidget*>(
      Funcao<FERLUN_CRIA_TELA>("CriaTela")("TFormEstabelecimento_220229", nullptr)));
  ASSERT_FALSE(tela.isNull());
  tela->show();  // queues its after-show work
  ASSERT_EQ(Funcao<FERLUN_DESCARREGA_PACOTE>("DescarregaPacote")(), 0);
  EXPECT_TRUE(tela.isNull());
  Fecha();
  EXPECT_FALSE(Mapeado());
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();  // would run the package's queued work, now unmapped
}

TEST_F(PacoteRecarregadoTest, ClosedWithoutUnloadTheNextLoadStartsClean) {
  RaizTraduzida();
  Caixas() = ferlun::ServicoDialogoRoteiro();
  Abre();
  ASSERT_EQ(Funcao<FERLUN_CARREGA_PACOTE>("CarregaPacote")(), 0);
  ASSERT_EQ(Funcao<int32_t (*)()>("CarregaMsg")(), 1);
  Fecha();  // the host forgot DescarregaPacote
  EXPECT_FALSE(Mapeado());

  Abre();
  EXPECT_EQ(Le(219), "Sim");
  EXPECT_EQ(Funcao<FERLUN_CARREGA_PACOTE>("CarregaPacote")(), 0);
  EXPECT_TRUE(Caixas().mostrados.empty());  // no "ERRO E4": the class was not left registered
  EXPECT_EQ(Funcao<FERLUN_DESCARREGA_PACOTE>("DescarregaPacote")(), 0);
}

}  // namespace

namespace {

// What the host's callback received, in order.
struct Chamada {
  int32_t indice;
  int32_t codigo;
  std::string texto;
};
std::vector<Chamada>& Chamadas() {
  static std::vector<Chamada> chamadas;
  return chamadas;
}
// The host's callback: records the call and answers the access-mode buffer with "2".
void FuncaoHost(int32_t indice, int32_t codigo, char* texto) {
  Chamadas().push_back({indice, codigo, texto});
  if (codigo == 501) std::strcpy(texto, "2");
}

// The package loaded and its load entry point run, in an installation root that holds the keyed
// SQLite library and a CNPJ (found through KOVRA_DIR: no cfkovra.ini is beside this program).
class PacoteHostTest : public PacoteTest {
 protected:
  void SetUp() override {
    PacoteTest::SetUp();
    ASSERT_TRUE(ferlun::teste::PreparaRaizComSqlite(dir_, KOVSQLITE3));
    Put(At("config/kovracfg.ini"), "[Config]\nCnpjKovra=11222333000181\n");
    ASSERT_EQ(setenv("KOVRA_DIR", dir_.c_str(), 1), 0);
    Caixas() = ferlun::ServicoDialogoRoteiro();
    Chamadas().clear();
    Symbol("CarregaPacote", &carrega_pacote_);
    Symbol("DescarregaPacote", &descarrega_pacote_);
    Symbol("ObtemInformacoes", &obtem_);
    Symbol("CallBackInformacoes", &callback_);
    Symbol("CriaTela", &cria_tela_);
    ASSERT_EQ(carrega_pacote_(), 0);
  }
  void TearDown() override {
    EXPECT_EQ(descarrega_pacote_(), 0);
    unsetenv("KOVRA_DIR");
    PacoteTest::TearDown();
  }

  template <typename F>
  void Symbol(const char* nome, F* f) {
    ASSERT_EQ(pacote_.Function(nome, f), QX_OK) << nome;
  }

  // The first column of `sql`'s rows, as text, in the root's configuration database.
  std::vector<std::string> Linhas(const std::string& sql) {
    auto api = std::make_shared<ferlun::TMksqlite3Api>(dir_);
    ferlun::Apikovrabase base(api, [](int) { return std::string(); });
    base.SetPathRaiz(dir_);
    std::vector<std::string> linhas;
    if (!base.InitDatabase()) return {"<not opened>"};
    const ferlun::IMkSqlStmtPtr q = base.db().exec(sql);
    for (; !q->get_eof(); q->next()) {
      const ferlun::TMkSqlValue v = q->get_value(0);
      const auto* texto = std::get_if<std::string>(&v);
      linhas.push_back(texto != nullptr ? *texto : "<not text>");
    }
    return linhas;
  }

  // How many of this process's open files lie under the root.
  int ArquivosAbertos() const {
    int n = 0;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      const std::string alvo = std::filesystem::read_symlink(fd.path(), ec).string();
      if (!ec && alvo.rfind(dir_ + "/", 0) == 0) ++n;
    }
    return n;
  }

  // A service record holding `nivel` and the test's callback.
  static std::vector<uint8_t> TabCallBack(int16_t nivel) {
    std::vector<uint8_t> r(FERLUN_TAM_TAB_CALLBACK, 0xAB);
    ferlun::GravaI16(r, ferlun::tab_callback::kNivelUsuario, nivel);
    ferlun::GravaPonteiro(r, ferlun::tab_callback::kFuncaoCallBack,
                          reinterpret_cast<const void*>(&FuncaoHost));
    return r;
  }

  FERLUN_CARREGA_PACOTE carrega_pacote_ = nullptr;
  FERLUN_DESCARREGA_PACOTE descarrega_pacote_ = nullptr;
  FERLUN_OBTEM_INFORMACOES obtem_ = nullptr;
  FERLUN_CALLBACK_INFORMACOES callback_ = nullptr;
  FERLUN_CRIA_TELA cria_tela_ = nullptr;
};

TEST_F(PacoteHostTest, ObtemInformacoesFillsEveryFieldAndListsTheNetwork) {
  std::vector<uint8_t> r(FERLUN_TAM_INFO_MODULO, 0xEE);
  obtem_(r.data());
  namespace im = ferlun::info_modulo;
  struct Texto {
    ferlun::CampoRegistro campo;
    const char* valor;
  };
  for (const Texto& t : std::vector<Texto>{
           {im::kVersao, "1.2.0.2"},
           {im::kNomeCurto, "Dorn"},
           {im::kDescricao, "Configurador da rede Dorn.\n\n\n\n\n\n(Kovra)"},
           {im::kTexto327, ""},
           {im::kCaptionTela, "Estabelecimento"},
           {im::kClasseTela, "TFormEstabelecimento_220229"},
           {im::kTituloJanela, "Configurador Dorn."}}) {
    EXPECT_EQ(ferlun::LeTexto(r, t.campo), t.valor) << t.campo.offset;
  }
  struct Numero {
    std::size_t offset;
    uint16_t valor;
  };
  for (const Numero& n : std::vector<Numero>{{319, 220}, {321, 229}, {323, 0}, {325, 100},
                                            {392, 1}, {427, 1}, {429, 0}, {10383, 3},
                                            {10430, 2}}) {
    EXPECT_EQ(ferlun::LeU16(r, {n.offset, 2}), n.valor) << n.offset;
  }
  // Zeroed first: nothing of what was there before remains outside the texts.
  std::size_t nao_zero = 0;
  for (uint8_t b : r) nao_zero += b == 0xEE ? 1 : 0;
  EXPECT_EQ(nao_zero, 0u);

  EXPECT_EQ(ArquivosAbertos(), 0);  // the configuration database was closed again
  EXPECT_EQ(Linhas("SELECT cod_if || ' ' || nome FROM Rede"),
            std::vector<std::string>{"229 Dorn"});
  obtem_(nullptr);  // nothing to fill
}

TEST_F(PacoteHostTest, CallbacksSilentUntilTheServiceRecordArrives) {
  // The screen hands the host its access-mode buffer at creation.
  std::unique_ptr<QWidget> antes(
      static_cast<QWidget*>(cria_tela_("TFormEstabelecimento_220229", nullptr)));
  ASSERT_NE(antes, nullptr);
  EXPECT_TRUE(Chamadas().empty());
  EXPECT_EQ(antes->property("ModoAcesso").toString(), "0");

  const std::vector<uint8_t> tab = TabCallBack(2);
  EXPECT_EQ(callback_(tab.data()), tab.data());
  // Held as the host would not: past the unload, which destroys the screens the package made.
  QPointer<QWidget> depois(static_cast<QWidget*>(cria_tela_("TFormEstabelecimento_220229", nullptr)));
  ASSERT_NE(depois, nullptr);
  ASSERT_EQ(Chamadas().size(), 1u);
  EXPECT_EQ(Chamadas()[0].indice, 0);
  EXPECT_EQ(Chamadas()[0].codigo, 501);
  EXPECT_EQ(Chamadas()[0].texto, "0");
  EXPECT_EQ(depois->property("ModoAcesso").toString(), "2");  // the host's answer

  // Unloading destroys the screen and disables the callbacks again.
  antes.reset();
  EXPECT_EQ(descarrega_pacote_(), 0);
  EXPECT_TRUE(depois.isNull());
  EXPECT_EQ(carrega_pacote_(), 0);
  delete static_cast<QWidget*>(cria_tela_("TFormEstabelecimento_220229", nullptr));
  EXPECT_EQ(Chamadas().size(), 1u);
  EXPECT_EQ(callback_(nullptr), nullptr);
}

TEST_F(PacoteHostTest, LoadingTwiceShowsErroE4AndUnloadReleasesTheClass) {
  EXPECT_TRUE(Caixas().mostrados.empty());
  EXPECT_EQ(carrega_pacote_(), 0);
  ASSERT_EQ(Caixas().mostrados.size(), 1u);
  EXPECT_EQ(Caixas().mostrados[0].texto, "ERRO E4");
  EXPECT_EQ(Caixas().mostrados[0].titulo, "Dorn");

  EXPECT_EQ(descarrega_pacote_(), 0);
  EXPECT_EQ(cria_tela_("TFormEstabelecimento_220229", nullptr), nullptr);
  EXPECT_EQ(ArquivosAbertos(), 0);
  // Loaded again after the unload: the class is registered afresh, without a box.
  EXPECT_EQ(carrega_pacote_(), 0);
  EXPECT_EQ(Caixas().mostrados.size(), 1u);
}

TEST_F(PacoteHostTest, DadosEmpresaRunsOnTheHostsRecord) {
  FERLUN_DADOS_EMPRESA dados = nullptr;
  Symbol("DadosEmpresa", &dados);
  std::vector<char> texto(64, '#');
  std::vector<uint8_t> r(FERLUN_TAM_DADOS_CFG, 0);
  ferlun::GravaU16(r, ferlun::dados_cfg::kOperacao, 3);
  ferlun::GravaI32(r, ferlun::dados_cfg::kTamBuffer, static_cast<int32_t>(texto.size()));
  ferlun::GravaPonteiro(r, ferlun::dados_cfg::kBuffer, texto.data());
  EXPECT_EQ(dados(r.data()), 1);
  EXPECT_EQ(ferlun::LeI16(r, ferlun::dados_cfg::kResultado), 1);
  EXPECT_EQ(std::string(texto.data()), "00000000;");
  EXPECT_EQ(ArquivosAbertos(), 0);
  EXPECT_EQ(dados(nullptr), FERLUN_ERRO);
}

// The host translates on one thread while the screen works on another. Showing the screen
// opens the configuration database, whose binding reads message 43 (the keyed library is gone,
// so every open fails with it) while each CarregaMsg replaces that text: the read must hold the
// package's lock. A stress loop: a read without the lock meets a replacement only by chance,
// and the sanitizer build then reports the use of freed memory; nothing here can force it.
TEST_F(PacoteHostTest, ScreenAndEntryPointsShareTheCatalogueAcrossThreads) {
  std::filesystem::remove(At("aplic.win/libsqlite3.so"));
  const std::string traduzido(3000, 'x');
  Put(At("config/tabtraducao.ini"), "[CfKovra]\nNomeArqTraducao=en.ini\n");
  Put(At("config/en.ini"), "[TabTraducao]\nMsgSqliteNaoEncontrada=" + traduzido + "\n");
  std::atomic<bool> fim{false};
  std::atomic<int> aplicadas{0};
  std::thread tradutor([&] {
    while (!fim.load()) aplicadas += carrega_();
  });
  for (int i = 0; i < 40 || aplicadas.load() < 2; ++i) {
    std::unique_ptr<QWidget> tela(
        static_cast<QWidget*>(cria_tela_("TFormEstabelecimento_220229", nullptr)));
    ASSERT_NE(tela, nullptr);
    tela->show();  // opens the database: message 43
    QCoreApplication::processEvents();
  }
  fim = true;
  tradutor.join();
  EXPECT_EQ(Le(43), traduzido);
}

TEST_F(PacoteHostTest, CriaTelaByClassName) {
  QWidget pai;
  auto* tela = static_cast<QWidget*>(cria_tela_("TFormEstabelecimento_220229", &pai));
  ASSERT_NE(tela, nullptr);
  EXPECT_EQ(tela->parent(), &pai);
  EXPECT_EQ(tela->objectName(), "TFormEstabelecimento_220229");
  EXPECT_EQ(tela->windowTitle(), "Configurador Dorn.");
  for (const char* desconhecida : {"TFormEstabelecimento", "tformestabelecimento_220229", ""}) {
    EXPECT_EQ(cria_tela_(desconhecida, &pai), nullptr) << desconhecida;
  }
  EXPECT_EQ(cria_tela_(nullptr, &pai), nullptr);
}

}  // namespace
