// The log's insert, read, rewrite and search with one system call made to fail: for each call
// an operation makes and each fault (EIO, ENOSPC, a short write, EINTR), a fresh day file, the
// fault at that call, then the checks that nothing was lost, half-written or reported wrongly.
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nbibllog/log_search.h"
#include "nbibllog/log_test_fixture.h"
#include "qxpr/fault_injection.h"
#include "qxpr/fault_sweep.h"

namespace {

using nbibllog::testing::Ext;
using nbibllog::testing::kCompany;
using nbibllog::testing::Main;
using nbibllog::testing::MakeExt;
using nbibllog::testing::MakeMain;
using nbibllog::testing::TagOf;
using nbibllog::testing::Today;
using qxpr::InjectedFault;

// What the day's records must be: NSU -> tag of the main record (the extension carries the
// same tag).
using Expected = std::map<std::string, std::string>;

class LogFaultsTest : public nbibllog::testing::LogCallsTest {
 public:
  using LogTest::ctx_;
  using LogTest::Read;

  // Inserts a record tagged `tag`; its NSU joins `expected` on success.
  QX_RESULT InsertTagged(const std::string& tag, Expected& expected) {
    QX_RESULT rc = QX_OK;
    const std::string nsu = InsertOne(tag, &rc);
    if (rc == QX_OK) expected[nsu] = tag;
    return rc;
  }

  // The tag of main record `m`, marked "mixed:" when extension record `e` carries another one
  // (the log keeps parts of a rewritten extension record, never its first bytes).
  static std::string Whole(const Main& m, const Ext& e) {
    const std::string tag = TagOf(m);
    const Ext want = MakeExt(tag);
    return std::equal(want.begin(), want.begin() + 16, e.begin()) ? tag : "mixed:" + tag;
  }

  // Reads `nsu`; the tag of its main record, after checking that the extension matches it.
  // "" when the read fails.
  std::string TagAt(const std::string& nsu) {
    Main m{};
    Ext e{};
    if (Read(nsu, &m, &e) != QX_OK) return "";
    return Whole(m, e);
  }

