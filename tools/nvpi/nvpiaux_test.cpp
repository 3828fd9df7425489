// The built auxiliary program as the hub starts it: "nvpiaux --pipe <library>", a GWPC1
// channel over its standard input and output.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gwp/channel.h"
#include "gwp/gwpc1.h"
#include "nvpi/pipe_server.h"
#include "nvpi/test_hub.h"
#include "qxpr/child_process.h"
#include "qxpr/temp_dir_fixture.h"

namespace {

using namespace nvpi_standin::testing;

constexpr int kWaitMs = 20000;  // only a hung program takes this long

// The hub's end: the child process and the channel over its pipes.
class AuxPeer {
 public:
  ~AuxPeer() {
    if (ch_.marker == GWP_CHANNEL_MARKER) GWP_ChannelFree(&ch_);
    QX_ChildClose(&child_);
    if (child_.pid > 0) QX_ChildKill(&child_);
  }

  QX_RESULT Start(std::vector<const char*> args) {
    args.insert(args.begin(), NVPI_AUX_PATH);
    args.push_back(nullptr);
    return QX_ChildStart(args.data(), &child_);
  }

  // The hub's channel set-up with the key lists `own` and `peer`, up to the handshake.
  QX_RESULT Open(const std::string& own, const std::string& peer) {
    ch_.transport = &child_;
    ch_.transport_read = [](GWP_CHANNEL* ch, GWP_MSGINFO*, std::size_t* count, std::uint8_t* buf,
                            std::size_t size) {
      return QX_ChildRead(static_cast<QX_CHILD*>(ch->transport), buf, size, count);
    };
    ch_.transport_write = [](GWP_CHANNEL* ch, GWP_MSGINFO*, std::size_t* count,
                             const std::uint8_t* bytes, std::size_t size) {
      const QX_RESULT rc = QX_ChildWrite(static_cast<QX_CHILD*>(ch->transport), bytes, size);
      *count = rc == QX_OK ? size : 0;
      return rc;
    };
    QX_RESULT rc = GWP_ChannelInit(&ch_, GWP_MODE_DICTIONARY, GWP_ROLE_INITIATOR);
    if (rc == QX_OK) rc = GWP_C1Register(&ch_, GWP_C1_REGISTER);
    if (rc == QX_OK) {
      rc = GWP_C1SetOwnKeys(&ch_, own.data(), own.size(), GWP_C1_KEY_LIST);
    }
    if (rc == QX_OK) {
      rc = GWP_C1SetPeerKeys(&ch_, peer.data(), peer.size(), GWP_C1_KEY_LIST);
    }
    return rc == QX_OK ? GWP_ChannelStart(&ch_, nullptr, 0) : rc;
  }

  // Opens with the hub's built-in keys, each list announcing its key by identifier (GWPC1
  // needs the peer list announced too: it tells the program which of its keys to prove).
  QX_RESULT OpenAsHub() {
    const gwp::SecretKey hub = nvpi::HubPrivateKey();
    return Open(KeyList(nvpi::kHubKeyId, "priv", hub.bytes),
                KeyList(nvpi::kLibraryKeyId, "pub", nvpi::LibraryPublicKey()));
  }

  static std::string KeyList(std::string_view id, std::string_view tag, const gwp::X25519Key& key) {
    const std::string_view bytes(reinterpret_cast<const char*>(key.data()), key.size());
    return Item("x25519", Item("id", id) + Item(tag, bytes) + Item("announce", Item("id", "")));
  }

  // One request and its reply.
  QX_RESULT Exchange(const std::string& request, std::string* reply) {
    QX_RESULT rc =
        GWP_ChannelWrite(&ch_, nullptr, nullptr, request.data(), request.size(), nullptr, 0);
    if (rc != QX_OK) return rc;
    std::vector<char> room(1 << 16);
    std::size_t n = 0;
    rc = GWP_ChannelRead(&ch_, nullptr, &n, room.data(), room.size(), nullptr, 0);
    if (rc == QX_OK) reply->assign(room.data(), n);
    return rc;
  }

  // Closes the pipes (unless `close` is false) and waits for the program's exit status.
  int Status(bool close = true) {
    if (close) QX_ChildClose(&child_);
    int status = -1;
    EXPECT_EQ(QX_ChildWait(&child_, kWaitMs, &status), QX_OK);
    return status;
  }

