/*
 * Drives the Dorn establishment screen through a temporary installation built per test: company
 * .cnf files, Dorn ini files, hash rows in the configuration database and, when needed, a product
 * database with groups. The TelaEstabTest fixture builds the databases in SetUp. Abre makes the
 * screen with a context whose dialog service answers boxes from a script and whose host callback
 * records each call as "code:text" and answers from respostas_. Each test then works the widgets
 * with QTest. It checks the boxes shown, the text colour, the files and hash rows written, what
 * the hub's reader returns and the event log.
 */
#include "ferlun/forms/form_estabelecimento_220229.h"

#include <algorithm>
#include <climits>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "basico/kovra_path.h"
#include "ferlun/database/apibanco.h"
#include "ferlun/database/apikovrabase.h"
#include "ferlun/database/sqlite_teste_fixture.h"
#include "ferlun/helpers/dialogo.h"
#include "ferlun/host/arquivo_eventos_fixture.h"
#include "ferlun/ini/kovra_ini.h"
#include "ferlun/messages/catalogo_msg.h"
#include "qxpr/current_dir.h"
#include "siteconf/group_statements.h"
#include "siteconf/establishment_registry.h"
#include "siteconf/prods_fixture.h"

namespace ferlun {
namespace {

// A temporary installation with companies, both databases and a screen made over it; boxes
// answered by a script, callbacks recorded as "code:text".
class TelaEstabTest : public testing::ArquivoEventosTest {
 protected:
  // One SQLite API object is shared by the hash database and the product database. The hash
  // database's message texts come from the same catalogue the screen uses.
  void SetUp() override {
    ArquivoEventosTest::SetUp();
    ASSERT_TRUE(teste::PreparaRaizComSqlite(dir_, KOVSQLITE3));
    Configura("TipoConfKovra=multiempresa\n");
    api_ = std::make_shared<TMksqlite3Api>(dir_);
    base_ = std::make_unique<Apikovrabase>(api_, [this](int n) { return std::string(cat_.Texto(n)); });
    banco_ = std::make_unique<Apibanco>(api_);
  }
  void TearDown() override {
    // The screen goes first because its context holds raw pointers to base_ and banco_, which are
    // destroyed right after.
    tela_.reset();
    banco_.reset();
    base_.reset();
    ArquivoEventosTest::TearDown();
  }
  void Configura(const std::string& extra) {
    // Every call writes the CNPJ line, and `extra` adds the mode and options. Passing "" leaves
    // out TipoConfKovra=multiempresa, which gives the single-company screen of
    // EmpresaUnicaSoTemZerosENaoAceitaTeclas.
    Put(At("config/kovracfg.ini"), "[Config]\nCnpjKovra=11222333000181\n" + extra);
  }
  void Empresa(const std::string& codigo, const char* estab = nullptr) {
    // A company exists through its config/<code>.cnf file, whose two bytes are written as they
    // stand. Without `estab`, no Dorn file is written, so Codigo later reads "<nada>".
    Put(At("config/" + codigo + ".cnf"), std::string("\x10\x01", 2));
    if (estab == nullptr) return;
    TKovraIni ini(dir_, codigo, "dorn");
    ASSERT_TRUE(ini.GravaVar("Geral", "CodigoEstabelecimento", std::string(estab)));
  }
  std::string Codigo(const std::string& empresa) {
    // The "<nada>" default tells a missing key apart from a saved empty code.
    return TKovraIni(dir_, empresa, "dorn").LeVar("Geral", "CodigoEstabelecimento", "<nada>");
  }
  std::string Hash(const std::string& empresa) {
    // Re-initialises the database on each call, so it reads whatever the screen wrote since the
    // last check.
    base_->SetPathRaiz(dir_);
    base_->InitDatabase();
    return base_->GetHash(empresa, 229, TTipoCfg::tpCfgEstab);
  }
  void GravaHash(const std::string& empresa, const std::string& codigo) {
    base_->SetPathRaiz(dir_);
    ASSERT_TRUE(base_->InitDatabase());
    // Stores the hash computed from `codigo`. A hash written for "C1" therefore agrees with an ini
    // code "C1" and disagrees with any other code, as in the ABC123/ABC124 case of
    // CaixasDoHashNaCarga.
    base_->SetHash(empresa, 229, TTipoCfg::tpCfgEstab, base_->CalculaHashDados(empresa, 229, codigo));
  }

