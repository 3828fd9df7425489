/*
 * Checks journal lines written on pipes, which stand in for a journal stream: the prefix of each
 * level, the removal of trailing line breaks and the blanking of control characters. A
 * pseudo-terminal shows that SaidaEmTerminal tells the two kinds of console apart. JournalSinkTest
 * installs the trace sink in a test root and shows that only notices, errors and the level-20
 * trace text are echoed, and only while an echo stream is set.
 */
#include "basico/journal_line.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "basico/audit.h"
#include "basico/console_fixture.h"
#include "basico/root_dir_fixture.h"
#include "basico/trace_sink.h"

namespace {

using basico::testing::Console;

TEST(JournalLine, EachLevelGetsItsPriorityPrefixOnOneLine) {
  struct Case {
    int nivel;
    const char* texto;
    const char* linha;
  } cases[] = {
      {QX_AUDIT_ERRO, "Erro na definicao da Log", "<3>Erro na definicao da Log\n"},
      {QX_AUDIT_AVISO, "Parada solicitada (sinal 15)", "<5>Parada solicitada (sinal 15)\n"},
      {QX_AUDIT_TRACE, "inicializa", "inicializa\n"},
      {20, "outro nivel", "outro nivel\n"},
      {QX_AUDIT_ERRO, "Erro Consistencia: campo\n", "<3>Erro Consistencia: campo\n"},
      {QX_AUDIT_AVISO, "duas\nlinhas\tcom \033[2J", "<5>duas linhas com  [2J\n"},
  };
  // A new pipe for each case, so each read holds the output of exactly one call.
  for (const Case& c : cases) {
    Console pipe(false);
    ASSERT_NE(pipe.out(), nullptr);
    EXPECT_FALSE(basico::SaidaEmTerminal(pipe.out()));
    basico::EscreveLinhaJornal(pipe.out(), c.nivel, c.texto);
    // With the writing end closed, read returns 0 at the end of the data and Le(SIZE_MAX) stops
    // there instead of waiting 10 s.
    pipe.Fecha();
    EXPECT_EQ(pipe.Le(SIZE_MAX), c.linha) << c.texto;
  }
  Console terminal(true);
  ASSERT_NE(terminal.out(), nullptr);
  EXPECT_TRUE(basico::SaidaEmTerminal(terminal.out()));
}

class JournalSinkTest : public basico::testing::RootDirTest {
 protected:
  void SetUp() override {
    RootDirTest::SetUp();
    // The sink is installed with no filter callback.
    ASSERT_EQ(QX_TraceSinkInstala(0, 20, 0, nullptr, nullptr), QX_OK);
  }
  void TearDown() override {
    QX_TraceSinkRemove();
    RootDirTest::TearDown();
  }
};

// Notices and errors reach the journal stream once it is set, each as one prefixed line; other
// audit records (framework texts, message dumps) never do.
TEST_F(JournalSinkTest, NoticesAndErrorsAreWrittenAsJournalLines) {
  Console pipe(false);
  ASSERT_NE(pipe.out(), nullptr);
  // Written before the echo stream is set, so "antes" must not appear in the output.
  QX_AuditEntrada(QX_AUDIT_ERRO, "antes", "", "teste", "a.cpp", 1);  // not set yet
  QX_TraceSinkEcoJornal(pipe.out());
  QX_AuditEntrada(QX_AUDIT_AVISO, "Versao 8.0.0.1 ativado corretamente...", "", "main", "a.cpp", 2);
  QX_AuditEntrada(QX_AUDIT_ERRO, "Erro na definicao da Log", "", "inicializa", "a.cpp", 3);
  QX_AuditEntrada(QX_AUDIT_TRACE, "texto do framework", "", "teste", "a.cpp", 4);
  // The message dump and the level-trace entry above it must not reach the stream.
  QX_AuditDump('1', 4, "1234", "", "teste", "a.cpp", 5);
  // The expectation shows this level-20 trace text reaching the stream as an error line, in the
  // sink's ctx/lvl/msg/file/line form.
  QX_TraceText(20, "qxpr/file", "arquivo.cpp", 42, "falhou");
  QX_TraceSinkEcoJornal(nullptr);
  QX_AuditEntrada(QX_AUDIT_ERRO, "depois", "", "teste", "a.cpp", 6);  // not set any more
  pipe.Fecha();
  EXPECT_EQ(pipe.Le(SIZE_MAX),
            "<5>Versao 8.0.0.1 ativado corretamente...\n"
            "<3>Erro na definicao da Log\n"
            "<3>ctx:qxpr/file,lvl:20,msg:\"falhou\",file:arquivo.cpp,line:42\n");
}

}  // namespace