 private:
  QX_CHILD child_{0, -1, -1};
  GWP_CHANNEL ch_{};
};

class NvpiauxTest : public qxpr::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    Put(At("nvpi.cfg"), "key=" + std::string(64, 'e') + "\n");
  }
};

TEST_F(NvpiauxTest, ServesTheHubUntilCleanup) {
  AuxPeer aux;
  ASSERT_EQ(aux.Start({"--pipe", NVPI_LIBRARY_PATH}), QX_OK);
  ASSERT_EQ(aux.OpenAsHub(), QX_OK);
  std::string reply;
  ASSERT_EQ(aux.Exchange(Init(At("nvpi.cfg")), &reply), QX_OK);
  EXPECT_EQ(FindResult(reply), 0);
  ASSERT_EQ(aux.Exchange(Call(nvpi::kProtectText, "Joao da Silva 123-45", 21), &reply), QX_OK);
  ASSERT_EQ(FindResult(reply), 0);
  const std::string protected_text = Find(reply, nvpi::kOutput).value();
  EXPECT_NE(protected_text, "Joao da Silva 123-45");
  ASSERT_EQ(aux.Exchange(Call(nvpi::kAccessText, protected_text, 21), &reply), QX_OK);
  EXPECT_EQ(Find(reply, nvpi::kOutput), "Joao da Silva 123-45");
  ASSERT_EQ(aux.Exchange(Call(nvpi::kAccessBinary, "Zh==", 21), &reply), QX_OK);
  EXPECT_EQ(FindResult(reply), nvpi_standin::kInvalidInput);

  ASSERT_EQ(aux.Exchange(Item(nvpi::kFunction, nvpi::kCleanup), &reply), QX_OK);
  EXPECT_EQ(FindResult(reply), 0);
  EXPECT_EQ(aux.Status(false), nvpi_standin::kExitDone) << "ends by itself after the clean-up";
}

TEST_F(NvpiauxTest, EndOfInputEndsTheProgram) {
  AuxPeer aux;
  ASSERT_EQ(aux.Start({"--pipe", NVPI_LIBRARY_PATH}), QX_OK);
  ASSERT_EQ(aux.OpenAsHub(), QX_OK);
  EXPECT_EQ(aux.Status(), nvpi_standin::kExitDone);
}

TEST_F(NvpiauxTest, AnEndDuringTheHandshakeIsAFailure) {
  AuxPeer aux;
  ASSERT_EQ(aux.Start({"--pipe", NVPI_LIBRARY_PATH}), QX_OK);
  EXPECT_EQ(aux.Status(), nvpi_standin::kExitChannelFailure);
}

TEST_F(NvpiauxTest, AHubWithoutTheBuiltInKeyGetsNoAnswer) {
  AuxPeer aux;
  ASSERT_EQ(aux.Start({"--pipe", NVPI_LIBRARY_PATH}), QX_OK);
  // The hub's identifier, but another private key.
  gwp::X25519Key impostor{};
  impostor.fill(0x55);
  std::string reply;
  if (aux.Open(AuxPeer::KeyList(nvpi::kHubKeyId, "priv", impostor),
               AuxPeer::KeyList(nvpi::kLibraryKeyId, "pub", nvpi::LibraryPublicKey())) == QX_OK) {
    EXPECT_NE(aux.Exchange(Init(At("nvpi.cfg")), &reply), QX_OK);
  }
  EXPECT_EQ(reply, "");
  EXPECT_EQ(aux.Status(), nvpi_standin::kExitChannelFailure);
}

TEST_F(NvpiauxTest, RefusesCommandLinesWithoutALibraryFile) {
  const std::string dir = dir_;
  const std::vector<std::vector<const char*>> cases = {
      {},
      {"--pipe"},
      {"--pipe", "/no/such/libnvpidyn.so"},
      {"--pipe", dir.c_str()},
      {"--serve", NVPI_LIBRARY_PATH},
      {"--pipe", NVPI_LIBRARY_PATH, "extra"},
  };
  for (const auto& args : cases) {
    AuxPeer aux;
    ASSERT_EQ(aux.Start(args), QX_OK);
    EXPECT_EQ(aux.Status(), nvpi_standin::kExitUsage) << args.size();
  }
}

}  // namespace