  // A product database with groups enabled for the network: GRP001 (member LOJA0001) and
  // GRP002, each with the given establishment rows (network, code).
  void Grupos(std::vector<std::pair<int, std::string>> linhas_grp001 = {}) {
    // The ProdsDb object lives only for this call. GRP002 gets no member and no rows, and
    // SetEnabled turns groups on for network 229.
    siteconf::testing::ProdsDb db(At("config/prods/prods.db"));
    const auto grp = db.AddGroup("GRP001", "12345678000199");
    db.AddMember(grp, "LOJA0001");
    db.AddGroup("GRP002", "12345678000270");
    db.SetEnabled(229, 1);
    // Every row goes to GRP001 with the additional code "TG".
    for (const auto& [rede, codigo] : linhas_grp001) db.AddEstablishment(grp, rede, codigo, "TG");
  }
  // Runs `sql` on the product database behind the screen's back.
  void NoBancoDeProdutos(const char* sql) {
    // Opens a connection of its own, separate from the screen's. A failing statement fails the
    // expectation with SQLite's message but does not abort the test.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(At("config/prods/prods.db").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  // What the hub reads as the group's establishment code and additional code, "code/extra", or
  // the result code when it reads nothing.
  std::string CodigoGrupoNoHub(const char* grupo) {
    // The hub reader works relative to the current directory. The helper changes into the root,
    // calls the reader, then restores the caller's directory before looking at the result, so a
    // failed read still leaves the directory as it was.
    char cwd[PATH_MAX] = {};
    EXPECT_EQ(QX_DirGetCurrent(cwd, sizeof cwd), QX_OK);
    EXPECT_EQ(BK_KovraPathChdir(dir_.c_str()), QX_OK);
    char codigo[32] = {}, adicional[16] = {};
    const QX_RESULT rc =
        BK_GrupoCodigoEstab(229, grupo, codigo, sizeof codigo, adicional, sizeof adicional);
    EXPECT_EQ(QX_DirSetCurrent(cwd), QX_OK);
    // A failed read becomes text such as "rc " plus QX_ENODATA, which is what
    // ExcluirGrupoAtualSoApagaALinhaDaRede expects after the delete.
    if (rc != QX_OK) return "rc " + std::to_string(rc);
    return std::string(codigo) + "/" + adicional;
  }
  void ClicaGrupo() {
    // processEvents lets the screen's click handler finish before the caller checks the selector.
    QTest::mouseClick(W<QWidget>("RBGrupo"), Qt::LeftButton, {}, QPoint(5, 5));
    QCoreApplication::processEvents();
  }
  void Ativa() {
    // Used by tests whose outcome depends on focus moving or on a popup list: the box-exit warning
    // and closing the list.
    tela_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(tela_.get()));
  }

  // Makes and shows the screen; the after-show message has run when this returns.
  void Abre() {
    // The context wires the screen to this fixture: hash and product databases, scripted dialogs,
    // the message catalogue, recorded host calls and the user level.
    ContextoTela ctx;
    ctx.raiz = dir_;
    ctx.titulo_aplicacao = "CfKovra";
    ctx.executavel = "/bin/cfkovra";
    ctx.kovrabase = base_.get();
    ctx.banco = banco_.get();
    ctx.dialogo = &dialogo_;
    ctx.texto_mensagem = [this](int n) { return std::string(cat_.Texto(n)); };
    ctx.callback = [this](int codigo, std::string_view texto) {
      chamadas_.push_back(std::to_string(codigo) + ":" + std::string(texto));
      auto r = respostas_.find(codigo);
      // Without a scripted answer the callback returns the text it received. "301:00000000" is
      // therefore answered with "00000000" unless respostas_[301] is set.
      return r == respostas_.end() ? std::string(texto) : r->second;
    };
    // The level is read when the screen asks, so tests set nivel_ before Abre.
    ctx.nivel_usuario = [this] { return nivel_; };
    tela_ = std::make_unique<TFormEstabelecimento_220229>(ctx, nullptr);
    // A fixed size keeps the saved screenshots the same size.
    tela_->resize(560, 300);
    tela_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(tela_.get()));
    QCoreApplication::processEvents();
  }
  template <typename T>
  T* W(const char* nome) {
    // Looks widgets up by object name. The EXPECT reports a missing name, but null is still
    // returned, so a dereference that follows crashes the test.
    T* w = tela_->findChild<T*>(nome);
    EXPECT_NE(w, nullptr) << nome;
    return w;
  }
  QComboBox* Combo() { return W<QComboBox>("ComboBoxEmpresa"); }
  QLineEdit* EditCodigo() { return W<QLineEdit>("EditCodigoEstab"); }
  QLineEdit* EditTerminal() { return W<QLineEdit>("EditTerminalVirtual"); }
  void Seleciona(const std::string& codigo) {
    // Sets the editable text directly, as opposed to Digita's keystrokes. processEvents lets the
    // selector's change handling run before returning.
    Combo()->setEditText(QString::fromStdString(codigo));
    QCoreApplication::processEvents();
  }
  void Digita(QLineEdit* campo, const QString& texto) {
    // Clears the field with select-all plus Backspace and then types character by character. Each
    // key therefore passes the field's key filter, and the screen sees the edit as a change.
    campo->setFocus();
    campo->selectAll();
    QTest::keyClick(campo, Qt::Key_Backspace);
    QTest::keyClicks(campo, texto);
  }
  void Clica(const char* botao) {
    QTest::mouseClick(W<QPushButton>(botao), Qt::LeftButton);
    QCoreApplication::processEvents();
  }
  // Texts of every box shown since the list was last cleared, in the order they appeared.
  std::vector<std::string> Caixas() const {
    std::vector<std::string> t;
    for (const PedidoDialogo& p : dialogo_.mostrados) t.push_back(p.texto);
    return t;
  }
  // The code field reports its colour as 0xBBGGRR. 0x0000FF is the red used for a doubtful code
  // and 0x333333 is the normal colour.
  unsigned Cor() { return EditCodigo()->property("CorTexto").toUInt(); }
  std::string Eventos() { return Read(At("eventos.log")); }

