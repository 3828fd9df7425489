/*
 * Checks the log helpers on real files in a temporary folder. DataHoraLog is compared with a fixed
 * format. LogMsg and Debug must write their first line once and append after it, and they must
 * report an open or write failure with false.
 */
#include "ferlun/helpers/lib_log.h"

#include <ctime>
#include <filesystem>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "qxpr/temp_dir_fixture.h"

namespace ferlun {
namespace {

class LibLogTest : public qxpr::testing::TempDirTest {};

// Matches any "DD/MM/YYYY hh:mm:ss", so the file checks do not depend on the clock.
const char* const kDataHora = "\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d";

TEST(DataHoraLog, LocalDateAndTime) {
  struct Case {
    int ano, mes, dia, hora, minuto, segundo;
    const char* texto;
  } const cases[] = {
      {2026, 3, 5, 7, 8, 9, "05/03/2026 07:08:09"},
      {1999, 12, 31, 23, 59, 58, "31/12/1999 23:59:58"},
  };
  for (const Case& c : cases) {
    std::tm tm{};
    tm.tm_year = c.ano - 1900;
    tm.tm_mon = c.mes - 1;
    tm.tm_mday = c.dia;
    tm.tm_hour = c.hora;
    tm.tm_min = c.minuto;
    tm.tm_sec = c.segundo;
    // With -1, mktime works out daylight saving itself, so converting back with localtime gives
    // the same wall-clock fields.
    tm.tm_isdst = -1;
    EXPECT_EQ(DataHoraLog(std::mktime(&tm)), c.texto);
  }
}

TEST_F(LibLogTest, LogMsgStartsANewFileAndAppends) {
  EXPECT_TRUE(LogMsg(At("log.txt"), "primeira", true));
  EXPECT_TRUE(LogMsg(At("log.txt"), "segunda", false));
  // Only the first call creates the file, so the header appears once. The second call passes
  // false, so its line has no date.
  const std::regex esperado(std::string("^") + kDataHora + " - LogMsg\\(\\) - Inicializalização\\.\\.\\.\n" +
                            kDataHora + " - primeira\nsegunda\n$");
  EXPECT_TRUE(std::regex_match(Read(At("log.txt")), esperado)) << Read(At("log.txt"));
  // The folder does not exist, so the file cannot be created and LogMsg returns false.
  EXPECT_FALSE(LogMsg(At("nao_ha/log.txt"), "x", true));
}

TEST_F(LibLogTest, DebugWritesDebugLog) {
  // The temporary folder is passed as the folder, so debug.log is created where the next check
  // reads it.
  EXPECT_TRUE(Debug("um", At("")));
  EXPECT_TRUE(Debug("dois", At("")));
  EXPECT_EQ(Read(At("debug.log")), "Debug()\num\ndois\n");
  EXPECT_FALSE(Debug("x", At("nao_ha")));
}

TEST(LogMsg, AFailedWriteIsReported) {
  // /dev/full exists (no initialisation line is written) and refuses every write.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  EXPECT_FALSE(LogMsg("/dev/full", "perdida", true));
}

}  // namespace
}  // namespace ferlun
