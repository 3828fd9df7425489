// The fixture of the log's tests through its public calls: a fresh installation root whose
// conflog.ini points the log folder into it, a context of the test's own, the NBIBLLOG traces
// captured, and records of the hub's layout with a tag of the test's own.
#pragma once

#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "basico/root_dir_fixture.h"
#include "biblkovra/shared_file.h"
#include "nbibllog/hub_definition.h"
#include "nbibllog/log.h"
#include "nbibllog/log_header.h"
#include "qxpr/byte_order.h"
#include "qxpr/temp_dir_fixture.h"
#include "qxpr/trace.h"

namespace nbibllog::testing {

inline constexpr int kMain = 214;
inline constexpr int kExt = 521;
inline constexpr int kType = 329;
inline constexpr std::size_t kTag = 150;  // a free part of the main record for the tests' own marks

using Main = std::array<std::uint8_t, kMain>;
using Ext = std::array<std::uint8_t, kExt>;

inline void PutText(std::span<std::uint8_t> r, std::size_t at, const std::string& text) {
  std::memcpy(r.data() + at, text.data(), text.size());
}

// The tag of a main record: the text at kTag up to its NUL.
inline std::string TagOf(const Main& m) {
  const auto* text = reinterpret_cast<const char*>(m.data()) + kTag;
  return std::string(text, strnlen(text, kMain - kTag));
}

// A main record of `company` with a card number and a tag of the test's own.
inline Main MakeMain(const std::string& company, const std::string& tag) {
  Main m{};
  PutText(m, 0, "PDV00001");
  PutText(m, 57, "41111111111111112222");
  PutText(m, 185, company);
  qxpr::StoreLE16(m, 210, kType);
  PutText(m, kTag, tag);
  return m;
}

inline Ext MakeExt(const std::string& tag) {
  Ext e{};
  for (std::size_t i = 0; i < e.size(); ++i) e[i] = static_cast<std::uint8_t>(i * 7 + 3);
  PutText(e, 0, tag);
  return e;
}

// Traces of category NBIBLLOG, kept while a test runs.
struct TraceCapture {
  QX_TRACESINK sink{&TraceCapture::Collect};
  static inline std::mutex lock;
  static inline std::vector<std::string> messages;

  static QX_RESULT Collect(const QX_TRACEMSG* record, QX_TRACESINK*) {
    if (std::string(record->category) != "NBIBLLOG") return QX_OK;
    std::lock_guard g(lock);
    messages.emplace_back(record->message);
    return QX_OK;
  }
  static bool Saw(const std::string& text) { return Count(text) > 0; }
  static std::size_t Count(const std::string& text) {
    std::lock_guard g(lock);
    std::size_t n = 0;
    for (const auto& m : messages)
      if (m.find(text) != std::string::npos) ++n;
    return n;
  }
};

// Now, or `now` moved by `days`, in local time by `format`.
inline std::string Today(const char* format, int days = 0) {
  const std::time_t now = std::time(nullptr) + static_cast<std::time_t>(days) * 86400;
  std::tm t{};
  localtime_r(&now, &t);
  char buf[16];
  std::strftime(buf, sizeof buf, format, &t);
  return buf;
}

// The NSU of index `i` of today's day-mode file.
inline std::string DayNsu(unsigned i) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d%04u", std::stoi(Today("%d")), i);
  return buf;
}

// The header of the file `bytes` holds: its state, and its values when it is valid.
inline HeaderState HeaderIn(const std::string& bytes, HeaderValues* v) {
  return ParseHeader(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                     v);
}

class LogTest : public basico::testing::RootDirTest {
 protected:
  void SetUp() override {
    RootDirTest::SetUp();
    std::filesystem::create_directories(At("config"));
    // The log folder is absolute so that no two tests share a file name.
    WriteConflog("[Log]\nPathLogsKovra=" + At("log") +
                 "\n[LogFlex]\nHabilitaModo500K=0\nHabilitaModoTronco=0\n");
    ASSERT_EQ(QX_TraceRegisterSink(&capture_.sink), QX_OK);
    {
      std::lock_guard g(TraceCapture::lock);
      TraceCapture::messages.clear();
    }
    ASSERT_EQ(QX_LogInicializa(&ctx_), QX_OK);
  }
  void TearDown() override {
    if (ctx_ != nullptr) {
      EXPECT_EQ(QX_LogFinaliza(&ctx_), QX_OK);
    }
    QX_TraceRegisterSink(nullptr);
    RootDirTest::TearDown();
  }