  CatalogoMsg cat_;
  std::shared_ptr<TMksqlite3Api> api_;
  std::unique_ptr<Apikovrabase> base_;
  std::unique_ptr<Apibanco> banco_;
  ServicoDialogoRoteiro dialogo_;
  std::vector<std::string> chamadas_;
  std::map<int, std::string> respostas_;
  int nivel_ = 0;
  std::unique_ptr<TFormEstabelecimento_220229> tela_;
};

// The box shown when a non-empty code has no hash row at all. A hash that disagrees gives the
// "ERRO" text of CaixasDoHashNaCarga instead.
constexpr char kAvisoHash[] =
    "ATENÇÃO : o Código de Estabelecimento pode estar inválido!\r\nFavor conferir o valor em "
    "vermelho, confirmar ou corrigir, e salvar.\r\nEnquanto isto não for feito, este "
    "Estabelecimento pode não fazer transações!";

// With "ABC123" and no hash row, opening warns and shows the code in red. The terminal typed as
// "tv01" is kept upper case. Saving clears the pending state, writes the hash, restores the colour
// and is logged with the fields run together. A later open finds code and hash in agreement and
// shows no box.
TEST_F(TelaEstabTest, SemHashAvisaEmVermelhoESalvarGravaOHashEOLeitorDoHubLe) {
  Empresa("LOJA0001", "ABC123");
  Abre();
  EXPECT_EQ(Caixas(), std::vector<std::string>{kAvisoHash});
  EXPECT_EQ(dialogo_.mostrados[0].icone, IconeDialogo::kAviso);
  EXPECT_EQ(Cor(), 0x0000FFu);
  Digita(EditTerminal(), "tv01");
  EXPECT_EQ(EditTerminal()->text(), "TV01");
  EXPECT_TRUE(tela_->DadosAlterados());
  Clica("BitBtnSalvar");
  EXPECT_FALSE(tela_->DadosAlterados());
  EXPECT_EQ(Cor(), 0x333333u);
  EXPECT_FALSE(Hash("LOJA0001").empty());
  char codigo[32] = {};
  ASSERT_EQ(siteconf::LeCodigoEstabelecimentoEm(dir_.c_str(), 229, "LOJA0001", codigo,
                                                sizeof codigo), QX_OK);
  EXPECT_STREQ(codigo, "ABC123");
  EXPECT_NE(Eventos().find("TermVirtual: TV01HabSub-rede: 0"), std::string::npos) << Eventos();
  dialogo_.mostrados.clear();
  Clica("BitBtnCancelar");  // disabled: nothing
  tela_.reset();
  Abre();
  EXPECT_TRUE(Caixas().empty());
}

// A company chosen by its code typed in lower case is the company itself: the save writes its
// Dorn file and its hash, the hub reads the new code, and the check at the next start finds
// them in agreement; one folder per company.
TEST_F(TelaEstabTest, CodigoEmMinusculasSalvaNaPropriaEmpresa) {
  Empresa("LOJA0001", "C1");
  Empresa("LOJA0003", "C3");
  GravaHash("LOJA0001", "C1");
  GravaHash("LOJA0003", "C3");
  Abre();
  EXPECT_TRUE(Caixas().empty());
  // The lower-case text resolves to the existing entry "LOJA0003" and loads its code, rather than
  // starting a new company.
  Seleciona("loja0003");
  EXPECT_EQ(Combo()->currentText(), "LOJA0003");
  EXPECT_EQ(EditCodigo()->text(), "C3");
  Digita(EditCodigo(), "NOVO3");
  Digita(EditTerminal(), "TV03");
  Clica("BitBtnSalvar");
  EXPECT_FALSE(tela_->DadosAlterados());
  EXPECT_TRUE(Caixas().empty());
  EXPECT_EQ(Codigo("LOJA0003"), "NOVO3");
  EXPECT_EQ(Codigo("LOJA0001"), "C1");
  // Only two folders exist, so the save did not create a separate "loja0003" folder.
  std::vector<std::string> pastas;
  for (const auto& e : std::filesystem::directory_iterator(At("config/empresas"))) {
    pastas.push_back(e.path().filename().string());
  }
  std::sort(pastas.begin(), pastas.end());
  EXPECT_EQ(pastas, (std::vector<std::string>{"LOJA0001", "LOJA0003"}));
  // The hub reader returns the new code whether the company is asked for in upper or lower case.
  for (const char* empresa : {"LOJA0003", "loja0003"}) {
    char codigo[32] = {};
    ASSERT_EQ(siteconf::LeCodigoEstabelecimentoEm(dir_.c_str(), 229, empresa, codigo,
                                                  sizeof codigo), QX_OK);
    EXPECT_STREQ(codigo, "NOVO3");
  }
  // The next start: both companies show without a box and in the normal colour.
  tela_.reset();
  for (const char* empresa : {"LOJA0001", "LOJA0003"}) {
    SCOPED_TRACE(empresa);
    Abre();
    Seleciona(empresa);
    EXPECT_EQ(EditCodigo()->text(), empresa == std::string("LOJA0001") ? "C1" : "NOVO3");
    EXPECT_TRUE(Caixas().empty());
    EXPECT_EQ(Cor(), 0x333333u);
    tela_.reset();
  }
}

// Cases are run in order against the same company. A hash that disagrees gives an error box and
// red. An empty code gives no box. A matching hash gives no box.
TEST_F(TelaEstabTest, CaixasDoHashNaCarga) {
  struct Caso {
    const char* codigo_ini;
    const char* codigo_hash;  // null: no hash row
    std::vector<std::string> caixas;
  } casos[] = {
      {"ABC123", "ABC124", {"ERRO : o Código de Estabelecimento está inválido!\r\nFavor conferir o "
                            "valor em vermelho, confirmar ou corrigir, e salvar.\r\nEnquanto isto "
                            "não for feito, este Estabelecimento não fará transações!"}},
      {"", nullptr, {}},
      {"ABC123", "ABC123", {}},
  };
  for (const Caso& c : casos) {
    // Nothing here removes the first case's hash row, so the empty-code case runs with that
    // disagreeing row still present and still expects no box.
    Empresa("LOJA0001", c.codigo_ini);
    if (c.codigo_hash != nullptr) GravaHash("LOJA0001", c.codigo_hash);
    dialogo_.mostrados.clear();
    Abre();
    EXPECT_EQ(Caixas(), c.caixas) << c.codigo_ini;
    EXPECT_EQ(Cor(), c.caixas.empty() ? 0x333333u : 0x0000FFu);
    tela_.reset();
  }
}

// The first pass runs without PermiteDuplEstab: a code equal to LOJA0001's apart from case is
// refused with a box, and neither the Dorn file nor confcom.ini is written. The second pass runs
// with PermiteDuplEstab=SIM: the code is saved exactly as typed, in lower case.
TEST_F(TelaEstabTest, CodigoDeOutraEmpresaSemDiferencaDeCaixa) {
  for (const bool permite : {false, true}) {
    Configura(std::string("TipoConfKovra=multiempresa\n") + (permite ? "PermiteDuplEstab=SIM\n" : ""));
    Empresa("LOJA0001", "ABC123");
    Empresa("LOJA0002");
    // Removing the section clears any code an earlier pass saved, so a refused save shows up as
    // "<nada>".
    TKovraIni(dir_, "LOJA0002", "dorn").RemoveSec("geral");
    dialogo_.mostrados.clear();
    Abre();
    Seleciona("LOJA0002");
    Digita(EditCodigo(), "abc123");
    Digita(EditTerminal(), "T1");
    dialogo_.mostrados.clear();
    Clica("BitBtnSalvar");
    if (permite) {
      EXPECT_TRUE(Caixas().empty());
      EXPECT_EQ(Codigo("LOJA0002"), "abc123");
    } else {
      EXPECT_EQ(Caixas(), std::vector<std::string>{
                              "Esse código de estabelecimento já está sendo usado por outra empresa."});
      EXPECT_EQ(Codigo("LOJA0002"), "<nada>");
      EXPECT_FALSE(std::filesystem::exists(At("config/confcom.ini")));
    }
    tela_.reset();
  }
}

TEST_F(TelaEstabTest, CodigoComCaracterInvalidoColadoNaoSalva) {
  Empresa("LOJA0001");
  Abre();
  Digita(EditTerminal(), "T1");
  // setText bypasses the key filter, so this case exercises the check that the save itself makes.
  EditCodigo()->setText("12;3");  // as a paste would, past the key filter
  Clica("BitBtnSalvar");
  EXPECT_EQ(Caixas(), std::vector<std::string>{"Código do Estabelecimento inválido."});
  EXPECT_EQ(Codigo("LOJA0001"), "<nada>");
}

TEST_F(TelaEstabTest, FalhaAoGravarOArquivoNaoESalvamento) {
  Empresa("LOJA0001");
  // A directory sitting where dorn.ini would go makes the write fail. The test then checks that no
  // hash and no log line follow and that the changes stay pending.
  std::filesystem::create_directories(At("config/empresas/LOJA0001/dorn.ini"));
  Abre();
  Digita(EditCodigo(), "ABC1");
  Digita(EditTerminal(), "T1");
  Clica("BitBtnSalvar");
  EXPECT_EQ(Caixas(), std::vector<std::string>{std::string(cat_.Texto(175))});
  EXPECT_TRUE(Hash("LOJA0001").empty());
  EXPECT_EQ(Eventos().find("Estab: ABC1"), std::string::npos);
  EXPECT_TRUE(tela_->DadosAlterados());
}

TEST_F(TelaEstabTest, ExcluirTodasRemoveGeralEHashDeCadaEmpresa) {
  for (const char* e : {"LOJA0001", "LOJA0002"}) {
    Empresa(e, "C1");
    GravaHash(e, "C1");
  }
  Put(At("config/confcom.ini"), "[dorn]\nhabilitasubrede=1\n");
  Abre();
  // Adds the "all companies" entry, catalogue text 250, at the top of the selector.
  Combo()->insertItem(0, QString::fromStdString(std::string(cat_.Texto(250))));  // the pseudo-entry
  // The first answer picks the second choice of the scope box ("Todas"), and the next answers yes
  // to the confirmation.
  dialogo_.Responde({2, false});  // "Todas"
  dialogo_.Responde({1, false});  // yes
  Clica("BitBtnExcluir");
  // The pseudo-entry itself is never logged. Each real company gets its own deletion line, its
  // code removed and its hash removed.
  EXPECT_EQ(Eventos().find("Dorn/Estabelecimento/" + std::string(cat_.Texto(250))),
            std::string::npos) << Eventos();
  ASSERT_GE(dialogo_.mostrados.size(), 2u);
  EXPECT_EQ(dialogo_.mostrados[1].texto, "Deseja realmente excluir a configuração de Todas empresas ?");
  EXPECT_EQ(dialogo_.mostrados[1].botoes, (std::vector<std::string>{"Sim", "Não"}));
  for (const char* e : {"LOJA0001", "LOJA0002"}) {
    EXPECT_EQ(Codigo(e), "<nada>") << e;
    EXPECT_TRUE(Hash(e).empty()) << e;
    EXPECT_NE(Eventos().find(std::string("Dorn/Estabelecimento/") + e + " - Opção Exclusão"),
              std::string::npos);
  }
  // The shared exclusive-channels file is left byte for byte as it was.
  EXPECT_EQ(Read(At("config/confcom.ini")), "[dorn]\nhabilitasubrede=1\n");
}

TEST_F(TelaEstabTest, DigitarUmPrefixoEstreitaALista) {
  for (const char* e : {"1A000001", "1a000002", "1B000003", "2A000004"}) Empresa(e);
  Abre();
  Combo()->setFocus();
  Combo()->lineEdit()->selectAll();
  QTest::keyClick(Combo(), Qt::Key_Backspace);
  // Typing "1A" keeps only the companies starting with that prefix, ignoring case; "1a000002" is
  // listed upper case. A ';' is refused and leaves the text unchanged.
  QTest::keyClicks(Combo(), "1A");
  std::vector<std::string> itens;
  for (int i = 0; i < Combo()->count(); ++i) itens.push_back(Combo()->itemText(i).toStdString());
  std::sort(itens.begin(), itens.end());
  EXPECT_EQ(itens, (std::vector<std::string>{"1A000001", "1A000002"}));
  EXPECT_EQ(Combo()->currentText(), "1A");
  QTest::keyClicks(Combo(), ";");  // refused
  EXPECT_EQ(Combo()->currentText(), "1A");
}

// Without multiempresa the selector holds only "00000000" and ignores typed keys.
TEST_F(TelaEstabTest, EmpresaUnicaSoTemZerosENaoAceitaTeclas) {
  Configura("");
  Abre();
  ASSERT_EQ(Combo()->count(), 1);
  EXPECT_EQ(Combo()->itemText(0), "00000000");
  EXPECT_EQ(Combo()->currentText(), "00000000");
  Combo()->setFocus();
  QTest::keyClicks(Combo(), "12");
  EXPECT_EQ(Combo()->currentText(), "00000000");
}

TEST_F(TelaEstabTest, ChamadasAoHostAoMostrar) {
  Empresa("LOJA0001");
  respostas_[301] = "LOJA0001";
  Abre();
  // These are the first seven host calls in order, with 301 answered "LOJA0001". The
  // "300:LOJA0001" call may come at any point later.
  const std::vector<std::string> esperadas = {
      "501:0", "301:00000000", "509:1", "510:0", "507:1", "301:LOJA0001", "1:"};
  ASSERT_GE(chamadas_.size(), esperadas.size());
  EXPECT_EQ(std::vector<std::string>(chamadas_.begin(), chamadas_.begin() + 7), esperadas);
  EXPECT_NE(std::find(chamadas_.begin(), chamadas_.end(), "300:LOJA0001"), chamadas_.end());
}

TEST_F(TelaEstabTest, ModosDeAcessoENivel) {
  Empresa("LOJA0001");
  struct Caso {
    const char* modo;
    int nivel;
    bool seletor, edita, exclui;
  } casos[] = {{"0", 0, true, true, true}, {"8", 0, false, true, true},
               {"2", 0, true, false, false}, {"0", 2, true, false, true}};
  for (const Caso& c : casos) {
    respostas_[501] = c.modo;
    nivel_ = c.nivel;
    Abre();
    // Waits up to 20 s because the enabled states may settle only after the show has finished.
    QTRY_COMPARE_WITH_TIMEOUT(Combo()->isEnabled(), c.seletor, 20000);
    EXPECT_EQ(EditCodigo()->isEnabled(), c.edita) << c.modo << c.nivel;
    EXPECT_EQ(W<QPushButton>("BitBtnExcluir")->isEnabled(), c.exclui) << c.modo << c.nivel;
    tela_.reset();
  }
}

TEST_F(TelaEstabTest, GrupoSalvaInsereDepoisAtualiza) {
  Empresa("LOJA0001");
  {
    siteconf::testing::ProdsDb db(At("config/prods/prods.db"));
    const auto grp = db.AddGroup("GRP001", "12345678000199");
    db.AddMember(grp, "LOJA0001");
    db.SetEnabled(229, 1);
  }
  Abre();
  ASSERT_FALSE(W<QWidget>("GroupBoxEmpresa")->isHidden());
  QTest::mouseClick(W<QWidget>("RBGrupo"), Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(Combo()->currentText(), "GRP001");
  // The exclusive-channels switch applies to companies only and is disabled for a group.
  EXPECT_FALSE(W<QCheckBox>("CBox_HabSubRede")->isEnabled());
  // The first save inserts the group row and the second updates it. After each save, both the
  // product database and the hub reader return the new code with "TG".
  for (const char* codigo : {"G1", "G2"}) {
    Digita(EditCodigo(), codigo);
    Digita(EditTerminal(), "TG");
    Clica("BitBtnSalvar");
    std::string lido, adicional;
    ASSERT_TRUE(banco_->RetornaEstabelecimentoAdd(229, "GRP001", lido, adicional));
    EXPECT_EQ(lido, codigo);
    EXPECT_EQ(adicional, "TG");
    EXPECT_EQ(CodigoGrupoNoHub("GRP001"), std::string(codigo) + "/TG");
  }
  // Saving a group leaves the member company's Dorn file untouched.
  EXPECT_EQ(Codigo("LOJA0001"), "<nada>");
  tela_->grab().save(QString::fromStdString(std::string(KOVRA_TELAS) + "/tela_estab_grupo.png"));
}

TEST_F(TelaEstabTest, SemGruposHabilitadosNaoHaEscolhaDeGrupo) {
  Empresa("LOJA0001", "ABC");
  GravaHash("LOJA0001", "ABC");
  { siteconf::testing::ProdsDb db(At("config/prods/prods.db")); }
  Abre();
  EXPECT_TRUE(W<QWidget>("GroupBoxEmpresa")->isHidden());
  tela_->grab().save(QString::fromStdString(std::string(KOVRA_TELAS) + "/tela_estab_empresa.png"));
}

// Answer 2 keeps the changes at Cancelar. At Retornar, message 123 with Sim/Não is asked, and
// answer 2 keeps the screen open with the typed text. Answer 1 then closes the screen, and the
// last host call is "0:".
TEST_F(TelaEstabTest, PerguntasDeCancelarERetornar) {
  Empresa("LOJA0001");
  Abre();
  Digita(EditCodigo(), "X1");
  dialogo_.Responde({2, false});
  Clica("BitBtnCancelar");
  dialogo_.Responde({2, false});
  Clica("BitBtnRetornar");
  ASSERT_EQ(dialogo_.mostrados.size(), 2u);
  EXPECT_EQ(dialogo_.mostrados[0].texto, "Deseja cancelar as alterações ?");
  EXPECT_EQ(dialogo_.mostrados[1].texto, std::string(cat_.Texto(123)));
  EXPECT_EQ(dialogo_.mostrados[1].botoes, (std::vector<std::string>{"Sim", "Não"}));
  EXPECT_TRUE(tela_->isVisible());
  EXPECT_EQ(EditCodigo()->text(), "X1");
  dialogo_.Responde({1, false});
  Clica("BitBtnRetornar");
  EXPECT_FALSE(tela_->isVisible());
  EXPECT_EQ(chamadas_.back(), "0:");
}

TEST_F(TelaEstabTest, CaracterInvalidoRecusadoAoDigitar) {
  Empresa("LOJA0001");
  Abre();
  struct Caso {
    const char* campo;
    const char* digitado;
    const char* fica;
  } casos[] = {{"EditCodigoEstab", "ab;1 -2", "ab12"}, {"EditTerminalVirtual", "t;1,", "T1"}};
  for (const Caso& c : casos) {
    QLineEdit* campo = W<QLineEdit>(c.campo);
    Digita(campo, c.digitado);
    EXPECT_EQ(campo->text(), c.fica) << c.campo;
    campo->insert(";");  // a paste goes through the same check
    EXPECT_EQ(campo->text(), c.fica) << c.campo;
  }
}

// Typing an unknown code shows one box only: 178 for companies, 743 for groups. The selector then
// goes back to the previous entry, or to "" when that entry was deleted behind the screen's back.
TEST_F(TelaEstabTest, CodigoDesconhecidoUmaSoRepeticao) {
  struct Caso {
    const char* nome;
    bool grupo;
    bool empresas;
    const char* sql;    // removes the selected entry behind the screen's back (null: nothing)
    const char* tecla;  // what is typed in the selector
    int mensagem;
    const char* fica;   // the selector's text (and the current code) afterwards
  } casos[] = {
      {"empresa", false, true, nullptr, "ZZZZZZZZ", 178, "LOJA0001"},
      {"empresa apagada", false, true, nullptr, "ZZZZZZZZ", 178, ""},
      {"grupo", true, true, nullptr, "ZZZZZZ", 743, "GRP001"},
      {"grupo apagado sem empresas", true, false,
       "DELETE FROM GRUPO_EMPRESA; DELETE FROM GRUPO WHERE IdGrupo = 'GRP001';", "ZZZZZZ", 743,
       ""},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // Each case starts from an empty config folder, so no company, group or option carries over
    // from the previous case.
    std::filesystem::remove_all(At("config"));
    std::filesystem::create_directories(At("config"));
    Configura("TipoConfKovra=multiempresa\n");
    if (c.empresas) {
      Empresa("LOJA0001");
      Empresa("LOJA0002");
    }
    Grupos();
    banco_ = std::make_unique<Apibanco>(api_);  // a fresh database connection per screen
    respostas_.clear();
    // Answering 507 with "0" makes the screen open on groups, with GRP001 selected.
    if (c.grupo) respostas_[507] = "0";
    chamadas_.clear();
    Abre();
    ASSERT_EQ(Combo()->currentText(), c.grupo ? "GRP001" : "LOJA0001");
    if (c.sql != nullptr) NoBancoDeProdutos(c.sql);
    if (!c.grupo && std::string(c.fica).empty()) {
      // A company is deleted by removing its .cnf file, while a group is deleted by the SQL of its
      // case.
      std::filesystem::remove(At("config/LOJA0001.cnf"));
    }
    dialogo_.mostrados.clear();
    Seleciona(c.tecla);
    EXPECT_EQ(Caixas(), std::vector<std::string>{std::string(cat_.Texto(c.mensagem))});
    EXPECT_EQ(Combo()->currentText().toStdString(), c.fica);
    EXPECT_EQ(tela_->CodigoAtual(), c.fica);
    if (c.grupo && c.empresas) {
      EXPECT_NE(std::find(chamadas_.begin(), chamadas_.end(), "506:GRP001"), chamadas_.end());
    }
    tela_.reset();
  }
}

TEST_F(TelaEstabTest, FecharAListaGuardaOTextoOuCarregaOEscolhido) {
  Empresa("LOJA0001", "C1");
  Empresa("LOJA0002", "C2");
  struct Caso {
    int tecla;
    const char* fica;
    const char* codigo;
  } casos[] = {{Qt::Key_Escape, "LOJA000", "C1"}, {Qt::Key_Return, "LOJA0002", "C2"}};
  for (const Caso& c : casos) {
    Abre();
    Ativa();
    Combo()->setFocus();
    Combo()->lineEdit()->selectAll();
    QTest::keyClick(Combo(), Qt::Key_Backspace);
    QTest::keyClicks(Combo(), "LOJA000");
    QAbstractItemView* lista = Combo()->view();
    QTRY_VERIFY_WITH_TIMEOUT(lista->isVisible(), 20000);
    ASSERT_EQ(Combo()->count(), 2);
    lista->setCurrentIndex(Combo()->model()->index(1, 0));
    QTest::keyClick(lista, static_cast<Qt::Key>(c.tecla));
    QTRY_VERIFY_WITH_TIMEOUT(!lista->isVisible(), 20000);
    EXPECT_EQ(Combo()->currentText(), c.fica);
    EXPECT_EQ(tela_->CodigoAtual(), c.fica);
    EXPECT_EQ(EditCodigo()->text(), c.codigo);
    tela_.reset();
  }
}

TEST_F(TelaEstabTest, CanaisExclusivosAvisaAoSairMarcadoEGravaAsDuasSecoes) {
  Empresa("LOJA0001", "C1");
  GravaHash("LOJA0001", "C1");
  Abre();
  Ativa();
  auto* caixa = W<QCheckBox>("CBox_HabSubRede");
  ASSERT_TRUE(caixa->isEnabled());
  const QPoint marca(5, caixa->height() / 2);
  // The first pass checks the box and the second unchecks it. Each pass then moves focus to the
  // terminal field. The warning appears only after leaving the box while it is checked, and only
  // once.
  for (const bool marcada : {true, false}) {
    dialogo_.mostrados.clear();
    caixa->setFocus();
    QTest::mouseClick(caixa, Qt::LeftButton, {}, marca);
    EXPECT_EQ(caixa->isChecked(), marcada);
    EXPECT_TRUE(tela_->DadosAlterados());
    EditTerminal()->setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(EditTerminal()->hasFocus(), 20000);
    if (marcada) {
      ASSERT_EQ(dialogo_.mostrados.size(), 1u);
      EXPECT_EQ(dialogo_.mostrados[0].titulo, "Dorn");
      EXPECT_EQ(dialogo_.mostrados[0].icone, IconeDialogo::kAviso);
      EXPECT_EQ(dialogo_.mostrados[0].texto,
                "Com a opção Canal Exclusivo ativa, a configuração é obrigatória.\nSelecione "
                "Comunicação para entrar os novos dados.");
    } else {
      EXPECT_TRUE(Caixas().empty());
    }
  }
  // With the box checked again, the save writes HabilitaSubRede=1 both under the network section
  // and under "Dorn" of confcom.ini.
  QTest::mouseClick(caixa, Qt::LeftButton, {}, marca);
  Digita(EditTerminal(), "T1");
  Clica("BitBtnSalvar");
  TKovraIni confcom(dir_, "", "confcom");
  EXPECT_EQ(confcom.LeVar("229", "HabilitaSubRede", ""), "1");
  EXPECT_EQ(confcom.LeVar("Dorn", "HabilitaSubRede", ""), "1");
}

// A group code equal to a company's code apart from case is refused with the "ou grupo" box, and
// no group row is written.
TEST_F(TelaEstabTest, GrupoComCodigoDeUmaEmpresaNaoSalva) {
  Empresa("LOJA0001", "ABC123");
  Grupos();
  Abre();
  ClicaGrupo();
  ASSERT_EQ(Combo()->currentText(), "GRP001");
  Digita(EditCodigo(), "abc123");
  Digita(EditTerminal(), "T1");
  dialogo_.mostrados.clear();
  Clica("BitBtnSalvar");
  EXPECT_EQ(Caixas(), std::vector<std::string>{
                          "Esse código de estabelecimento já está sendo usado por outra empresa "
                          "ou grupo."});
  std::string lido;
  EXPECT_FALSE(banco_->RetornaEstabelecimento(229, "GRP001", lido));
}

TEST_F(TelaEstabTest, ExcluirGrupoAtualSoApagaALinhaDaRede) {
  Empresa("LOJA0001");
  Grupos({{229, "G1"}, {100, "G1"}});
  Abre();
  ClicaGrupo();
  ASSERT_EQ(EditCodigo()->text(), "G1");
  // The first answer picks "Atual", meaning the current group only, and the second confirms.
  dialogo_.Responde({1, false});  // "Atual"
  dialogo_.Responde({1, false});  // yes
  Clica("BitBtnExcluir");
  // Only GRP001's row for network 229 goes away: the hub reports no data for it, the row for
  // network 100 keeps "G1", and the code field is emptied.
  EXPECT_EQ(CodigoGrupoNoHub("GRP001"), "rc " + std::to_string(QX_ENODATA));
  std::string lido;
  EXPECT_FALSE(banco_->RetornaEstabelecimento(229, "GRP001", lido));
  ASSERT_TRUE(banco_->RetornaEstabelecimento(100, "GRP001", lido));
  EXPECT_EQ(lido, "G1");
  EXPECT_EQ(EditCodigo()->text(), "");
}

}  // namespace
}  // namespace ferlun
