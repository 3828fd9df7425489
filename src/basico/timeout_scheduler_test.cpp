#include "basico/timeout_scheduler.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// A stand-in for a module's time-out record.
struct Registro {
  std::array<char, 8> nsu;
  std::int32_t desfazer;
};

// What the call-back saw, shared with the test thread.
struct Expirados {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> nsus;
  std::thread::id thread;
  bool rascunho = false;
};
Expirados g_expirados;

void AoExpirar(void* dados, void* rascunho) {
  const auto* r = static_cast<const Registro*>(dados);
  std::lock_guard<std::mutex> hold(g_expirados.m);
  g_expirados.nsus.emplace_back(r->nsu.data());
  g_expirados.thread = std::this_thread::get_id();
  g_expirados.rascunho = rascunho != nullptr;
  g_expirados.cv.notify_all();
}

Registro Novo(const char* nsu) {
  Registro r{};
  std::memcpy(r.nsu.data(), nsu, std::min(std::strlen(nsu), r.nsu.size() - 1));
  return r;
}

class SchedulerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard<std::mutex> hold(g_expirados.m);
    g_expirados.nsus.clear();
  }
  void TearDown() override { EXPECT_EQ(QX_SchedulerTimeoutShutdown(), QX_OK); }

  void Prepare(int key_length = 15) {
    ASSERT_EQ(QX_SchedulerTimeoutPrepare(key_length, AoExpirar, sizeof(Registro)), QX_OK);
  }

  // Arms the record of a company, terminal and request number, as the hub does.
  QX_RESULT Arm(const char* empresa, const char* terminal, const char* pedido, const Registro& r,
                int seconds = 3600) {
    return QX_SchedulerTimeoutInsert(empresa, terminal, pedido, nullptr, nullptr, &r, sizeof r,
                                     seconds);
  }

  std::string Key(const char* f1, const char* f2, const char* f3, const char* f4,
                  const char* f5, char pad) {
    std::array<char, 260> key{};
    EXPECT_EQ(QX_SchedulerTimeoutKey(f1, f2, f3, f4, f5, pad, key.data(), key.size()), QX_OK);
    return key.data();
  }

  // Waits (generously) until the call-back has seen `n` entries.
  bool WaitExpired(std::size_t n) {
    std::unique_lock<std::mutex> hold(g_expirados.m);
    return g_expirados.cv.wait_for(hold, 30s, [n] { return g_expirados.nsus.size() >= n; });
  }
};

TEST_F(SchedulerTest, PrepareChecksKeyLengthAndCallBack) {
  const struct {
    int key_length;
    QX_RESULT rc;
  } cases[] = {{7, QX_EINVAL}, {33, QX_EINVAL}, {0, QX_EINVAL}, {8, QX_OK}, {15, QX_OK},
               {32, QX_OK}};
  for (const auto& c : cases) {
    EXPECT_EQ(QX_SchedulerTimeoutPrepare(c.key_length, AoExpirar, sizeof(Registro)), c.rc)
        << c.key_length;
  }
  EXPECT_EQ(QX_SchedulerTimeoutPrepare(15, nullptr, sizeof(Registro)), QX_EINVAL);
}

TEST_F(SchedulerTest, KeysArePaddedAndCut) {
  std::array<char, 260> out{};
  EXPECT_EQ(QX_SchedulerTimeoutKey("A", "B", "C", "D", "E", '_', out.data(), out.size()),
            QX_EINVAL);  // not prepared: no key length yet

  Prepare(15);
  // A company code of 10 characters keeps its first 8; empty and absent fields are all pad.
  EXPECT_EQ(Key("EMPRESA123", "TERM01", "007", nullptr, "", '_'),
            "T-EMPRESA1TERM01__007___" + std::string(15, '_') + "____");
  EXPECT_EQ(Key("E", "123456789", "1234567", "0123456789abcdefXYZ", "WXYZ!", '?'),
            "T-E???????12345678123456" "0123456789abcde" "WXYZ");
  // A buffer one byte short of key and NUL is refused.
  const std::size_t needed = 2 + 8 + 8 + 6 + 15 + 4 + 1;
  EXPECT_EQ(QX_SchedulerTimeoutKey("A", "B", "C", "D", "E", '_', out.data(), needed - 1),
            QX_EINVAL);
  EXPECT_EQ(QX_SchedulerTimeoutKey("A", "B", "C", "D", "E", '_', out.data(), needed), QX_OK);

  Prepare(32);  // preparing again changes the width of field 4
  EXPECT_EQ(Key(nullptr, nullptr, nullptr, nullptr, nullptr, '_'), "T-" + std::string(58, '_'));
}

