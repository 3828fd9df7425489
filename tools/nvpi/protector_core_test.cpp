/*
 * Exercises the Protector's request dispatcher end to end through plain request dictionaries. Each
 * test builds requests with the test_hub helpers, serves them on one Protector and reads "output"
 * and "result" back out of the reply dictionary. Before each test, the fixture writes a
 * configuration file holding a key into a temporary directory. Most tests initialise with that
 * file first, because transforms before initialisation answer kNotInitialised. The cases cover the
 * output-room limit, the refusal codes, the order of initialisation and clean-up, the file's key
 * driving the output, the pipe-loop entry and four threads serving at once.
 */
#include "nvpi/protector_core.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "nvpi/test_hub.h"
#include "qxpr/temp_dir_fixture.h"

namespace {

using nvpi_standin::Outcome;
using nvpi_standin::Protector;
using namespace nvpi_standin::testing;

// The single configuration line every test's file gets; initialising with a file holding it
// answers 0.
const std::string kKeyLine =
    "key=00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff\n";

struct Reply {
  std::string output;
  // Starts at -1 so that a reply without a "result" item can never pass for success, which is 0.
  long long result = -1;
  Outcome outcome;
};

class ProtectorCoreTest : public qxpr::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    Put(At("nvpi.cfg"), kKeyLine);
  }

  Reply Serve(const std::string& request) { return ServeOn(protector_, request); }

  // Static and taking the Protector explicitly, so the thread bodies can share it. Each call also
  // checks that Serve appended the reply and that the result in the reply dictionary equals the
  // one reported in `outcome`, so every test checks the log's view against the wire's.
  static Reply ServeOn(Protector& p, const std::string& request) {
    qxpr::Buffer reply;
    Reply r;
    EXPECT_EQ(p.Serve(AsBytes(request), reply.get(), &r.outcome), QX_OK);
    const std::string_view dict(reinterpret_cast<const char*>(reply.used().data()),
                                reply.used().size());
    // "(missing)" stands for an absent item, so an error reply without an "output" item fails the
    // checks that expect an empty output.
    r.output = Find(dict, nvpi::kOutput).value_or("(missing)");
    r.result = FindResult(dict).value_or(-1);
    EXPECT_EQ(r.result, r.outcome.result);
    return r;
  }

  // ASSERT inside a helper only returns from the helper, so a failed initialisation still lets the
  // calling test run on and fail its later checks.
  void Initialise() { ASSERT_EQ(Serve(Init(At("nvpi.cfg"))).result, 0); }

  Protector protector_;
};

TEST_F(ProtectorCoreTest, ProtectsAndAccessesAfterInitialisation) {
  EXPECT_EQ(Serve(Call(nvpi::kProtectText, "4111111111111111", 100)).result,
            nvpi_standin::kNotInitialised);
  Initialise();
  const Reply text = Serve(Call(nvpi::kProtectText, "Joao da Silva 123-45", 100));
  ASSERT_EQ(text.result, 0);
  // The text transform keeps the length: 20 bytes in, 20 bytes out.
  EXPECT_EQ(text.output.size(), 20u);
  EXPECT_NE(text.output, "Joao da Silva 123-45");
  EXPECT_EQ(Serve(Call(nvpi::kAccessText, text.output, 100)).output, "Joao da Silva 123-45");

  const std::string plain("!@#$%&*_Kovra=- 0123456789abcdef");
  // 32 bytes protected as binary come out as 44 characters, since base 64 turns each 3 bytes into
  // 4 characters, rounded up: 11 groups of 4. A room of exactly 44 is enough.
  const Reply binary = Serve(Call(nvpi::kProtectBinary, plain, 44));
  ASSERT_EQ(binary.result, 0);
  EXPECT_EQ(binary.output.size(), 44u);
  // The way back needs a room of only 32, the plain length.
  const Reply back = Serve(Call(nvpi::kAccessBinary, binary.output, 32));
  EXPECT_EQ(back.result, 0);
  EXPECT_EQ(back.output, plain);
  EXPECT_EQ(back.outcome.function, nvpi::kAccessBinary);
}

TEST_F(ProtectorCoreTest, TheOutputMayFillTheRoomButNotExceedIt) {
  Initialise();
  // Each row sits on the edge of the room. Five text bytes fit 5 but not 4. "abc" encodes to 4
  // characters and fits 4. "abcd" needs two groups, 8 characters, so 7 is too small. An empty
  // access with room 0 succeeds.
  const struct {
    std::string_view function;
    std::string input;
    long long room;
    long long result;
  } cases[] = {
      {nvpi::kProtectText, "12345", 5, 0},
      {nvpi::kProtectText, "12345", 4, nvpi_standin::kOutputTooLong},
      {nvpi::kProtectBinary, "abc", 4, 0},
      {nvpi::kProtectBinary, "abcd", 7, nvpi_standin::kOutputTooLong},
      {nvpi::kAccessText, "", 0, 0},
  };
  for (const auto& c : cases) {
    const Reply r = Serve(Call(c.function, c.input, c.room));
    EXPECT_EQ(r.result, c.result) << c.function << " " << c.input << " " << c.room;
    // Every refused request must come back with an empty output.
    if (c.result != 0) {
      EXPECT_EQ(r.output, "") << "no output with an error";
    }
  }
}

