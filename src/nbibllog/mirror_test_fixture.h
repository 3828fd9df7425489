// The fixture of the mirror's tests: a fresh installation root whose kovra.ini switches the
// mirror on, the mirror's reports captured, short waits, hub records named by their first
// bytes, and the mirror's files read back as the names of their whole records.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "basico/audit.h"
#include "basico/root_dir_fixture.h"
#include "basico/status_message.h"
#include "nbibllog/mirror_record.h"
#include "nbibllog/mirror_state.h"
#include "qxpr/trace.h"

namespace nbibllog::mirror_testing {

using Strings = std::vector<std::string>;

inline constexpr int kType = 329;
inline const std::vector<std::uint8_t> kExt(521, 'e');
inline constexpr ExportRegion kWhole[] = {{0, 521}};

// The mirror's reports, kept while a test runs: "audit <kind> <text>", "record <letter>
// <size>" (a lost record), "status <text>", else the kind of the attachment.
struct Reports {
  QX_TRACESINK sink{&Reports::Collect};
  static inline std::mutex lock;
  static inline Strings seen;

  static QX_RESULT Collect(const QX_TRACEMSG* record, QX_TRACESINK*) {
    const QX_TRACEPART* first = record->attachments;
    if (first == nullptr || std::strcmp(record->category, "ESPELHO") != 0) return QX_OK;
    std::string line = first->kind;
    if (std::strcmp(first->kind, TRACE_GRAVAAUDIT) == 0) {
      const auto* a = reinterpret_cast<const QX_TRACEMSG_GRAVAAUDIT*>(first);
      line = a->binary ? "record " + std::string(1, static_cast<char>(a->kind)) + " " +
                             std::to_string(a->length)
                       : "audit " + std::to_string(a->kind) + " " +
                             std::string(static_cast<const char*>(a->data), a->length);
    } else if (std::strcmp(first->kind, TRACE_ESCREVEMENSAGEM) == 0) {
      line = std::string("status ") +
             reinterpret_cast<const QX_TRACEMSG_ESCREVEMENSAGEM*>(first)->text;
    }
    std::lock_guard g(lock);
    seen.push_back(line);
    return QX_OK;
  }
  // The reports collected since the last call.
  static Strings Take() {
    std::lock_guard g(lock);
    return std::exchange(seen, {});
  }
};

// Today's local date, "YYYYMMDD".
inline std::string Today() {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y%m%d", &t);
  return buf;
}

// A hub record: 214 bytes whose first bytes name it (the extension is kExt).
inline std::vector<std::uint8_t> Main(const std::string& name) {
  std::vector<std::uint8_t> m(214, 0);
  std::memcpy(m.data(), name.data(), name.size());
  return m;
}

// The log key of `company` (up to 8 characters) and `nsu` (up to 6) on a fixed date.
inline LogKey Key(const char* company, const char* nsu) {
  LogKey k;
  std::memcpy(k.company.data(), company, std::min<std::size_t>(std::strlen(company), 8));
  std::memcpy(k.nsu.data(), nsu, std::min<std::size_t>(std::strlen(nsu), 6));
  std::memcpy(k.date.data(), "20240102", 8);
  return k;
}

// The shared file handles notice within 100 ms that a file was moved or deleted under them;
// tests that move the mirror's files wait this long before the next record.
inline void LetHandlesNotice() { std::this_thread::sleep_for(std::chrono::milliseconds(150)); }

// Waits are short in the tests: a held lock gives up after 40 ms, the retry thread waits
// 60 ms when idle and 10..60 ms between checks.
inline MirrorOptions FastOptions() {
  MirrorOptions o;
  o.instance = kType;
  o.timing.lock_attempts = 4;
  o.timing.write_attempts = 2;
  o.timing.step_wait_ms = 10;
  o.timing.retry_divisor = 1000;
  o.group = [](int, const char*, char*) -> QX_RESULT { return QX_ENODATA; };
  return o;
}

class MirrorFixture : public basico::testing::RootDirTest {
 protected:
  void SetUp() override {
    RootDirTest::SetUp();
    std::filesystem::create_directories(At("config"));
    Put(At("config/kovra.ini"), "[EspelhoLog]\nGeraEspelhoLog=1\n");
    Reports::Take();
    ASSERT_EQ(QX_TraceRegisterSink(&reports_.sink), QX_OK);
    // The mirror's paths are root-relative: handles of an earlier test's root, still shared,
    // must be noticed as gone before this test writes under the same names.
    LetHandlesNotice();
  }
  void TearDown() override {
    mirror_.reset();
    QX_TraceRegisterSink(nullptr);
    RootDirTest::TearDown();
  }

  // Starts the mirror with options `o`.
  void Start(const MirrorOptions& o = FastOptions()) {
    ASSERT_EQ(MirrorState::Create(o, &mirror_), QX_OK);
  }

  // Mirrors record `name` of LOJA0001 with `flag`, synced when `durable`; the mirror's answer.
  QX_RESULT Write(const std::string& name, int flag = 1, bool durable = false) {
    return mirror_->Mirror(kType, kWhole, Key("LOJA0001", "020001"), Main(name), kExt, 0, flag,
                           durable);
  }

  // Today's export file in the export folder `folder`.
  std::string ExportFile(const std::string& folder = "espelho.log") const {
    return At(folder + "/" + Today() + ".log");
  }
  // The temporary file of `date`.
  std::string TempFile(const std::string& date = Today()) const {
    return At("tmp/espelho/0329/" + date + ".log");
  }

  // `names` followed by the names (first bytes of the main record) of the records of `path`,
  // in order; "?" ends the list at bytes that are not a whole record. A missing file adds
  // nothing.
  static Strings Names(const std::string& path, Strings names = {}) {
    if (!std::filesystem::exists(path)) return names;
    const std::string bytes = Read(path);
    const std::span data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    MirrorRecordView v;
    std::size_t pos = 0;
    QX_RESULT rc;
    while ((rc = ReadMirrorRecord(data, &pos, &v)) == QX_OK)
      names.emplace_back(reinterpret_cast<const char*>(v.data.data()));
    if (rc != QX_ENODATA) names.emplace_back("?");
    return names;
  }

  // Waits (within a generous bound) until the mirror is in diversion state `state`; true when
  // it is.
  bool Await(int state) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (mirror_->diversion() != state && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return mirror_->diversion() == state;
  }

  std::unique_ptr<MirrorState> mirror_;
  Reports reports_;
};

}  // namespace nbibllog::mirror_testing
