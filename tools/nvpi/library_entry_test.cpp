/*
 * Drives Library::Request through TestHub, which enciphers the requests and deciphers the replies,
 * against a config file written into a temporary directory. The tests cover a protect and access
 * round trip, refusal of requests under the wrong key or before a session, malformed requests and
 * set-ups, the counter rule, replies that do not fit, the end of a session by cleanup, and what
 * the log and debug files hold. Each test has its own fixture Library, so hubs share session state
 * only within one test.
 */
#include "nvpi/library_entry.h"

#include <string>

#include <gtest/gtest.h>

#include "nvpi/test_hub.h"
#include "qxpr/temp_dir_fixture.h"

namespace {

using nvpi_standin::Library;
using namespace nvpi_standin::testing;

class LibraryEntryTest : public qxpr::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // Every Init request in these tests names this file.
    Put(At("nvpi.cfg"), "key=" + std::string(64, 'a') + "\n");
  }

  // Every hub built from this entry reaches the same library_, so a second hub sees the session
  // the first one set up.
  TestHub::Entry Entry() {
    return [this](std::uint8_t* r, std::size_t n, std::uint8_t* out, std::size_t cap,
                  std::size_t* len) { return library_.Request(r, n, out, cap, len); };
  }

  // A hub with a session and an initialised protector.
  void Ready(TestHub& hub) {
    // The set-up must come first, since Dispatch refuses any other function without a session;
    // then Init must report result 0.
    ASSERT_EQ(hub.OpenSession(), 0);
    std::string reply;
    ASSERT_EQ(hub.Send(Init(At("nvpi.cfg")), &reply), 0);
    ASSERT_EQ(FindResult(reply), 0);
  }

  Library library_;
};

TEST_F(LibraryEntryTest, SessionThenProtectAndAccess) {
  TestHub hub(Entry());
  Ready(hub);
  std::string reply, back;
  ASSERT_EQ(hub.Send(Call(nvpi::kProtectText, "5500000000000004", 17), &reply), 0);
  ASSERT_EQ(FindResult(reply), 0);
  const std::string protected_text = Find(reply, nvpi::kOutput).value();
  EXPECT_NE(protected_text, "5500000000000004");
  ASSERT_EQ(hub.Send(Call(nvpi::kAccessText, protected_text, 17), &back), 0);
  EXPECT_EQ(Find(back, nvpi::kOutput), "5500000000000004");
}

TEST_F(LibraryEntryTest, RefusesRequestsThatAreNotUnderTheCurrentKey) {
  TestHub hub(Entry());
  std::string reply;
  // Before the session only the set-up is served.
  EXPECT_EQ(hub.Send(Init(At("nvpi.cfg")), &reply), nvpi_standin::kEntryNoSession);
  ASSERT_EQ(hub.OpenSession(), 0);

  // Once hub has set up, the library deciphers with the session key, so a zero-key request, like
  // one under any other key, no longer parses.
  TestHub stranger(Entry());  // still under the zero key
  EXPECT_EQ(stranger.Send(Init(At("nvpi.cfg")), &reply), nvpi_standin::kEntryUnreadable);
  stranger.UseKey(std::array<std::uint8_t, 32>{7});
  EXPECT_EQ(stranger.Send(Init(At("nvpi.cfg")), &reply), nvpi_standin::kEntryUnreadable);
  // The set-up is deciphered with the current key too, so a second set-up cannot replace the
  // session from outside it.
  EXPECT_EQ(stranger.OpenSession(), nvpi_standin::kEntryUnreadable)
      << "a new set-up needs the current key too";

  // The hub's session is unharmed.
  EXPECT_EQ(hub.Send(Init(At("nvpi.cfg")), &reply), 0);
  EXPECT_EQ(FindResult(reply), 0);
}

TEST_F(LibraryEntryTest, RefusesMalformedRequestsAndSetUps) {
  TestHub hub(Entry());
  std::string reply;
  std::uint8_t byte = 0;
  std::size_t n = 0;
  EXPECT_EQ(library_.Request(nullptr, 1, &byte, 1, &n), nvpi_standin::kEntryInvalidArgument);
  EXPECT_EQ(library_.Request(&byte, 1, &byte, 1, nullptr), nvpi_standin::kEntryInvalidArgument);
  // A null request of length 0 and a null reply of capacity 0 pass the argument check; the empty
  // request then fails Dispatch's checks.
  EXPECT_EQ(library_.Request(nullptr, 0, nullptr, 0, &n), nvpi_standin::kEntryUnreadable);

  const std::string stub(32, '\x09');
  const struct {
    const char* name;
    std::string request;
  } cases[] = {
      {"no function", Item(nvpi::kInput, "x")},
      {"set-up without its tag",
       Item(nvpi::kFunction, nvpi::kSessionInit) + Item(nvpi::kStubKey, stub)},
      {"set-up with a wrong tag", Item(nvpi::kFunction, nvpi::kSessionInit) +
                                      Item(nvpi::kStubKey, stub) +
                                      Item(nvpi::kStubMac, std::string(16, '\0'))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hub.Send(c.request, &reply), nvpi_standin::kEntryUnreadable) << c.name;
  }
  // A failed set-up produces no next key, so the zero key still applies.
  EXPECT_EQ(hub.OpenSession(), 0) << "failed set-ups leave the zero key in place";
}