TEST_F(SchedulerTest, FindChangesInPlaceAndRemoveHandsTheDataOut) {
  Prepare();
  ASSERT_EQ(Arm("EMPRESA123", "TERM01", "007", Novo("000123")), QX_OK);
  ASSERT_EQ(Arm("EMPRESA1", "TERM02", "007", Novo("000124")), QX_OK);
  EXPECT_EQ(QX_SchedulerTimeoutArmadas(), 2);

  // The 10-character code was cut at insert; the find cuts it the same way.
  for (const char* empresa : {"EMPRESA123", "EMPRESA1"}) {
    auto* r = static_cast<Registro*>(
        QX_SchedulerTimeoutFind(empresa, "TERM01", "007", nullptr, nullptr));
    ASSERT_NE(r, nullptr) << empresa;
    EXPECT_STREQ(r->nsu.data(), "000123");
    r->desfazer += 1;
    EXPECT_EQ(QX_SchedulerTimeoutRelease(r), QX_OK);
  }
  EXPECT_EQ(QX_SchedulerTimeoutFind("EMPRESA1", "TERM01", "008", nullptr, nullptr), nullptr);
  EXPECT_EQ(QX_SchedulerTimeoutRelease(nullptr), QX_EINVAL);

  Registro out{};
  ASSERT_EQ(QX_SchedulerTimeoutRemove("EMPRESA1", "TERM01", "007", nullptr, nullptr, &out,
                                      sizeof out),
            QX_OK);
  EXPECT_STREQ(out.nsu.data(), "000123");
  EXPECT_EQ(out.desfazer, 2);  // both changes were made in the live entry

  // Gone now: a second remove finds nothing and zeroes the caller's buffer.
  std::memset(&out, 0xA5, sizeof out);
  EXPECT_EQ(QX_SchedulerTimeoutRemove("EMPRESA1", "TERM01", "007", nullptr, nullptr, &out,
                                      sizeof out),
            QX_SCHEDULER_NAO_ACHOU);
  EXPECT_EQ(out.nsu[0], 0);
  EXPECT_EQ(out.desfazer, 0);
  EXPECT_EQ(QX_SchedulerTimeoutArmadas(), 1);
  void* other = QX_SchedulerTimeoutFind("EMPRESA1", "TERM02", "007", nullptr, nullptr);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(QX_SchedulerTimeoutRelease(other), QX_OK);
}

TEST_F(SchedulerTest, AbsentFieldsMatchAnythingAndTheEarliestComesFirst) {
  Prepare();
  ASSERT_EQ(Arm("EMP", "T1", "001", Novo("late"), 200), QX_OK);
  ASSERT_EQ(Arm("EMP", "T2", "002", Novo("early"), 100), QX_OK);
  ASSERT_EQ(Arm("OUTRA", "T3", "003", Novo("other"), 50), QX_OK);

  auto* r = static_cast<Registro*>(QX_SchedulerTimeoutFind("EMP", nullptr, nullptr, nullptr, nullptr));
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->nsu.data(), "early");
  ASSERT_EQ(QX_SchedulerTimeoutRelease(r), QX_OK);
  // Names match with case.
  EXPECT_EQ(QX_SchedulerTimeoutFind("emp", nullptr, nullptr, nullptr, nullptr), nullptr);
}

