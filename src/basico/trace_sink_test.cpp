/*
 * Checks the framework's trace sink end to end: each test installs it with chosen levels, emits
 * traces and audit or status entries, then reads back what reached the audit files, the status
 * files and standard error. The fixture makes the test folder the installation root, gives the
 * audit a clock that only the tests move and opens an audit there. TearDown undoes this in
 * reverse, and removing the sink also makes the repeat filter forget its last trace, so a trace
 * kept by one test cannot drop the same trace in the next. The formatting test calls
 * basico::FormataTrace directly and needs no fixture.
 */
#include "basico/trace_sink.h"

#include <climits>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "basico/root_dir_fixture.h"
#include "basico/audit.h"
#include "basico/kovra_path.h"
#include "basico/status_message.h"
#include "qxpr/crash_report.h"
#include "qxpr/current_dir.h"
#include "qxpr/temp_dir_fixture.h"

namespace {

namespace fs = std::filesystem;

// Never reset between tests, so time only moves forward across the whole run.
std::atomic<std::int64_t> g_now_ms{1'700'000'000'000};
std::int64_t FakeClock() { return g_now_ms.load(); }

// The test's folder is the installation root with an open audit; the clock stands still
// unless a test moves it.
class TraceSinkTest : public basico::testing::RootDirTest {
 protected:
  void SetUp() override {
    RootDirTest::SetUp();
    QX_AuditDefineRelogio(&FakeClock);
    QX_AuditAbre(nullptr, nullptr, "329", "banner", -1);
  }
  void TearDown() override {
    QX_AuditFecha();
    QX_TraceSinkRemove();
    QX_AuditDefineRelogio(nullptr);
    RootDirTest::TearDown();
  }