  // Walks the day with the log's own search: the tags in index order; "!" and the code end
  // the list at a failed read.
  std::vector<std::string> Walk() {
    std::vector<std::string> tags;
    QX_LogBusca* busca = nullptr;
    QX_RESULT rc = QX_LogIniciaBusca(ctx_, &busca, kCompany, nullptr, Today("%m%d").c_str(),
                                     nullptr, 1, 0);
    if (rc == QX_ENODATA || rc == QX_FINISHED) return tags;
    if (rc != QX_OK) return {"!" + std::to_string(rc)};
    Main m{};
    Ext e{};
    while ((rc = QX_LogLeBusca(ctx_, busca, m.data(), e.data())) == QX_OK) {
      tags.push_back(Whole(m, e));
    }
    if (rc != QX_FINISHED) tags.push_back("!" + std::to_string(rc));
    QX_LogFinalizaBusca(&busca);
    return tags;
  }
};

// The calls counted and failed are those on the day's files and their folder: the reads of the
// configuration beside them come and go with its cache.

// One operation of the log on a day file that holds one record ("seed"); `expected` is what the
// day holds before, and the operation updates it with what it reports done. `maybe` gets the
// tags a failed operation may or may not have left (whole) in the file.
struct Operation {
  const char* name;
  bool seeded;  // false: the operation starts the day (its files do not exist)
  QX_RESULT (*run)(LogFaultsTest& t, Expected& expected, std::vector<std::string>& maybe);
};

TEST_F(LogFaultsTest, EveryCallOfEveryOperationFailsInTurn) {
  static const Operation kOperations[] = {
      {"insert starting the day", false,
       [](LogFaultsTest& t, Expected& x, std::vector<std::string>& maybe) -> QX_RESULT {
         maybe.push_back("new");
         return t.InsertTagged("new", x);
       }},
      {"insert", true,
       [](LogFaultsTest& t, Expected& x, std::vector<std::string>& maybe) -> QX_RESULT {
         maybe.push_back("new");
         return t.InsertTagged("new", x);
       }},
      {"read", true,
       [](LogFaultsTest& t, Expected& x, std::vector<std::string>&) -> QX_RESULT {
         const std::string nsu = x.begin()->first;
         Main m{};
         Ext e{};
         const QX_RESULT rc = t.Read(nsu, &m, &e);
         if (rc == QX_OK) {
           EXPECT_EQ(TagOf(m), x.begin()->second);
           EXPECT_EQ(e, MakeExt(x.begin()->second));
         } else {
           EXPECT_EQ(m, Main{}) << "a failed read leaves its buffers zeroed";
           EXPECT_EQ(e, Ext{}) << "a failed read leaves its buffers zeroed";
         }
         return rc;
       }},
      {"read and rewrite", true,
       [](LogFaultsTest& t, Expected& x, std::vector<std::string>& maybe) -> QX_RESULT {
         // As the hub does: the record as read (it carries its extension index), changed.
         const std::string nsu = x.begin()->first;
         Main m{};
         Ext e{};
         if (const QX_RESULT rc = t.Read(nsu, &m, &e); rc != QX_OK) return rc;
         const Main fresh = MakeMain(kCompany, "rewritten");
         std::copy(fresh.begin() + nbibllog::testing::kTag, fresh.end(),
                   m.begin() + nbibllog::testing::kTag);
         e = MakeExt("rewritten");
         const QX_RESULT rc = QX_LogGravaCache(t.ctx_, kCompany, "PDV00001", m.data(), e.data(),
                                               nsu.c_str(), nullptr, 0);
         if (rc == QX_OK) x[nsu] = "rewritten";
         maybe.push_back("rewritten");
         return rc;
       }},
      {"search", true,
       [](LogFaultsTest& t, Expected& x, std::vector<std::string>&) -> QX_RESULT {
         QX_LogBusca* busca = nullptr;
         QX_RESULT rc = QX_LogIniciaBusca(t.ctx_, &busca, kCompany, nullptr,
                                          Today("%m%d").c_str(), nullptr, 1, 0);
         if (rc != QX_OK) return rc;
         Main m{};
         Ext e{};
         std::vector<std::string> tags;
         while ((rc = QX_LogLeBusca(t.ctx_, busca, m.data(), e.data())) == QX_OK) {
           tags.push_back(Whole(m, e));
         }
         QX_LogFinalizaBusca(&busca);
         if (rc != QX_FINISHED) return rc;
         std::vector<std::string> want;
         for (const auto& [nsu, tag] : x) want.push_back(tag);
         EXPECT_EQ(tags, want);
         return QX_OK;
       }},
  };
  qxpr::FaultInjector faults(qxpr::FaultInjector::Threads::kThisThread);
  int run = 0;
  for (const Operation& op : kOperations) {
    SCOPED_TRACE(op.name);
    Expected expected;
    std::vector<std::string> maybe;
    QX_RESULT rc = QX_OK;
    const auto figures = qxpr::SweepFaults(
        faults,
        [&](int) -> std::string {
          const std::string folder = FreshDay(++run);
          expected.clear();
          maybe.clear();
          if (op.seeded) {
            EXPECT_EQ(InsertTagged("seed", expected), QX_OK);
          }
          return folder;
        },
        [&] {
          rc = op.run(*this, expected, maybe);
          return rc == QX_OK;
        },
        [&](InjectedFault fault, std::uint64_t, bool, const std::vector<std::string>& texts) {
          // The layer retries an interrupted call and completes a short write.
          if (fault == InjectedFault::kEintr || fault == InjectedFault::kShortWrite) {
            EXPECT_EQ(rc, QX_OK);
          }
          if (rc != QX_OK) {
            EXPECT_FALSE(texts.empty()) << "failure " << rc << " without a text";
          }

          // Whatever the operation reported, the day holds exactly the records reported
          // written, each whole, plus at most the whole records of a failed operation.
          // A failed operation may have completed before the call that failed (an unlock,
          // say): its record is then whole in its new state.
          for (auto& [nsu, tag] : expected) {
            const std::string got = TagAt(nsu);
            if (rc != QX_OK && got != tag && std::count(maybe.begin(), maybe.end(), got) > 0) {
              tag = got;
            }
            EXPECT_EQ(got, tag) << "NSU " << nsu;
          }
          std::vector<std::string> walked = Walk();
          std::vector<std::string> want;
          for (const auto& [nsu, tag] : expected) want.push_back(tag);
          if (walked != want) {
            for (const std::string& tag : walked) {
              EXPECT_TRUE(std::count(want.begin(), want.end(), tag) > 0 ||
                          std::count(maybe.begin(), maybe.end(), tag) > 0)
                  << "record '" << tag << "' in the day";
            }
          }

          // With the fault gone the log goes on: a new record, and every earlier one reads
          // back.
          ASSERT_EQ(InsertTagged("next", expected), QX_OK);
          for (const auto& [nsu, tag] : expected) EXPECT_EQ(TagAt(nsu), tag) << "NSU " << nsu;
        });
    std::printf("[ faults ] log %-24s %3llu calls covered, %3llu faults injected\n", op.name,
                static_cast<unsigned long long>(figures.calls_covered),
                static_cast<unsigned long long>(figures.faults_injected));
  }
}

}  // namespace
