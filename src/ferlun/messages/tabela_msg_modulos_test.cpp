/*
 * Checks the fixed message table in three ways: a sample of records by number, unique keys with
 * 173 as the only empty entry, and a scan of the package's sources for message numbers that must
 * have real texts. MensagensMostradas reads the non-test .cpp and .h files under two folders of
 * KOVRA_FONTES with two regular expressions. It maps each number found to the first file that
 * names it. The last test then requires each such number to be in range and to have a text that
 * differs from its key.
 */
#include "ferlun/messages/tabela_msg_modulos.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace ferlun {
namespace {

// A sample across the whole table: first and last, each block's edges, the entry listed out of
// sequence, the unused number and every text the package shows.
TEST(TabelaMsgModulos, SampleOfNumbersKeysAndTexts) {
  struct Case {
    int numero;
    const char* chave;
    const char* texto;
  };
  // Several sampled records have a text equal to their key, such as 50 and 754. The table holds
  // such entries, and only numbers the code shows are required to have something else.
  const Case cases[] = {
      {1, "TituloGUsuario", "TituloGUsuario"},
      {8, "MsgAtencao", "ATENÇÃO"},
      {16, "MsgSeguranca", "SEGURANÇA"},
      {22, "MsgMensagem", "Msg: "},
      {30, "MsgUserNaoAutorizado", "Usuário não autorizado para essa opção."},
      {31, "MsgErroNomeMaq", "Erro ao tentar capturar o Nome da Máquina."},
      {32, "MsgErroCapturaIP", "Erro ao tentar capturar o IP."},
      {33, "MsgErroCapturaNomeUser", "Erro ao tentar capturar o Nome do Usuário."},
      {43, "MsgSqliteNaoEncontrada", "sqlite3.dll não foi encontrado."},
      {50, "MsgOperAvanAtivoII", "MsgOperAvanAtivoII"},
      {100, "MsgDigEndPrim", "MsgDigEndPrim"},
      {103, "MsgDigPortaEndPrim", "MsgDigPortaEndPrim"},
      {104, "MsgDigPortaEndSec", "MsgDigPortaEndSec"},
      {105, "MsgDigUserData", "MsgDigUserData"},
      {123, "MsgDesejaSairSemSalvar", "Deseja sair sem salvar as alterações ?"},
      {172, "MsgCodNovaEmpNaoValido", "MsgCodNovaEmpNaoValido"},
      {173, "", ""},
      {174, "MsgFalhaCriarArqEmp", "MsgFalhaCriarArqEmp"},
      {175, "MsgFalhaGravarArqEmp", "Falha ao tentar gravar o arquivo da empresa."},
      {178, "MsgCodEmpNaoCadastrado", "Código de empresa não está cadastrado."},
      {219, "MsgSim", "Sim"},
      {220, "MsgNao", "Não"},
      {250, "MsgEmpTODAS", "Todas"},
      {263, "Msg3REDES", "Msg3REDES"},
      {300, "MsgLOG_NaoConfigurada", "MsgLOG_NaoConfigurada"},
      {306, "MsgLOGUsuario", "Usuário.....:"},
      {307, "MsgLOGFonte", "Fonte.......:"},
      {308, "MsgLOGExecutavel", "Executável..:"},
      {309, "MsgERROFaltaArqSegur", "ERRO: Está faltando um arquivo de segurança. [CÓDIGO ERRO:%d]"},
      {310, "MsgERROFalhaAbrirArq", "ERRO: Falha ao tentar abrir o arquivo. [%s] [CÓDIGO ERRO:%d]"},
      {311, "MsgMkMemNaoFoiMontado", "MkMem não foi montado."},
      {389, "MsgSelecEmpConfigurar", "Selecione a empresa para configurar."},
      {450, "MsgFormTransRedimir", "MsgFormTransRedimir"},
      {542, "MsgHintCodigoEmpresa", "Digite ou Selecione a empresa."},
      {641, "MsgSelecioneO_Corretamente", "MsgSelecioneO_Corretamente"},
      {690, "MsgImpossivelGerarArqTemp",
       "Não foi possível gerar o arquivo temporário no diretório [%s]"},
      {743, "MsgCodGrupoNaoCadastrado", "Código de grupo não está cadastrado."},
      {751, "MsgSubRede03", "MsgSubRede03"},
      {754, "MsgLOGMCC", "MsgLOGMCC"},
  };
  const TAB_MSG_MODULOS& tabela = Tabela_Msg_Modulos();
  for (const Case& c : cases) {
    // Message numbers are 1-based, so record n sits at index n - 1.
    const DEF_MSG_MODULOS& m = tabela[static_cast<std::size_t>(c.numero - 1)];
    EXPECT_EQ(m.chave, c.chave) << c.numero;
    EXPECT_EQ(m.texto, c.texto) << c.numero;
  }
}

TEST(TabelaMsgModulos, KeysAreUniqueAndOnlyTheUnusedNumberHasNone) {
  const TAB_MSG_MODULOS& tabela = Tabela_Msg_Modulos();
  // The size is checked at compile time, so a table with a different count does not build.
  static_assert(std::tuple_size_v<TAB_MSG_MODULOS> == 754);
  std::set<std::string> chaves;
  for (std::size_t i = 0; i < tabela.size(); ++i) {
    const int numero = static_cast<int>(i) + 1;
    // 173 is the one number allowed an empty key and text.
    if (numero == 173) continue;
    EXPECT_FALSE(tabela[i].chave.empty()) << numero;
    EXPECT_FALSE(tabela[i].texto.empty()) << numero;
    // insert returns false for a key already seen, which reports the repeated key.
    EXPECT_TRUE(chaves.insert(std::string(tabela[i].chave)).second) << "repeated " << tabela[i].chave;
  }
}

// Every message number the code shows, read from the sources of the package and its host
// (tests left out): a constant kMsg... = n, or a look-up Msg(n), Mensagem(n), texto_(n),
// texto_mensagem(n). Maps each number to the first file that shows it.
std::map<int, std::string> MensagensMostradas() {
  namespace fs = std::filesystem;
  // Matches a constant such as "kMsgFalha = 309;" and captures the digits.
  const std::regex constante(R"(\bkMsg\w*\s*=\s*(\d+)\s*;)");
  // Matches a look-up with a literal number as its first argument, followed by ',' or ')', such as
  // "Msg(219)" or "texto_(8, x)". "texto_mensagem_?" also accepts a trailing underscore. A number
  // passed through a variable is found only when it is one of the kMsg constants above.
  const std::regex consulta(R"(\b(?:Msg|Mensagem|texto_|texto_mensagem_?)\(\s*(\d+)\s*[,)])");
  std::map<int, std::string> numeros;
  for (const char* pasta : {"src/ferlun", "tools/cfkovra"}) {
    for (const auto& e : fs::recursive_directory_iterator(fs::path(KOVRA_FONTES) / pasta)) {
      const std::string nome = e.path().filename().string();
      const bool fonte = nome.ends_with(".cpp") || nome.ends_with(".h");
      // Test files, fixtures and the table's own source are skipped. Literal numbers in them would
      // otherwise count as messages the code shows.
      if (!e.is_regular_file() || !fonte || nome.ends_with("_test.cpp") ||
          nome.ends_with("_fixture.h") || nome == "tabela_msg_modulos.cpp") {
        continue;
      }
      std::ifstream in(e.path());
      std::stringstream texto;
      // The whole file is read into one string, so a match may span line breaks.
      texto << in.rdbuf();
      const std::string codigo = texto.str();
      for (const std::regex* r : {&constante, &consulta}) {
        for (std::sregex_iterator m(codigo.begin(), codigo.end(), *r), fim; m != fim; ++m) {
          // emplace does not overwrite, so the first file visited keeps the number. The order in
          // which recursive_directory_iterator visits files is unspecified.
          numeros.emplace(std::stoi((*m)[1].str()), pasta + std::string("/") + nome);
        }
      }
    }
  }
  return numeros;
}

// No key reaches a person: every message the code shows has a text of its own.
TEST(TabelaMsgModulos, EveryMessageTheCodeShowsHasARealText) {
  // Checking that known numbers were found keeps a scan that found nothing, for example under a
  // wrong source root, from passing with no cases.
  const std::map<int, std::string> mostradas = MensagensMostradas();
  // The scan itself works: the boxes, the labels of the event log and the screen's save.
  for (int n : {8, 16, 30, 175, 219, 306, 309, 542}) EXPECT_TRUE(mostradas.contains(n)) << n;
  const TAB_MSG_MODULOS& tabela = Tabela_Msg_Modulos();
  for (const auto& [numero, arquivo] : mostradas) {
    // ASSERT stops the test on an out-of-range number before it is used as an index.
    ASSERT_GE(numero, 1) << arquivo;
    ASSERT_LE(numero, kNumMensagens) << arquivo;
    const DEF_MSG_MODULOS& m = tabela[static_cast<std::size_t>(numero - 1)];
    EXPECT_FALSE(m.texto.empty()) << numero << " (" << arquivo << ")";
    // A text equal to its key is a placeholder, as for message 50, and would show the key itself
    // to the user.
    EXPECT_NE(m.texto, m.chave) << numero << " (" << arquivo << ") shows its key";
  }
}

}  // namespace
}  // namespace ferlun
