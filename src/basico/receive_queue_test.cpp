#include "basico/receive_queue.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Msg(std::size_t n, std::uint8_t semente) {
  Bytes m(n);
  for (std::size_t i = 0; i < n; ++i) m[i] = static_cast<std::uint8_t>(semente + i);
  return m;
}

class ReceiveQueueTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(fila_.Prepara(anel_), QX_OK); }
  void TearDown() override { fila_.Descarta(); }

  Bytes Tira(std::size_t max = 64) {
    Bytes b(max);
    std::size_t n = 0;
    EXPECT_EQ(fila_.Tira(b, &n), QX_OK);
    b.resize(n);
    return b;
  }

  std::array<std::uint8_t, 32> anel_{};
  basico::FilaRecebidas fila_;
};

// Messages come out whole and in order, also when they wrap round the end of the ring.
TEST_F(ReceiveQueueTest, MessagesComeOutInOrderAcrossTheEndOfTheRing) {
  for (std::uint8_t volta = 0; volta < 20; ++volta) {
    const Bytes a = Msg(7, volta), b = Msg(0, 0), c = Msg(11, volta + 100);
    ASSERT_EQ(fila_.Poe(a), QX_OK);
    ASSERT_EQ(fila_.Poe(b), QX_OK);
    ASSERT_EQ(fila_.Poe(c), QX_OK);
    EXPECT_EQ(fila_.Mensagens(), 3u);
    EXPECT_EQ(fila_.Bytes(), 3 * basico::FilaRecebidas::kTamanhoCabecalho + 18);
    EXPECT_EQ(Tira(), a) << int(volta);
    EXPECT_EQ(Tira(), b);
    EXPECT_EQ(Tira(), c);
  }
  EXPECT_EQ(fila_.Bytes(), 0u);
}

TEST_F(ReceiveQueueTest, LimitsOfAMessage) {
  EXPECT_EQ(fila_.Poe(Msg(anel_.size() - 1, 0)), QX_EMSGSIZE);  // never fits with its length
  ASSERT_EQ(fila_.Poe(Msg(anel_.size() - 2, 3)), QX_OK);        // exactly the whole ring
  EXPECT_EQ(Tira(anel_.size()), Msg(anel_.size() - 2, 3));
  ASSERT_EQ(fila_.Poe(Msg(10, 1)), QX_OK);
  EXPECT_EQ(Tira(4), Msg(4, 1));  // a short buffer gets the start; the rest is gone
  EXPECT_EQ(fila_.Mensagens(), 0u);
  std::size_t n = 0;
  EXPECT_EQ(fila_.Tira({}, nullptr), QX_EINVAL);
  basico::FilaRecebidas nova;
  EXPECT_EQ(nova.Poe(Msg(1, 0)), QX_EINVAL);
  EXPECT_EQ(nova.Tira({}, &n), QX_EINVAL);
  std::array<std::uint8_t, 2> pequeno{};
  EXPECT_EQ(nova.Prepara(pequeno), QX_EINVAL);
}

// A full ring makes the writer wait until the reader takes a message; nothing is dropped.
TEST_F(ReceiveQueueTest, AFullRingMakesTheWriterWaitForRoom) {
  const Bytes grande = Msg(20, 9);
  ASSERT_EQ(fila_.Poe(grande), QX_OK);
  std::atomic<bool> posta{false};
  std::thread escritor([&] {
    EXPECT_EQ(fila_.Poe(Msg(12, 50)), QX_OK);  // 14 bytes: only 10 are free
    posta = true;
  });
  // The writer can only finish once the first message is out.
  EXPECT_EQ(Tira(), grande);
  escritor.join();
  EXPECT_TRUE(posta);
  EXPECT_EQ(Tira(), Msg(12, 50));
}

// Closing wakes a waiting reader and a waiting writer; what was queued is still handed out.
TEST_F(ReceiveQueueTest, ClosingHandsOutWhatIsLeftThenEnds) {
  Bytes b(8);
  std::size_t n = 99;
  std::thread leitor([&] { EXPECT_EQ(fila_.Tira(b, &n), QX_ESHUTDOWN); });
  fila_.Fecha();
  leitor.join();
  EXPECT_EQ(n, 0u);

  fila_.Descarta();
  ASSERT_EQ(fila_.Prepara(anel_), QX_OK);  // prepared again: open and empty
  ASSERT_EQ(fila_.Poe(Msg(20, 1)), QX_OK);
  std::thread escritor([&] { EXPECT_EQ(fila_.Poe(Msg(20, 2)), QX_ESHUTDOWN); });
  // Whether the writer already waits for room or not yet, closing refuses its message.
  fila_.Fecha();
  escritor.join();
  EXPECT_EQ(Tira(), Msg(20, 1));
  EXPECT_EQ(fila_.Tira(b, &n), QX_ESHUTDOWN);
  EXPECT_EQ(fila_.Poe(Msg(1, 0)), QX_ESHUTDOWN);
}

}  // namespace
