/*
 * Tests TEvtLog through the file fixture. It checks the stored entry line and the severity and
 * identifier for each pairing of event type and kind. It also checks that entries are silently
 * lost when the target folder is missing, that nothing reaches the file when the variable is
 * unset, and the lookup of the process's user.
 */
#include "ferlun/host/evt_log.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "ferlun/host/arquivo_eventos_fixture.h"
#include "ferlun/messages/catalogo_msg.h"

namespace ferlun {
namespace {

// Entries go to a file of the test's folder.
class TEvtLogTest : public testing::ArquivoEventosTest {
 protected:
  TEvtLog::TextoMensagem Textos() {
    // The labels come from the real catalogue, which is why the expected entry carries its labels.
    return [this](int n) { return std::string(catalogo_.Texto(n)); };
  }
  CatalogoMsg catalogo_;
};

TEST_F(TEvtLogTest, EntryNamesUserSourceAndExecutable) {
  TEvtLog log("Configurador", "/opt/kovra/cfkovra", Textos());
  EXPECT_EQ(log.Fonte(), "Configurador");
  EXPECT_EQ(log.Executavel(), "/opt/kovra/cfkovra");
  log.LogMsg("Estabelecimento 12 gravado\\ok", kEventoInformacao, 3);
  const std::string usuario = TEvtLog::RetornaUsuarioLogado();
  // In the file each entry is one line, with its line feeds stored as backslash and n and a
  // backslash of the text doubled, so the expected string escapes both.
  EXPECT_EQ(Read(At("eventos.log")),
            "Kovra user.info: [0x40000000] Usuário.....:" + usuario +
                "\\nFonte.......:Configurador\\nExecutável..:/opt/kovra/cfkovra\\n\\n"
                "Estabelecimento 12 gravado\\\\ok\n");
}

TEST_F(TEvtLogTest, EventTypesGiveSeveritiesAndKindsIdentifiers) {
  struct Case {
    int tipo_evento;
    int tipo;
    const char* inicio;
  };
  const Case cases[] = {
      {kEventoErro, 1, "Kovra user.err: [0x80000002] "},
      {kEventoAviso, 2, "Kovra user.warning: [0xC0000003] "},
      {kEventoInformacao, 0, "Kovra user.info: [0x40000000] "},
      {kEventoErro, 2, "Kovra user.err: [0xC0000003] "},
      {kEventoInformacao, 1, "Kovra user.info: [0x80000002] "},
      {8, 7, "Kovra user.info: [0x40000000] "},
  };
  // An empty label function leaves only the values, so each line is the prefix, the user, then f
  // and e.
  TEvtLog log("f", "e", [](int) { return std::string(); });
  std::string esperado;
  for (const Case& c : cases) {
    log.LogMsg("x", c.tipo_evento, c.tipo);
    // Severity and identifier vary independently: kEventoErro with kind 2 gives user.err with
    // 0xC0000003.
    esperado += c.inicio + TEvtLog::RetornaUsuarioLogado() + "\\nf\\ne\\n\\nx\n";
  }
  EXPECT_EQ(Read(At("eventos.log")), esperado);
}

TEST_F(TEvtLogTest, WriteFailuresAreIgnored) {
  // The log points into a folder that does not exist: LogMsg must return normally, a direct Envia
  // must report false, and no folder may be created.
  setenv("KOVRA_EVENTLOG", At("sem_pasta/eventos.log").c_str(), 1);
  TEvtLog log("f", "e", Textos());
  log.LogMsg("perdida", kEventoErro, 1);
  SaidaEventos saida("Kovra");
  EXPECT_FALSE(saida.Envia(Severidade::kErro, "perdida"));
  EXPECT_FALSE(std::filesystem::exists(At("sem_pasta")));
}

TEST_F(TEvtLogTest, SystemLogWithoutTheVariable) {
  unsetenv("KOVRA_EVENTLOG");
  TEvtLog log("Configurador", "/opt/kovra/cfkovra", Textos());
  // Reaches the system log when a daemon listens; lost without one, and nothing else happens.
  log.LogMsg("teste do registro de eventos", kEventoInformacao, 0);
  EXPECT_FALSE(std::filesystem::exists(At("eventos.log")));
}

TEST(RetornaUsuarioLogado, NameOfTheProcesssUser) {
  const passwd* pw = getpwuid(getuid());
  EXPECT_EQ(TEvtLog::RetornaUsuarioLogado(), pw != nullptr ? pw->pw_name : "");
}

}  // namespace
}  // namespace ferlun