  // The audit records after the head, as "<kind>|<data without the notes>".
  std::vector<std::string> AuditRecords() const {
    std::vector<std::string> out;
    // No audit folder means nothing was written; this avoids directory_iterator failing on a
    // missing path.
    if (!fs::exists(At("audit"))) return out;
    for (const auto& e : fs::directory_iterator(At("audit"))) {
      const std::string bytes = Read(e.path().string());
      const std::span<const std::uint8_t> span(
          reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
      std::size_t pos = 0;
      basico::AuditRecordView r;
      bool head = true;
      // The first record of each file is its head and is skipped; head is reset for every file.
      while (basico::AuditLeRegistro(span, &pos, &r) == QX_OK) {
        std::string data(reinterpret_cast<const char*>(r.data.data()), r.data.size());
        // find returns npos when a marker is absent, and npos is the largest size_t, so min picks
        // whichever marker occurs first and stays npos only when neither does.
        const std::size_t note = std::min(data.find("[Ta="), data.find("[F=1]"));
        if (note != std::string::npos) data.erase(note);
        if (!head) out.push_back(std::to_string(r.kind) + "|" + data);
        head = false;
      }
    }
    return out;
  }

  // The texts of the status files.
  std::vector<std::string> StatusTexts() const {
    std::vector<std::string> out;
    if (!fs::exists(At("tmp"))) return out;
    for (const auto& e : fs::directory_iterator(At("tmp"))) {
      const std::string bytes = Read(e.path().string());
      // Skips the first QX_STATUS_NOME_MAX bytes of each file and takes the text up to the next
      // NUL.
      out.push_back(std::string(bytes.c_str() + QX_STATUS_NOME_MAX));
    }
    // Sorted because the order of directory entries is unspecified.
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(TraceSinkTest, RepeatsWithinOneSecondAreDropped) {
  // Only the audit takes level 20; both 0 levels keep console and status out, and level 20 is
  // below 40, so every record is kind 17.
  ASSERT_EQ(QX_TraceSinkInstala(0, 20, 0, nullptr, nullptr), QX_OK);
  const auto trace = [](const char* text) {
    QX_TraceText(20, "qxpr/file", "arquivo.cpp", 42, "%s", text);
  };
  trace("falhou");
  trace("falhou");  // same position and text: dropped
  // A dropped repeat does not move the window: the kept trace at t0 is still the last, and 999 is
  // below 1000.
  g_now_ms += 999;
  trace("falhou");  // still within the second of the first
  trace("outra");   // another text
  // Kept, because the last trace is now "outra"; the window restarts at t0+999.
  trace("falhou");  // a repeat, but not of the last trace
  // Now t0+1999, exactly 1000 after the last kept one, which is not below the window, so it is
  // kept.
  g_now_ms += 1000;
  trace("falhou");  // a second later
  QX_TraceText(20, "qxpr/file", "arquivo.cpp", 43, "falhou");  // another line

  const std::string f = "17|ctx:qxpr/file,lvl:20,msg:\"falhou\",file:arquivo.cpp,line:42";
  const std::string o = "17|ctx:qxpr/file,lvl:20,msg:\"outra\",file:arquivo.cpp,line:42";
  const std::string l43 = "17|ctx:qxpr/file,lvl:20,msg:\"falhou\",file:arquivo.cpp,line:43";
  EXPECT_EQ(AuditRecords(), (std::vector<std::string>{f, o, f, f, l43}));
}

TEST_F(TraceSinkTest, RoutesByLevel) {
  // Console 10, audit 50, status 30: level 10 goes everywhere, 30 to audit and status, 40 and 50
  // to the audit only, 60 nowhere; each line number equals its level.
  ASSERT_EQ(QX_TraceSinkInstala(10, 50, 30, nullptr, nullptr), QX_OK);
  testing::internal::CaptureStderr();
  for (int level : {10, 30, 40, 50, 60}) {
    QX_TraceText(level, "biblkovra/msgqueue", "q.cpp", level, "n%d", level);
  }
  const std::string console = testing::internal::GetCapturedStderr();

  EXPECT_EQ(console, "ctx:biblkovra/msgqueue,lvl:10,msg:\"n10\",file:q.cpp,line:10\n");
  const std::vector<std::string> audit = AuditRecords();
  ASSERT_EQ(audit.size(), 4u);
  EXPECT_EQ(audit[0].substr(0, 3), "17|");  // 10
  EXPECT_EQ(audit[1].substr(0, 3), "17|");  // 30
  EXPECT_EQ(audit[2].substr(0, 3), "16|");  // 40 and above count as notices
  EXPECT_EQ(audit[3], "16|ctx:biblkovra/msgqueue,lvl:50,msg:\"n50\",file:q.cpp,line:50");
  EXPECT_EQ(StatusTexts(),
            (std::vector<std::string>{"ctx:biblkovra/msgqueue,lvl:10,msg:\"n10\",file:q.cpp,line:10",
                                      "ctx:biblkovra/msgqueue,lvl:30,msg:\"n30\",file:q.cpp,line:30"}));
}

TEST_F(TraceSinkTest, FilterSeesOnlyLowerLayerTraces) {
  struct Seen {
    int calls = 0;
  } seen;
  // A lambda without captures converts to the function pointer; the count comes back through data.
  const QX_TRACE_FILTRO filter = [](const QX_TRACEMSG* record, void* data) {
    ++static_cast<Seen*>(data)->calls;
    return std::strcmp(record->category, "biblkovra/lib_kovprods") != 0;
  };
  ASSERT_EQ(QX_TraceSinkInstala(0, 20, 0, filter, &seen), QX_OK);
  QX_TraceText(20, "biblkovra/lib_kovprods", "p.cpp", 1, "fora");
  QX_TraceText(20, "biblkovra/radix", "r.cpp", 2, "dentro");
  // The sink routes audit entries and status messages by their kind tag before the filter, so
  // neither raises seen.calls above 2.
  QX_AuditEntrada(16, "entrada", "MIRVAK", "f", "x", 3);
  QX_MensagemStatus("MIRVAK", "f", "x", 4, "status");

  EXPECT_EQ(seen.calls, 2);
  const std::vector<std::string> audit = AuditRecords();
  ASSERT_EQ(audit.size(), 2u);
  EXPECT_NE(audit[0].find("msg:\"dentro\""), std::string::npos);
  EXPECT_EQ(audit[1], "16|entrada");
  EXPECT_EQ(StatusTexts(), std::vector<std::string>{"status"});
}

TEST_F(TraceSinkTest, NothingReachesFilesWithoutTheSink) {
  // These reach their files only through the sink's handlers, so with no sink installed both lists
  // stay empty.
  QX_AuditEntrada(16, "entrada", "MIRVAK", "f", "x", 1);
  QX_MensagemStatus("MIRVAK", "f", "x", 2, "status");
  EXPECT_TRUE(AuditRecords().empty());
  EXPECT_TRUE(StatusTexts().empty());
}

TEST(TraceFormat, ChainItemsAndLimit) {
  QX_TRACEMSG_LIBC libc{{"QX_TRACEMSG_LIBC", nullptr}, "open", 2};
  QX_TRACEMSG_ALLOC fresh{{"QX_TRACEMSG_ALLOC", nullptr}, 64, nullptr, 0};
  QX_TRACEMSG_ALLOC resize{{"QX_TRACEMSG_ALLOC", nullptr}, 128,
                           reinterpret_cast<const void*>(0x1000), 0};
  QX_TRACEMSG_WIN32EXCEPTION exc{{"QX_TRACEMSG_WIN32EXCEPTION", nullptr}, "EXCEPTION_BREAKPOINT",
                                 reinterpret_cast<const void*>(0x2000), 0};
  QX_TRACEMSG_SRC frame{{"QX_TRACEMSG_SRC", nullptr}, "qxpr/file", "QX_FileOpen", "file.cpp", 9};
  libc.part.next = &fresh.part;
  fresh.part.next = &resize.part;
  // A kind AppendItem does not know leaves the position unchanged, so the chain continues with the
  // exception after it.
  resize.part.next = &frame.part;  // frames say nothing in the line
  frame.part.next = &exc.part;
  const QX_TRACEMSG record{"QX_TRACEMSG", &libc.part, "qxpr/file", "", "file.cpp", 77, 30};

  char out[256];
  basico::FormataTrace(&record, out, sizeof out);
  EXPECT_STREQ(out,
               "ctx:qxpr/file,lvl:30,msg:\"\",file:file.cpp,line:77,libc:open:2,malloc(64),"
               "realloc(0x1000,128),win32exc:EXCEPTION_BREAKPOINT:0x2000");

  const std::string long_text(300, 'x');
  const QX_TRACEMSG big{"QX_TRACEMSG", nullptr, nullptr, long_text.c_str(), nullptr, 1, 10};
  // cap is min(256, 201) = 201, so the 300 characters are cut at 200; the null category prints as
  // "ctx:".
  EXPECT_EQ(basico::FormataTrace(&big, out, sizeof out), 200u);
  EXPECT_EQ(std::string(out).substr(0, 23), "ctx:,lvl:10,msg:\"xxxxxx");
  char small[16];
  // Here the buffer is the smaller bound: cap 16 leaves 15 characters and the NUL.
  EXPECT_EQ(basico::FormataTrace(&big, small, sizeof small), 15u);
}

}  // namespace
