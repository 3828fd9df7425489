#include "ferlun/host/internacional.h"

#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qxpr/inifile.h"
#include "qxpr/temp_dir_fixture.h"

namespace ferlun {
namespace {

// Makes a widget of kind T owned by `pai`, named `nome`.
template <class T, class... Args>
T* Filho(QWidget* pai, const char* nome, Args&&... args) {
  T* filho = std::make_unique<T>(std::forward<Args>(args)..., pai).release();
  filho->setObjectName(QString::fromUtf8(nome));
  return filho;
}

// A small screen with a few components of every kind the translator knows.
struct FormTeste {
  FormTeste() {
    form->setObjectName("FormTeste");
    form->setWindowTitle("Cadastro");
    QWidget* f = form.get();
    rotulo = Filho<QLabel>(f, "lblNome", "Nome");
    sem_nome = Filho<QLabel>(f, "", "Nome");
    botao = Filho<QPushButton>(f, "btnOk", "Confirmar");
    rapido = Filho<QToolButton>(f, "sbtAjuda");
    rapido->setText("Ajuda");
    marca = Filho<QCheckBox>(f, "chkAtivo", "Ativo");
    radio = Filho<QRadioButton>(f, "radSimples", "Simples");
    caixa = Filho<QGroupBox>(f, "gbxDados", "Dados");
    auto* disposicao = std::make_unique<QVBoxLayout>(caixa).release();
    linha = Filho<QLineEdit>(caixa, "edtCodigo", "Código");
    disposicao->addWidget(linha);
    grupo = Filho<QGroupBox>(f, "rgpTipo", "Tipo");
    auto* disposicao_grupo = std::make_unique<QVBoxLayout>(grupo).release();
    for (const char* texto : {"Crédito", "Débito"}) {
      itens.push_back(Filho<QRadioButton>(grupo, "", texto));
      disposicao_grupo->addWidget(itens.back());
    }
    memo = Filho<QTextEdit>(f, "memObs", "Observação");
    memo_simples = Filho<QPlainTextEdit>(f, "memNotas", "Notas");
    grade = Filho<QTableWidget>(f, "grdLista", 2, 2);
    grade->setHorizontalHeaderLabels({"Empresa", "Código"});
    paginas = Filho<QTabWidget>(f, "pgcAbas");
    QWidget* pagina = std::make_unique<QWidget>().release();
    pagina->setObjectName("tbsGeral");
    paginas->addTab(pagina, "Geral");
    paginas->addTab(std::make_unique<QWidget>().release(), "Rede");
    rotulo_pagina = Filho<QLabel>(pagina, "lblRede", "Rede");
    barra = Filho<QTabBar>(f, "tabModo");
    barra->addTab("Um");
    barra->addTab("Dois");
    arvore = Filho<QTreeWidget>(f, "lvwRedes");
    arvore->setHeaderLabels({"Rede", "Situação"});
    menus = Filho<QMenuBar>(f, "mnuPrincipal");
    menu = menus->addMenu("Arquivo");
    menu->setObjectName("mnuArquivo");
    sair = menu->addAction("Sair");
    sair->setObjectName("actSair");
    lista = Filho<QListWidget>(f, "clbOpcoes");
    for (const char* texto : {"Imprimir", "Nome"}) lista->addItem(texto);
    lista->item(0)->setCheckState(Qt::Unchecked);  // a check item; the other is a plain one
  }

  // Every text the translator may change, in a fixed order, in UTF-8.
  std::vector<std::string> Textos() const {
    std::vector<std::string> textos;
    for (const QString& texto : std::vector<QString>{form->windowTitle(),        rotulo->text(),
            sem_nome->text(),           botao->text(),
            rapido->text(),             marca->text(),
            radio->text(),              caixa->title(),
            linha->text(),              grupo->title(),
            itens[0]->text(),           itens[1]->text(),
            memo->toPlainText(),        memo_simples->toPlainText(),
            grade->horizontalHeaderItem(0)->text(), grade->horizontalHeaderItem(1)->text(),
            paginas->tabText(0),        paginas->tabText(1),
            rotulo_pagina->text(),      barra->tabText(0),
            barra->tabText(1),          arvore->headerItem()->text(0),
            arvore->headerItem()->text(1), menu->title(),
            sair->text(),               lista->item(0)->text(),
            lista->item(1)->text()}) {
      textos.push_back(texto.toStdString());
    }
    return textos;
  }