// A code that is the start of another one must not address the other's entry: terminal
// "PDV1" request 005 is not terminal "PDV12" request 005. Longer codes are due earlier, so a
// find that matched too much would hand out another terminal's entry first. Fields 4 and 5
// are given empty (as the hub gives them) or absent: either way the given fields match only
// themselves.
TEST_F(SchedulerTest, ShortCodesAddressOnlyTheirOwnEntry) {
  Prepare();
  const std::string longo = "PDV12345";
  for (const char* resto : {"", static_cast<const char*>(nullptr)}) {
    const std::string modo = resto != nullptr ? "empty fields" : "absent fields";
    for (std::size_t n = longo.size(); n >= 1; --n) {
      const std::string terminal = longo.substr(0, n);
      ASSERT_EQ(Arm("EMP", terminal.c_str(), "005", Novo(std::to_string(n).c_str()),
                    3600 - 10 * static_cast<int>(n)),
                QX_OK);
    }
    for (std::size_t n = 1; n <= longo.size(); ++n) {
      const std::string terminal = longo.substr(0, n);
      auto* r = static_cast<Registro*>(
          QX_SchedulerTimeoutFind("EMP", terminal.c_str(), "005", resto, resto));
      ASSERT_NE(r, nullptr) << modo << " " << terminal;
      EXPECT_EQ(r->nsu.data(), std::to_string(n)) << modo << " " << terminal;
      ASSERT_EQ(QX_SchedulerTimeoutRelease(r), QX_OK);
    }
    // Removed shortest first: each remove takes its own entry and leaves the longer ones.
    for (std::size_t n = 1; n <= longo.size(); ++n) {
      const std::string terminal = longo.substr(0, n);
      Registro out{};
      ASSERT_EQ(QX_SchedulerTimeoutRemove("EMP", terminal.c_str(), "005", resto, resto, &out,
                                          sizeof out),
                QX_OK)
          << modo << " " << terminal;
      EXPECT_EQ(out.nsu.data(), std::to_string(n)) << modo << " " << terminal;
      EXPECT_EQ(QX_SchedulerTimeoutRemove("EMP", terminal.c_str(), "005", resto, resto, &out,
                                          sizeof out),
                QX_SCHEDULER_NAO_ACHOU)
          << modo << " " << terminal;
    }
  }
}

// An empty code is a code like any other; an absent field is the only unknown one. With every
// field given, no byte of a code acts as a pattern character.
TEST_F(SchedulerTest, EmptyCodesAndPatternCharactersMatchOnlyThemselves) {
  Prepare();
  ASSERT_EQ(Arm("EMP", "PX", "005", Novo("PX"), 100), QX_OK);
  ASSERT_EQ(Arm("EMP", "", "005", Novo("empty"), 200), QX_OK);
  ASSERT_EQ(Arm("EMP", "P*", "005", Novo("P*"), 300), QX_OK);
  ASSERT_EQ(Arm("EMP", "P?", "005", Novo("P?"), 400), QX_OK);

  const struct {
    const char* terminal;
    const char* nsu;
  } casos[] = {{"", "empty"}, {"P*", "P*"}, {"P?", "P?"}, {"PX", "PX"}, {"P", nullptr}};
  for (const auto& c : casos) {
    auto* r = static_cast<Registro*>(QX_SchedulerTimeoutFind("EMP", c.terminal, "005", "", ""));
    if (c.nsu == nullptr) {
      EXPECT_EQ(r, nullptr) << c.terminal;
      continue;
    }
    ASSERT_NE(r, nullptr) << c.terminal;
    EXPECT_STREQ(r->nsu.data(), c.nsu);
    ASSERT_EQ(QX_SchedulerTimeoutRelease(r), QX_OK);
  }
  // An absent terminal matches them all, the earliest first.
  Registro out{};
  ASSERT_EQ(QX_SchedulerTimeoutRemove("EMP", nullptr, "005", "", "", &out, sizeof out), QX_OK);
  EXPECT_STREQ(out.nsu.data(), "PX");
  ASSERT_EQ(QX_SchedulerTimeoutRemove("EMP", nullptr, "005", "", "", &out, sizeof out), QX_OK);
  EXPECT_STREQ(out.nsu.data(), "empty");
}