TEST_F(ProtectorCoreTest, RefusesBadRequestsWithTheirCodes) {
  Initialise();
  const std::string fn = Item(nvpi::kFunction, nvpi::kProtectText);
  const struct {
    const char* name;
    std::string request;
    long long result;
  } cases[] = {
      {"no function", Item(nvpi::kInput, "1"), nvpi_standin::kBadRequest},
      {"unknown function", Item(nvpi::kFunction, "norvane_shred"), nvpi_standin::kUnknownFunction},
      {"other format", Call(nvpi::kProtectText, "1", 9, "AES"), nvpi_standin::kUnknownFormat},
      {"no format", fn + Item(nvpi::kInput, "1") + Item(nvpi::kOutputSize, "9"),
       nvpi_standin::kBadRequest},
      {"no input", fn + Item(nvpi::kFormat, "GenericText_Internal") + Item(nvpi::kOutputSize, "9"),
       nvpi_standin::kBadRequest},
      {"no size", fn + Item(nvpi::kFormat, "GenericText_Internal") + Item(nvpi::kInput, "1"),
       nvpi_standin::kBadRequest},
      {"negative size", Call(nvpi::kProtectText, "1", -1), nvpi_standin::kBadRequest},
      {"bad base 64", Call(nvpi::kAccessBinary, "Zh==", 9), nvpi_standin::kInvalidInput},
      {"init without path", Item(nvpi::kFunction, nvpi::kInitProtector), nvpi_standin::kBadRequest},
      {"not a dictionary", "garbage", nvpi_standin::kBadRequest},
  };
  for (const auto& c : cases) {
    const Reply r = Serve(c.request);
    EXPECT_EQ(r.result, c.result) << c.name;
    EXPECT_EQ(r.output, "") << c.name;
  }
  // The outcome names an unknown function "(unknown)", never the bytes the caller sent.
  EXPECT_EQ(Serve(Item(nvpi::kFunction, "norvane_shred")).outcome.function, "(unknown)")
      << "the log never shows a caller's function name";
}

TEST_F(ProtectorCoreTest, InitialisationCountsOnePathAndCleanupForgetsIt) {
  Put(At("other.cfg"), kKeyLine);
  // The NUL row appends a zero byte to a path that exists; refusing it shows that the path is not
  // cut short at the NUL and read as the valid file.
  const struct {
    const char* name;
    std::string request;
    long long result;
  } before[] = {
      {"missing file", Init(At("missing.cfg")), nvpi_standin::kConfiguration},
      {"empty path", Init(""), nvpi_standin::kConfiguration},
      {"NUL in path", Init(At("nvpi.cfg") + std::string(1, '\0')), nvpi_standin::kConfiguration},
  };
  for (const auto& c : before) EXPECT_EQ(Serve(c.request).result, c.result) << c.name;
  Initialise();
  Initialise();  // the same path counts
  // While initialised, a second, different path is refused even though that file holds a valid
  // key.
  EXPECT_EQ(Serve(Init(At("other.cfg"))).result, nvpi_standin::kConfiguration);

  const Reply cleanup = Serve(Item(nvpi::kFunction, nvpi::kCleanup));
  EXPECT_EQ(cleanup.result, 0);
  EXPECT_EQ(Serve(Call(nvpi::kProtectText, "1234", 9)).result, nvpi_standin::kNotInitialised);
  EXPECT_EQ(Serve(Init(At("other.cfg"))).result, 0) << "a new path after the clean-up";
}

TEST_F(ProtectorCoreTest, TheKeyOfTheFileIsTheKeyThatProtects) {
  Initialise();
  const std::string once = Serve(Call(nvpi::kProtectText, "4111111111111111", 16)).output;
  Serve(Item(nvpi::kFunction, nvpi::kCleanup));
  // After clean-up the same file gets a key of the same length with other digits, so only the key
  // differs between the two protections.
  Put(At("nvpi.cfg"), "key=" + std::string(64, '7') + "\n");
  Initialise();
  EXPECT_NE(Serve(Call(nvpi::kProtectText, "4111111111111111", 16)).output, once);
}

TEST_F(ProtectorCoreTest, PipeLoopEntryIsFourZeroBytes) {
  const Reply r = Serve(Item(nvpi::kFunction, nvpi::kPipeLoop));
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.output, std::string(4, '\0'));
}

TEST_F(ProtectorCoreTest, ServesManyThreadsAtOnce) {
  Initialise();
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t, &failures] {
      for (int i = 0; i < 50; ++i) {
        // Each thread's plain texts differ from every other thread's, so a reply handed to the
        // wrong caller would show up as a mismatch.
        const std::string plain = std::to_string(t * 1000000 + i) + "-card";
        const Reply p = ServeOn(protector_, Call(nvpi::kProtectText, plain, 64));
        const Reply a = ServeOn(protector_, Call(nvpi::kAccessText, p.output, 64));
        // Each thread adds to its own slot, so the counts need no lock; the comparison adds 1 for
        // each round trip that did not return the plain text.
        failures[t] += a.output != plain;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