TEST_F(LibraryEntryTest, RequiresTheCounter) {
  // Sent by hand: TestHub always adds "ctr".
  const std::string request = Item(nvpi::kFunction, nvpi::kPipeLoop);
  for (const std::string& counter :
       {std::string(), Item(nvpi::kCounter, "x1"), Item(nvpi::kCounter, "-1")}) {
    std::string whole = request + counter;
    // The request is enciphered with the same 16-byte cipher the library uses before a session, so
    // it deciphers properly. A missing, non-numeric or negative counter must still be refused.
    nvpi::Cipher(std::array<std::uint8_t, 16>{})
        .Forward({reinterpret_cast<std::uint8_t*>(whole.data()), whole.size()});
    std::array<std::uint8_t, 256> out{};
    std::size_t n = 0;
    EXPECT_EQ(library_.Request(reinterpret_cast<std::uint8_t*>(whole.data()), whole.size(),
                               out.data(), out.size(), &n),
              nvpi_standin::kEntryUnreadable)
        << counter;
  }
}

TEST_F(LibraryEntryTest, AReplyThatDoesNotFitReportsItsLength) {
  TestHub hub(Entry());
  std::string reply;
  // A set-up whose reply does not fit is not taken into use: the zero key stays.
  nvpi::SessionInitiator session;
  gwp::X25519Key stub{};
  nvpi::Mac mac{};
  ASSERT_EQ(session.Begin(nvpi::LibraryPublicKey(), &stub, &mac), QX_OK);
  const std::string setup =
      Item(nvpi::kFunction, nvpi::kSessionInit) +
      Item(nvpi::kStubKey, std::string(reinterpret_cast<const char*>(stub.data()), 32)) +
      Item(nvpi::kStubMac, std::string(reinterpret_cast<const char*>(mac.data()), 16));
  // The set-up reply needs more than 10 bytes. The non-zero code keeps its key from being
  // installed, so the OpenSession below still succeeds.
  EXPECT_EQ(hub.Send(setup, &reply, 10), NVPI_REPLY_TOO_LONG);
  EXPECT_GT(hub.last_length(), 10u);
  ASSERT_EQ(hub.OpenSession(), 0);

  ASSERT_EQ(hub.Send(Init(At("nvpi.cfg")), &reply), 0);
  const std::string call = Call(nvpi::kProtectText, std::string(100, '1'), 100);
  // The reply frames the 100 output characters, so 100 bytes are too few; resending with exactly
  // the reported length succeeds.
  EXPECT_EQ(hub.Send(call, &reply, 100), NVPI_REPLY_TOO_LONG);
  const std::size_t needed = hub.last_length();
  EXPECT_GT(needed, 100u);
  EXPECT_EQ(hub.Send(call, &reply, needed), 0);
  EXPECT_EQ(Find(reply, nvpi::kOutput)->size(), 100u);
}

TEST_F(LibraryEntryTest, CleanupEndsTheSession) {
  TestHub hub(Entry());
  Ready(hub);
  std::string reply;
  ASSERT_EQ(hub.Send(Item(nvpi::kFunction, nvpi::kCleanup), &reply), 0);
  EXPECT_EQ(FindResult(reply), 0);
  // After cleanup, session_ is null and the library expects the zero key, so this hub's request
  // under the old session key does not parse. A fresh hub can set up again.
  EXPECT_EQ(hub.Send(Init(At("nvpi.cfg")), &reply), nvpi_standin::kEntryUnreadable);
  TestHub next(Entry());
  Ready(next);
}

TEST_F(LibraryEntryTest, LogsFunctionsAndResultsButNoValues) {
  ASSERT_EQ(library_.SetLogFile(At("log.txt").c_str()), 0);
  ASSERT_EQ(library_.SetDebugFile(At("dbg.txt").c_str()), 0);
  // A path that cannot be opened gives -80000 minus the result code; a null path gives
  // kEntryInvalidArgument.
  EXPECT_EQ(library_.SetLogFile(At("no/such/dir/log.txt").c_str()), -80000 - QX_ENOENT);
  EXPECT_EQ(library_.SetLogFile(nullptr), nvpi_standin::kEntryInvalidArgument);
  TestHub hub(Entry());
  Ready(hub);
  std::string reply;
  hub.Send(Call(nvpi::kProtectText, "SECRET4111", 10), &reply);
  const std::string protected_text = Find(reply, nvpi::kOutput).value();
  // The reply's own result, here 2, is what goes into the log when the entry code is 0.
  hub.Send(Call(nvpi::kProtectText, "SECRET4111", 10, "Other"), &reply);
  TestHub stranger(Entry());
  stranger.Send(Init(At("nvpi.cfg")), &reply);

  // The stranger's line shows the placeholder name with the entry code -80074, because the
  // non-zero code replaces the result. The debug line of the third request carries ctr=3.
  const std::vector<std::string> expected = {
      "nvpi_init 0",
      "norvane_init_protector 0",
      "norvane_protect_text 0",
      "norvane_protect_text 2",
      "(unreadable) -80074",
  };
  EXPECT_EQ(Lines(At("log.txt")), expected);
  const std::vector<std::string> debug = Lines(At("dbg.txt"));
  ASSERT_EQ(debug.size(), expected.size());
  EXPECT_EQ(debug[2].rfind("norvane_protect_text 0 ctr=3 request=", 0), 0u) << debug[2];
  for (const char* file : {"log.txt", "dbg.txt"}) {
    const std::string all = Read(At(file));
    // Record writes only the function, the result, the counter and the sizes, so neither the plain
    // value nor its protected form may appear in either file.
    EXPECT_EQ(all.find("SECRET"), std::string::npos);
    EXPECT_EQ(all.find(protected_text), std::string::npos);
  }
  ASSERT_EQ(library_.SetLogFile(""), 0);
  hub.Send(Call(nvpi::kProtectText, "1", 10), &reply);
  EXPECT_EQ(Lines(At("log.txt")).size(), expected.size()) << "an empty path stops the log";
}

}  // namespace
