/*
 * Tests RunStatsCommand against a counters file that the hub's own writer,
 * mirvak::GravaContadores, puts under tmp/ in the fixture's folder. Write dates the file
 * age_seconds in the past, and sets its start 3723 s before that so the uptime reads "0d
 * 01:02:03". The expected lines show the six request counts in order as transaction to other, and
 * the six outcomes as approved to recovered. The cases cover a fresh file, a stale file under
 * --watch, a missing file and bad command lines.
 */
#include "kovctl/stats_command.h"

#include <filesystem>

#include "kovctl/command_test_fixture.h"
#include "mirvak/hub_counters.h"

namespace kovctl {
namespace {

class StatsCommandTest : public testing::CommandTest<RunStatsCommand> {
 protected:
  void Write(std::int64_t age_seconds) {
    std::filesystem::create_directories(At("tmp"));
    mirvak::RetratoContadores r;
    r.agora = static_cast<std::int64_t>(std::time(nullptr)) - age_seconds;
    r.inicio = r.agora - 3723;
    r.pedidos = {44, 5, 10, 10, 10, 0};
    r.desfechos = {30, 10, 3, 2, 10, 1};
    r.em_voo = 2;
    r.latencia_p50_us = 46;
    // These two values land on either side of the one-millisecond switch: 46 prints "46 us" and
    // 25000 prints "25.0 ms".
    r.latencia_p99_us = 25000;
    ASSERT_EQ(mirvak::GravaContadores(r, At("tmp/kovmirvak.stats").c_str(), ""), QX_OK);
  }
};

TEST_F(StatsCommandTest, ShowsWhatTheHubWrote) {
  Write(0);
  ASSERT_EQ(Run({"--root", dir_}), kExitOk) << err_.str();
  EXPECT_NE(Line("kovmirvak up ").find("0d 01:02:03"), std::string::npos) << out_.str();
  EXPECT_EQ(Line("requests"), "requests      transaction 44  open/close 5  reversal 10  "
                              "confirmation 10  non-confirmation 10  other 0  repeated 0  ");
  EXPECT_EQ(Line("transactions"), "transactions  approved 30  refused 10  undone 3  "
                                  "timed-out 2  reversed 10  recovered 1  ");
  EXPECT_EQ(Line("latency"), "latency       p50 46 us  p99 25.0 ms  events-last-minute 0  ");
  // A fresh file prints no WARNING line, so Line returns an empty string.
  EXPECT_EQ(Line("WARNING"), "");
}

TEST_F(StatsCommandTest, FlagsAFileTheHubStoppedWriting) {
  Write(60);
  ASSERT_EQ(Run({"--root", dir_, "--watch", "--times", "2"}), kExitOk);
  // A 60-second-old file reports "60" (or "61" if the clock ticks), so only the "6" prefix is
  // fixed. "--times 2" ends the watch after two screens, which takes about one second.
  EXPECT_NE(Line("WARNING: not rewritten for 6").find("the hub is stopped"), std::string::npos)
      << out_.str();
}

TEST_F(StatsCommandTest, NoFileAndBadCommandLines) {
  // This test never writes the file, so reading fails.
  EXPECT_EQ(Run({"--root", dir_}), kExitFailure);
  EXPECT_NE(err_.str().find("cannot read"), std::string::npos);
  EXPECT_EQ(Run({"--bogus"}), kExitUsage);
  EXPECT_EQ(Run({"--times", "0"}), kExitUsage);
  EXPECT_EQ(Run({"--root"}), kExitUsage);
  EXPECT_EQ(Run({"--help"}), kExitOk);
}

}  // namespace
}  // namespace kovctl