  std::unique_ptr<QWidget> form = std::make_unique<QWidget>();
  QLabel* rotulo;
  QLabel* sem_nome;
  QPushButton* botao;
  QToolButton* rapido;
  QCheckBox* marca;
  QRadioButton* radio;
  QGroupBox* caixa;
  QLineEdit* linha;
  QGroupBox* grupo;
  std::vector<QRadioButton*> itens;
  QTextEdit* memo;
  QPlainTextEdit* memo_simples;
  QTableWidget* grade;
  QTabWidget* paginas;
  QLabel* rotulo_pagina;
  QTabBar* barra;
  QTreeWidget* arvore;
  QMenuBar* menus;
  QMenu* menu;
  QAction* sair;
  QListWidget* lista;
};

// The general translation: every text of the form but "Ativo" and "Dados" (which stay as they
// are, written into the ".esp" file as they stand).
constexpr const char* kTraducao =
    "[Geral]\n"
    "Cadastro=Registration\nNome=Name\nConfirmar=Confirm\nAjuda=Help\nSimples=Plain\n"
    "Código=Code\nTipo=Kind\nCrédito=Credit\nDébito=Debit\nObservação=Remark\nNotas=Notes\n"
    "Empresa=Company\nGeral=General\nRede=Network\nUm=One\nDois=Two\nSituação=Status\n"
    "Arquivo=File\nSair=Quit\nImprimir=Print\n";

// An installation root in the test's folder whose config/tabtraducao.ini names `en.ini`.
class TInternacionalTest : public qxpr::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    std::filesystem::create_directories(At("config"));
    Put(At("config/tabtraducao.ini"), "[CfKovra]\nNomeArqTraducao=en.ini\n");
  }

  // The value of `chave` in section "CfKovra.FormTeste" of the ".esp" file ("?" when absent).
  std::string Esp(const char* chave, const char* secao = "CfKovra.FormTeste") {
    char buf[256];
    QX_InifileGetString(secao, chave, "?", buf, sizeof buf, At("config/en.esp").c_str());
    return buf;
  }
};

TEST_F(TInternacionalTest, FormTakesEspValuesThenGeneralTranslationsWrittenBack) {
  Put(At("config/en.ini"), kTraducao);
  // The ".esp" file already holds the form's own texts for two keys; they win.
  Put(At("config/en.esp"), "[CfKovra.FormTeste]\nlblNome=Full name\ngrdLista_Col1=Id\n");
  FormTeste tela;
  const TInternacional tradutor = TInternacional::DaInstalacao(dir_, "CfKovra");
  EXPECT_EQ(tradutor.Arquivo(), At("config/en.esp"));
  EXPECT_EQ(tradutor.Traducao(), At("config/en.ini"));
  tradutor.TextoMLForm(*tela.form);

  const std::vector<std::string> esperado{
      "Registration", "Full name",   // the ".esp" value first
      "Nome",                        // no name, no key: left as it is
      "Confirm", "Help", "Ativo", "Plain", "Dados", "Code",
      "Kind", "Credit", "Debit",     // the radio group and its items
      "Remark", "Notes", "Company", "Id", "General", "Network",
      "Network",                     // a label inside a page
      "One", "Two", "Network", "Status", "File", "Quit",
      "Print", "Nome"};              // only check items of a list
  EXPECT_EQ(tela.Textos(), esperado);

  // What the general translation gave is kept in the ".esp" file under the component's key.
  struct Caso { const char* chave; const char* valor; };
  for (const Caso& caso : std::vector<Caso>{
           {"FormTeste", "Registration"}, {"lblNome", "Full name"}, {"btnOk", "Confirm"},
           {"chkAtivo", "Ativo"}, {"gbxDados", "Dados"}, {"rgpTipo_Rad0", "Kind"},
           {"rgpTipo_Rad1", "Credit"}, {"rgpTipo_Rad2", "Debit"}, {"grdLista_Col0", "Company"},
           {"grdLista_Col1", "Id"}, {"pgcAbas_Pag0", "General"}, {"pgcAbas_Pag1", "Network"},
           {"tabModo_Aba1", "Two"}, {"lvwRedes_Col1", "Status"}, {"mnuArquivo", "File"},
           {"actSair", "Quit"}, {"clbOpcoes_Item0", "Print"}, {"clbOpcoes_Item1", "?"},
           {"lblRede", "Network"}, {"tbsGeral", "?"}, {"radSimples", "Plain"}}) {
    EXPECT_EQ(Esp(caso.chave), caso.valor) << caso.chave;
  }

  // A second form reads the ".esp" file, now edited by a translator.
  ASSERT_EQ(QX_InifileWriteString("CfKovra.FormTeste", "btnOk", "OK",
                                  At("config/en.esp").c_str()), 1);
  FormTeste outra;
  tradutor.TextoMLForm(*outra.form);
  EXPECT_EQ(outra.botao->text(), "OK");
  EXPECT_EQ(outra.marca->text(), "Ativo");
}