TEST_F(SchedulerTest, RemoveCopiesNoMoreThanTheEntryHolds) {
  Prepare();
  const char data[] = "abc";
  ASSERT_EQ(QX_SchedulerTimeoutInsert("E", "T", "1", nullptr, nullptr, data, 3, 3600), QX_OK);
  ASSERT_EQ(QX_SchedulerTimeoutInsert("E", "T", "2", nullptr, nullptr, data, 3, 3600), QX_OK);

  std::array<char, 8> big;
  big.fill('#');
  ASSERT_EQ(QX_SchedulerTimeoutRemove("E", "T", "1", nullptr, nullptr, big.data(), big.size()),
            QX_OK);
  EXPECT_EQ(std::string(big.data(), big.size()), std::string("abc\0\0\0\0\0", 8));

  std::array<char, 2> small{};
  ASSERT_EQ(QX_SchedulerTimeoutRemove("E", "T", "2", nullptr, nullptr, small.data(),
                                      small.size()),
            QX_OK);
  EXPECT_EQ(std::string(small.data(), small.size()), "ab");
}

TEST_F(SchedulerTest, CallsBeforePreparationFindNothing) {
  const Registro r = Novo("1");
  EXPECT_EQ(Arm("E", "T", "1", r), QX_EINVAL);
  EXPECT_EQ(QX_SchedulerTimeoutFind("E", "T", "1", nullptr, nullptr), nullptr);
  Registro out;
  std::memset(&out, 0xA5, sizeof out);
  EXPECT_EQ(QX_SchedulerTimeoutRemove("E", "T", "1", nullptr, nullptr, &out, sizeof out),
            QX_SCHEDULER_NAO_ACHOU);
  EXPECT_EQ(out.desfazer, 0);
  EXPECT_EQ(QX_SchedulerTimeoutRemove("E", "T", "1", nullptr, nullptr, nullptr, 4), QX_EINVAL);
}

TEST_F(SchedulerTest, ExpiredEntryReachesTheCallBackOnTheMonitorThread) {
  Prepare();
  ASSERT_EQ(Arm("EMP", "T1", "001", Novo("000777"), 0), QX_OK);
  ASSERT_TRUE(WaitExpired(1));
  {
    std::lock_guard<std::mutex> hold(g_expirados.m);
    EXPECT_EQ(g_expirados.nsus, std::vector<std::string>{"000777"});
    EXPECT_NE(g_expirados.thread, std::this_thread::get_id());
    EXPECT_TRUE(g_expirados.rascunho);
  }
  // An expired entry is no longer armed.
  EXPECT_EQ(QX_SchedulerTimeoutArmadas(), 0);
  Registro out;
  EXPECT_EQ(QX_SchedulerTimeoutRemove("EMP", "T1", "001", nullptr, nullptr, &out, sizeof out),
            QX_SCHEDULER_NAO_ACHOU);
}

TEST_F(SchedulerTest, FoundEntryHoldsOffOtherThreadsUntilReleased) {
  Prepare();
  ASSERT_EQ(Arm("EMP", "T1", "001", Novo("held")), QX_OK);
  void* held = QX_SchedulerTimeoutFind("EMP", "T1", "001", nullptr, nullptr);
  ASSERT_NE(held, nullptr);

  std::atomic<bool> inserted{false};
  std::atomic<QX_RESULT> rc{-1};
  std::thread other([&] {
    rc = Arm("EMP", "T2", "002", Novo("other"));
    inserted = true;
  });
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(inserted.load());  // still waiting for the queue's lock
  ASSERT_EQ(QX_SchedulerTimeoutRelease(held), QX_OK);
  other.join();
  EXPECT_TRUE(inserted.load());
  EXPECT_EQ(rc.load(), QX_OK);
}

TEST_F(SchedulerTest, ShutdownDropsArmedEntriesAndAllowsAFreshStart) {
  Prepare();
  ASSERT_EQ(Arm("EMP", "T1", "001", Novo("dropped")), QX_OK);
  ASSERT_EQ(QX_SchedulerTimeoutShutdown(), QX_OK);
  EXPECT_EQ(Arm("EMP", "T1", "002", Novo("x")), QX_EINVAL);  // nothing prepared any more

  Prepare();
  EXPECT_EQ(QX_SchedulerTimeoutFind("EMP", "T1", "001", nullptr, nullptr), nullptr);
  ASSERT_EQ(Arm("EMP", "T1", "003", Novo("000003"), 0), QX_OK);
  ASSERT_TRUE(WaitExpired(1));
  std::lock_guard<std::mutex> hold(g_expirados.m);
  EXPECT_EQ(g_expirados.nsus, std::vector<std::string>{"000003"});  // never "dropped"
}

}  // namespace
