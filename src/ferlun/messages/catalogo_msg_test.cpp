#include "ferlun/messages/catalogo_msg.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "ferlun/messages/diretivas_formato.h"
#include "qxpr/temp_dir_fixture.h"

namespace ferlun {
namespace {

// An installation root in the test's folder, with its config folder.
class CatalogoMsgTest : public qxpr::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    std::filesystem::create_directories(At("config"));
  }
  // Makes config/<nome_tabela> name the translation `nome`.
  void Configura(const std::string& nome_tabela, const std::string& nome) {
    Put(At("config/" + nome_tabela), "[CfKovra]\nNomeArqTraducao=" + nome + "\n");
  }

  CatalogoMsg catalogo_;
};

TEST_F(CatalogoMsgTest, NumbersOutsideTheCatalogueAreEmpty) {
  for (int numero : {-1, 0, 173, 755, 100000}) EXPECT_EQ(catalogo_.Texto(numero), "") << numero;
  EXPECT_EQ(catalogo_.Texto(1), "TituloGUsuario");
  EXPECT_EQ(catalogo_.Texto(754), "MsgLOGMCC");
}

TEST_F(CatalogoMsgTest, TranslationReplacesTextsByKeyAndAppliesAgainOverTheCurrentTexts) {
  Put(At("en.ini"),
      "[TabTraducao]\nMsgSim=Yes\nMsgNao=\nMsgAtencao=ATTENTION\nmsglogmcc=MCC\n"
      "MsgERROFalhaAbrirArq=ERROR: could not open the file. [%s] [ERROR CODE:%d]\n");
  EXPECT_EQ(catalogo_.AplicaTraducao(At("en.ini")), 4);
  EXPECT_EQ(catalogo_.Texto(219), "Yes");
  EXPECT_EQ(catalogo_.Texto(220), "Não");  // an empty value leaves the text
  EXPECT_EQ(catalogo_.Texto(8), "ATTENTION");
  EXPECT_EQ(catalogo_.Texto(754), "MCC");  // keys are matched in any case
  EXPECT_EQ(catalogo_.Texto(310), "ERROR: could not open the file. [%s] [ERROR CODE:%d]");

  // A second file only names some keys: the others keep the first file's texts.
  Put(At("es.ini"), "[TabTraducao]\nMsgSim=Sí\n");
  EXPECT_EQ(catalogo_.AplicaTraducao(At("es.ini")), 1);
  EXPECT_EQ(catalogo_.Texto(219), "Sí");
  EXPECT_EQ(catalogo_.Texto(8), "ATTENTION");
  // The first file again: the same texts as the first time.
  EXPECT_EQ(catalogo_.AplicaTraducao(At("en.ini")), 4);
  EXPECT_EQ(catalogo_.Texto(219), "Yes");
  EXPECT_EQ(catalogo_.Texto(16), "SEGURANÇA");
}

TEST_F(CatalogoMsgTest, TranslationsThatDoNotFitTheOriginalAreKeptOut) {
  struct Case {
    const char* line;
    int numero;
  };
  const Case cases[] = {
      {"MsgERROFalhaAbrirArq=ERROR: [%s] [%s]", 310},  // %s where %d is filled in
      {"MsgERROFaltaArqSegur=ERROR: missing file", 309},  // the value is dropped
      {"MsgImpossivelGerarArqTemp=Cannot create [%s] %d", 690},
      {"MsgNao=N\xC3", 220},   // not UTF-8
  };
  std::string file = "[TabTraducao]\n";
  for (const Case& c : cases) file += std::string(c.line) + "\n";
  Put(At("bad.ini"), file);
  EXPECT_EQ(catalogo_.AplicaTraducao(At("bad.ini")), 0);
  const TAB_MSG_MODULOS& tabela = Tabela_Msg_Modulos();
  for (const Case& c : cases) {
    EXPECT_EQ(catalogo_.Texto(c.numero), tabela[static_cast<std::size_t>(c.numero - 1)].texto)
        << c.line;
  }
}

// Only the texts the package fills in with values are held to their directives: any other
// text is shown as it is, so a percent sign or a "%d" in its translation is just text.
TEST_F(CatalogoMsgTest, TextsNeverFilledInTakeAnyTranslation) {
  struct Case {
    const char* chave;
    const char* valor;
    int numero;
  };
  const Case cases[] = {
      {"MsgFormTaxa", "Taxa (%)", 445},
      {"MsgDevePossuirTAMDig", "O campo deve possuir %d dígitos.", 610},
      {"MsgSim", "Sim %s", 219},
  };
  std::string file = "[TabTraducao]\n";
  for (const Case& c : cases) file += std::string(c.chave) + "=" + c.valor + "\n";
  Put(At("livre.ini"), file);
  EXPECT_EQ(catalogo_.AplicaTraducao(At("livre.ini")), 3);
  for (const Case& c : cases) EXPECT_EQ(catalogo_.Texto(c.numero), c.valor) << c.chave;
  for (int n : kMensagensFormatadas) {
    EXPECT_TRUE(DiretivasFormato(Tabela_Msg_Modulos()[static_cast<std::size_t>(n - 1)].texto)
                    .value_or("")
                    .size() > 0)
        << n;
  }
}

TEST_F(CatalogoMsgTest, LongTranslationIsCutOnACharacterBoundary) {
  std::string longo(kMaxTextoTraducao - 1, 'a');
  longo += "ção";
  Put(At("longo.ini"), "[TabTraducao]\nMsgSim=" + longo + "\n");
  EXPECT_EQ(catalogo_.AplicaTraducao(At("longo.ini")), 1);
  EXPECT_EQ(catalogo_.Texto(219), longo.substr(0, kMaxTextoTraducao - 1));
}

TEST_F(CatalogoMsgTest, CarregaMsgFollowsTheInstallationsTable) {
  struct Case {
    const char* tabela;  // spelling of the table file
    const char* nome;    // value of NomeArqTraducao; "@" stands for the root
  };
  const Case cases[] = {
      {"tabtraducao.ini", "ingles.ini"},
      {"TabTraducao.ini", "C:\\Kovra\\config\\INGLES.ini"},
      {"TABTRADUCAO.INI", "@/config/ingles.ini"},
  };
  int i = 0;
  for (const Case& c : cases) {
    // Each case has an installation of its own.
    const std::string raiz = At("r" + std::to_string(++i));
    std::filesystem::create_directories(raiz + "/config");
    Put(raiz + "/config/ingles.ini", "[TabTraducao]\nMsgSim=Yes\n");
    std::string nome = c.nome;
    if (nome[0] == '@') nome = raiz + nome.substr(1);
    Put(raiz + "/config/" + c.tabela, "[CfKovra]\nNomeArqTraducao=" + nome + "\n");
    CatalogoMsg catalogo;
    EXPECT_EQ(catalogo.CarregaMsg(raiz), 1) << c.tabela << " " << nome;
    EXPECT_EQ(catalogo.Texto(219), "Yes") << c.tabela << " " << nome;
  }
}

TEST_F(CatalogoMsgTest, MissingPiecesLeaveTheTextsUnchanged) {
  EXPECT_EQ(catalogo_.CarregaMsg(dir_), 0);  // no table
  Put(At("config/tabtraducao.ini"), "[CfKovra]\n");
  EXPECT_EQ(catalogo_.CarregaMsg(dir_), 0);  // no name
  Configura("tabtraducao.ini", "falta.ini");
  EXPECT_EQ(catalogo_.CarregaMsg(dir_), 0);  // no translation file
  EXPECT_EQ(catalogo_.Texto(219), "Sim");
}

}  // namespace
}  // namespace ferlun