TEST_F(TInternacionalTest, MissingTranslationLeavesCaptionsAndWritesNothing) {
  const FormTeste original;
  const std::vector<std::string> textos = original.Textos();
  struct Caso { const char* nome; const char* tabela; };
  for (const Caso& caso : std::vector<Caso>{
           {"translation file missing", "[CfKovra]\nNomeArqTraducao=en.ini\n"},
           {"no file named", "[CfKovra]\n"},
           {"name of another folder", "[CfKovra]\nNomeArqTraducao=\\kovra\\idioma\\en.ini\n"}}) {
    Put(At("config/tabtraducao.ini"), caso.tabela);
    FormTeste tela;
    TInternacional::DaInstalacao(dir_, "CfKovra").TextoMLForm(*tela.form);
    EXPECT_EQ(tela.Textos(), textos) << caso.nome;
    EXPECT_FALSE(std::filesystem::exists(At("config/en.esp"))) << caso.nome;
    EXPECT_FALSE(std::filesystem::exists(At("idioma/en.esp"))) << caso.nome;
  }
}

TEST_F(TInternacionalTest, TextoMLWritesMissingDefaultsSoTheyReadBackExactly) {
  Put(At("config/EN.ESP"), "[Tela.Cadastro]\nlblNome=\"Full name \"\nlblVazio=\n");
  const TInternacional tradutor = TInternacional::DaInstalacao(dir_, "Tela");
  EXPECT_EQ(tradutor.Arquivo(), At("config/EN.ESP"));  // found in any case of its name
  // A second call with another default shows what the first one left in the file.
  struct Caso { const char* chave; const char* padrao; const char* esperado; const char* depois; };
  for (const Caso& caso : std::vector<Caso>{
           {"lblNome", "Nome", "Full name ", "Full name "},
           {"lblVazio", "Vazio", "", ""},                  // a value, empty: kept
           {"lblCodigo", "Código", "Código", "Código"},    // written
           {"lblValor", " Valor: ", " Valor: ", " Valor: "},  // written quoted: the blanks stay
           {"lblAspas", "\"x\"", "\"x\"", "\"x\""},
           {"bad=key", "Padrão", "Padrão", "outro"}}) {   // the INI file cannot hold that key
    EXPECT_EQ(tradutor.TextoML("Cadastro", caso.chave, caso.padrao), caso.esperado) << caso.chave;
    EXPECT_EQ(tradutor.TextoML("Cadastro", caso.chave, "outro"), caso.depois) << caso.chave;
  }
  const std::string texto = Read(At("config/EN.ESP"));
  EXPECT_NE(texto.find("lblCodigo=Código\n"), std::string::npos) << texto;
  EXPECT_NE(texto.find("lblValor=\" Valor: \"\n"), std::string::npos) << texto;

  // A value that is not UTF-8 gives the default and stays in the file.
  Put(At("config/EN.ESP"), "[Tela.Cadastro]\nlblNome=Nom\xe9\n");
  EXPECT_EQ(tradutor.TextoML("Cadastro", "lblNome", "Nome"), "Nome");
  EXPECT_EQ(Read(At("config/EN.ESP")), "[Tela.Cadastro]\nlblNome=Nom\xe9\n");

  // No ".esp" file: the default, nothing written.
  const TInternacional sem_arquivo("", "Tela", "");
  EXPECT_EQ(sem_arquivo.TextoML("Cadastro", "lblNome", "Nome"), "Nome");
}

TEST_F(TInternacionalTest, VerificaIdiomaTranslatesAboutBoxesByTheirFirstPart) {
  Put(At("config/en.ini"),
      "[Geral]\nNome=Name\nSobre - Configurador:=About - Configurator:\n"
      "acerca de - dorn:=About Dorn:\nSobre - Dorn=About Dorn\nCliente - Nome:=Customer - Name:\n"
      "Inválido=Inv\xe9lido\n"
      "[Outra]\nNome=Nom\n");
  const TInternacional tradutor = TInternacional::DaInstalacao(dir_, "CfKovra");
  struct Caso { const char* secao; const char* texto; const char* esperado; };
  for (const Caso& caso : std::vector<Caso>{
           {"Geral", "Nome", "Name"},
           {"Outra", "Nome", "Nom"},
           {"Geral", "Ausente", "Ausente"},
           {"Geral", "Sobre - Configurador: versão 1.2.0.2", "About - Configurator: versão 1.2.0.2"},
           {"Geral", "ACERCA DE - Dorn: rede 229", "About Dorn: rede 229"},
           {"Geral", "Sobre - Dorn", "About Dorn"},                  // no ":": the whole text
           {"Geral", "Sobre - Outro: x", "Sobre - Outro: x"},        // first part not found
           {"Geral", "Cliente - Nome: Ana", "Cliente - Nome: Ana"},  // not an about box
           {"Geral", "Sobre-Dorn: x", "Sobre-Dorn: x"},
           {"Geral", "Inválido", "Inválido"},                        // not UTF-8
           {"Geral", "", ""}}) {
    EXPECT_EQ(tradutor.VerificaIdioma(caso.secao, caso.texto), caso.esperado) << caso.texto;
  }
  // No general translation file: every text as it is.
  const TInternacional sem_traducao(At("config/en.esp"), "CfKovra", At("config/nada.ini"));
  EXPECT_EQ(sem_traducao.VerificaIdioma("Geral", "Nome"), "Nome");
}

}  // namespace
}  // namespace ferlun