  static std::string Content(const std::string& path) { return TempDirTest::Read(path); }

  void WriteConflog(const std::string& text) { Put(At("config/conflog.ini"), text); }

  // conflog.ini with the log folder of the test in [Log], followed by `more` (the rest of
  // [Log], then other sections).
  void WriteLogConfig(const std::string& more) {
    WriteConflog("[Log]\nPathLogsKovra=" + At("log") + "\n" + more);
  }

  void Define(const QX_LogDefinicao& d = nbibllog::HubLogDefinition()) {
    ASSERT_EQ(QX_LogDefineEstrutura(ctx_, &d, sizeof d), QX_OK);
  }

  // A fresh context with the hub's definition: no file state of the old one survives.
  void Restart() {
    ASSERT_EQ(QX_LogFinaliza(&ctx_), QX_OK);
    ASSERT_EQ(QX_LogInicializa(&ctx_), QX_OK);
    Define();
  }

  // Inserts and returns the NSU ("" on failure, with the result in `*rc`).
  std::string Insert(Main& m, const Ext* e, const char* company = "LOJA0001",
                     QX_RESULT* rc = nullptr, const char* date = nullptr,
                     const char* terminal = "PDV00001") {
    char nsu[7] = {};
    const QX_LogPreenche fill[] = {{2, nsu}, {-1, nullptr}};
    const QX_RESULT r =
        QX_LogInsereCacheV(ctx_, company, terminal, m.data(), e ? e->data() : nullptr, date, 0,
                           fill);
    if (rc != nullptr) *rc = r;
    return r == QX_OK ? nsu : "";
  }

  QX_RESULT Read(const std::string& nsu, Main* m, Ext* e, const char* company = "LOJA0001",
                 const char* date = nullptr) {
    return QX_LogLeCache(ctx_, company, "PDV00001", m->data(), e ? e->data() : nullptr,
                         nsu.c_str(), date);
  }

  std::string LogPath() const { return At("log/LOG_" + Today("%m%d") + ".dat"); }
  std::string ExtPath() const { return At("log/EXT_" + Today("%m%d") + ".329"); }
  // The day's company files of `company` (numbered placement).
  std::string CompanyLog(const std::string& company, int days = 0) const {
    return At("log/empresas/" + company + "/LOG_" + Today("%m%d", days) + ".329");
  }
  std::string CompanyExt(const std::string& company, int days = 0) const {
    return At("log/empresas/" + company + "/EXT_" + Today("%m%d", days) + ".329");
  }

  QX_LogContexto* ctx_ = nullptr;
  TraceCapture capture_;
};

// The company of the records of LogCallsTest.
inline constexpr const char* kCompany = "LOJA0001";

// The fixture of the tests that watch the log's system calls: the mirror is off (its files are
// not the log's), and each run of a test works on a log folder of its own.
class LogCallsTest : public LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    Put(At("config/kovra.ini"), "[EspelhoLog]\nGeraEspelhoLog=0\n");
    // Every use of a shared handle asks about its file, however fast the run: a sweep counts
    // the calls of a run without faults and fails each of them in later runs.
    BK_SharedFileCheckIntervals(0, 0);
  }
  void TearDown() override {
    BK_SharedFileCheckIntervals(BK_SHAREDFILE_NAME_CHECK_US, BK_SHAREDFILE_PATH_CHECK_US);
    LogTest::TearDown();
  }

  // A fresh context on the log folder of `run`, which does not exist yet (the day's files do
  // not either); returns the folder, also kept in folder_.
  const std::string& FreshDay(int run) {
    folder_ = At("run" + std::to_string(run));
    WriteConflog("[Log]\nPathLogsKovra=" + folder_ +
                 "\n[LogFlex]\nHabilitaModo500K=0\nHabilitaModoTronco=0\n");
    Restart();
    return folder_;
  }

  // Inserts a record of kCompany whose main and extension records carry `tag`; returns
  // its NSU ("" on failure), with the result in `*rc`.
  std::string InsertOne(const std::string& tag, QX_RESULT* rc) {
    Main m = MakeMain(kCompany, tag);
    const Ext e = MakeExt(tag);
    return Insert(m, &e, kCompany, rc);
  }

  std::string folder_;  // the log folder of the current run
};

}  // namespace nbibllog::testing
