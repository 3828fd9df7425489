// The built library as the hub binds it: by path, through its only exported symbol.
#include <string>

#include <gtest/gtest.h>

#include "nvpi/test_hub.h"
#include "protection/nvpi_wire.h"
#include "qxpr/shared_lib.h"
#include "qxpr/temp_dir_fixture.h"

namespace {

using namespace nvpi_standin::testing;

class NvpidynTest : public qxpr::testing::TempDirTest {
 protected:
  // Every test starts with a configuration whose key line has 64 hexadecimal digits and with a
  // freshly bound library.
  void SetUp() override {
    TempDirTest::SetUp();
    Put(At("nvpi.cfg"), "key=" + std::string(64, 'c') + "\n");
    Bind();
  }

  // Binds the library as the hub does and takes its descriptor.
  void Bind() {
    ASSERT_EQ(library_.Load(NVPI_LIBRARY_PATH, QX_DLL_SEARCH_OWN_DIR), QX_OK);
    NVPI_LOAD_FN load = nullptr;
    ASSERT_EQ(library_.Function(NVPI_LOAD_SYMBOL, &load), QX_OK);
    // Calling `load` runs nvpi_load, which drops any session the library still holds, so each Bind
    // starts from no session.
    descriptor_ = load();
    ASSERT_NE(descriptor_, nullptr);
  }

  TestHub Hub() {
    // Only the request entry is copied into the lambda, so a TestHub keeps calling that entry even
    // after a later Bind takes the descriptor again.
    const NVPI_REQUEST_FN entry = descriptor_->request;
    return TestHub([entry](std::uint8_t* r, std::size_t n, std::uint8_t* out, std::size_t cap,
                           std::size_t* len) { return entry(r, n, out, cap, len); });
  }

  qxpr::SharedLibrary library_;
  const NVPI_DESCRIPTOR* descriptor_ = nullptr;
};

TEST_F(NvpidynTest, ExportsOnlyTheDescriptor) {
  // Version and size are checked as fixed numbers, so changing either descriptor constant makes
  // this test fail.
  EXPECT_EQ(descriptor_->version, 7);
  EXPECT_EQ(descriptor_->size, 32);
  EXPECT_NE(descriptor_->request, nullptr);
  EXPECT_NE(descriptor_->set_log_file, nullptr);
  EXPECT_NE(descriptor_->set_debug_file, nullptr);
  // The runtime, framing and dispatcher linked into the library stay private to it.
  for (const char* name : {"QX_DllLoad", "GWP_ChannelInit", "QX_ErrorName"}) {
    void* address = nullptr;
    // Each lookup must fail with QX_ENOENT: these names are linked into the library but kept out
    // of its exported symbols.
    EXPECT_EQ(QX_DllSymbol(library_.get(), name, &address), QX_ENOENT) << name;
  }
}

TEST_F(NvpidynTest, SessionProtectAndAccessThroughTheDescriptor) {
  TestHub hub = Hub();
  ASSERT_EQ(hub.OpenSession(), 0);
  std::string reply;
  ASSERT_EQ(hub.Send(Init(At("nvpi.cfg")), &reply), 0);
  ASSERT_EQ(FindResult(reply), 0);
  // A 32-byte input with room for 44 bytes; the protected value fills exactly those 44, and the
  // access below asks for the original 32.
  ASSERT_EQ(hub.Send(Call(nvpi::kProtectBinary, "!@#$%&*_Kovra=- 0123456789abcdef", 44), &reply),
            0);
  ASSERT_EQ(FindResult(reply), 0);
  const std::string protected_value = Find(reply, nvpi::kOutput).value();
  EXPECT_EQ(protected_value.size(), 44u);
  ASSERT_EQ(hub.Send(Call(nvpi::kAccessBinary, protected_value, 32), &reply), 0);
  EXPECT_EQ(Find(reply, nvpi::kOutput), "!@#$%&*_Kovra=- 0123456789abcdef");

  TestHub stranger = Hub();
  // A second hub with another key and no session of its own gets a negative result from Send, not
  // a reply.
  stranger.UseKey(std::array<std::uint8_t, 32>{1});
  EXPECT_LT(stranger.Send(Call(nvpi::kAccessBinary, protected_value, 32), &reply), 0);

  ASSERT_EQ(hub.Send(Item(nvpi::kFunction, nvpi::kCleanup), &reply), 0);
  EXPECT_EQ(FindResult(reply), 0);
}

TEST_F(NvpidynTest, EveryBindingStartsWithANewSession) {
  TestHub first = Hub();
  ASSERT_EQ(first.OpenSession(), 0);
  // The hub unbinds and binds again: nvpi_load drops the old session.
  ASSERT_EQ(library_.Free(), QX_OK);
  Bind();
  TestHub second = Hub();
  EXPECT_EQ(second.OpenSession(), 0);
  std::string reply;
  EXPECT_LT(first.Send(Item(nvpi::kFunction, nvpi::kPipeLoop), &reply), 0);
}

TEST_F(NvpidynTest, LogEntryWritesOneLinePerRequest) {
  // Logging starts before the session is opened, so the session set-up request is logged as the
  // first line.
  ASSERT_EQ(descriptor_->set_log_file(At("log.txt").c_str()), 0);
  TestHub hub = Hub();
  ASSERT_EQ(hub.OpenSession(), 0);
  std::string reply;
  ASSERT_EQ(hub.Send(Item(nvpi::kFunction, nvpi::kPipeLoop), &reply), 0);
  EXPECT_EQ(Find(reply, nvpi::kOutput), std::string(4, '\0'));
  ASSERT_EQ(descriptor_->set_log_file(""), 0);
  // One line per request, giving its function name and its result; the set-up done by OpenSession
  // shows as "nvpi_init".
  EXPECT_EQ(Lines(At("log.txt")),
            (std::vector<std::string>{"nvpi_init 0", "NVPI_pipe_loop_stdio_get_cb 0"}));
}

}  // namespace
