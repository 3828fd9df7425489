// Protection of 1 KiB messages by GWPC1 on a ready channel, next to the bare cipher.
//
//   Gwpc1Channel1KiB      one GWP_ChannelWrite on one peer and one GWP_ChannelRead on the other
//                         (ChaCha20-Poly1305, as two peers of this system agree), through an
//                         in-memory transport: dictionary message built, protected (CF, MAC),
//                         framed, handed over, found, authenticated and decrypted, copied out.
//                         It carries the ratio.
//   Gwpc1Hooks1KiB        the protocol's protect and unprotect hooks alone, on the same key.
//   MbedChaChaPoly1KiB    Mbed TLS ChaCha20-Poly1305 encrypt and decrypt of the same bytes: the
//                         floor.
#include <benchmark/benchmark.h>
#include <mbedtls/chachapoly.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <tuple>
#include <vector>

#include "bench_ratio.h"
#include "gwp/channel.h"
#include "gwp/dictionary.h"
#include "gwp/frame.h"
#include "gwp/gwpc1.h"

namespace {

constexpr std::size_t kMessage = 1024;

// One direction of the in-memory connection.
struct Lane {
  std::vector<std::uint8_t> bytes;
  std::size_t head = 0;
};

struct Ends {
  Lane* in;
  Lane* out;
};

QX_RESULT LaneWrite(GWP_CHANNEL* ch, GWP_MSGINFO*, std::size_t* count, const std::uint8_t* bytes,
                    std::size_t size) {
  Lane& lane = *static_cast<Ends*>(ch->transport)->out;
  lane.bytes.insert(lane.bytes.end(), bytes, bytes + size);
  *count = size;
  return QX_OK;
}

QX_RESULT LaneRead(GWP_CHANNEL* ch, GWP_MSGINFO*, std::size_t* count, std::uint8_t* buf,
                   std::size_t size) {
  Lane& lane = *static_cast<Ends*>(ch->transport)->in;
  const std::size_t n = std::min(size, lane.bytes.size() - lane.head);
  if (n == 0) return QX_EAGAIN;
  std::memcpy(buf, lane.bytes.data() + lane.head, n);
  lane.head += n;
  if (lane.head == lane.bytes.size()) {
    lane.bytes.clear();
    lane.head = 0;
  }
  *count = n;
  return QX_OK;
}

// Two channels that completed the GWPC1 handshake over the in-memory lanes.
class ReadyPair {
 public:
  ReadyPair() {
    for (auto [ch, ends, role] : {std::tuple{&a_, &ends_a_, GWP_ROLE_INITIATOR},
                                  std::tuple{&b_, &ends_b_, GWP_ROLE_ANSWERER}}) {
      ch->transport = ends;
      ch->transport_read = LaneRead;
      ch->transport_write = LaneWrite;
      ok_ = ok_ && GWP_ChannelInit(ch, GWP_MODE_DICTIONARY, role) == QX_OK &&
            GWP_C1Register(ch, GWP_C1_REGISTER) == QX_OK;
    }
    // The initiator sends its opening and waits; the answerer replies; the initiator finishes.
    ok_ = ok_ && GWP_ChannelStart(&a_, nullptr, 0) == QX_EAGAIN &&
          GWP_ChannelStart(&b_, nullptr, 0) == QX_OK && GWP_ChannelStart(&a_, nullptr, 0) == QX_OK;
  }
  ~ReadyPair() {
    GWP_ChannelFree(&a_);
    GWP_ChannelFree(&b_);
  }
  ReadyPair(const ReadyPair&) = delete;
  ReadyPair& operator=(const ReadyPair&) = delete;

  bool ok() const { return ok_; }
  GWP_CHANNEL* a() { return &a_; }
  GWP_CHANNEL* b() { return &b_; }

 private:
  Lane a_to_b_, b_to_a_;
  Ends ends_a_{&b_to_a_, &a_to_b_};
  Ends ends_b_{&a_to_b_, &b_to_a_};
  GWP_CHANNEL a_{};
  GWP_CHANNEL b_{};
  bool ok_ = true;
};

void SetCounters(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kMessage));
}

void Gwpc1Channel1KiB(benchmark::State& state) {
  ReadyPair pair;
  if (!pair.ok()) {
    state.SkipWithError("handshake failed");
    return;
  }
  std::vector<std::uint8_t> message(kMessage, 'x');
  std::vector<std::uint8_t> received(kMessage);
  for (auto _ : state) {
    std::size_t n = 0;
    if (GWP_ChannelWrite(pair.a(), nullptr, &n, message.data(), message.size(), nullptr, 0) !=
            QX_OK ||
        GWP_ChannelRead(pair.b(), nullptr, &n, received.data(), received.size(), nullptr, 0) !=
            QX_OK ||
        n != kMessage) {
      state.SkipWithError("round trip failed");
      break;
    }
    benchmark::DoNotOptimize(received.data());
  }
  SetCounters(state);
}

// The hooks alone: a protocol table of its own, driven through a handshake with a second one.
void Gwpc1Hooks1KiB(benchmark::State& state) {
  GWP_PROTOCOL a{};
  GWP_PROTOCOL b{};
  if (GWP_C1NewProtocol(&a) != QX_OK || GWP_C1NewProtocol(&b) != QX_OK) {
    state.SkipWithError("no protocol");
    return;
  }
  qxpr::Buffer opening, reply, nothing, sealed, opened;
  const bool ready =
      a.step(a.state, nullptr, 0, opening.get()) == QX_EAGAIN &&
      b.step(b.state, opening.used().data(), opening.used().size(), reply.get()) == QX_EAGAIN &&
      a.step(a.state, reply.used().data(), reply.used().size(), nothing.get()) == QX_OK;
  std::vector<std::uint8_t> message(kMessage, 'x');
  std::uint64_t counter = 1;
  for (auto _ : state) {
    if (!ready) {
      state.SkipWithError("handshake failed");
      break;
    }
    QX_BufferTruncate(sealed.get(), sealed.used().size());
    QX_BufferTruncate(opened.get(), opened.used().size());
    if (a.protect(a.state, sealed.get(), message.data(), message.size(), counter) != QX_OK ||
        b.unprotect(b.state, opened.get(), sealed.used().data(), sealed.used().size(), counter) !=
            QX_OK) {
      state.SkipWithError("round trip failed");
      break;
    }
    ++counter;
    benchmark::DoNotOptimize(opened.used().data());
  }
  SetCounters(state);
  a.free(a.state);
  b.free(b.state);
}

void MbedChaChaPoly1KiB(benchmark::State& state) {
  std::array<std::uint8_t, 32> key{};
  key.fill(7);
  mbedtls_chachapoly_context ctx;
  mbedtls_chachapoly_init(&ctx);
  mbedtls_chachapoly_setkey(&ctx, key.data());
  std::vector<std::uint8_t> message(kMessage, 'x');
  std::vector<std::uint8_t> sealed(kMessage);
  std::vector<std::uint8_t> opened(kMessage);
  std::array<std::uint8_t, 12> nonce{};
  std::array<std::uint8_t, 16> tag{};
  for (auto _ : state) {
    ++nonce[11];
    if (mbedtls_chachapoly_encrypt_and_tag(&ctx, kMessage, nonce.data(), nullptr, 0, message.data(),
                                           sealed.data(), tag.data()) != 0 ||
        mbedtls_chachapoly_auth_decrypt(&ctx, kMessage, nonce.data(), nullptr, 0, tag.data(),
                                        sealed.data(), opened.data()) != 0) {
      state.SkipWithError("cipher failed");
      break;
    }
    benchmark::DoNotOptimize(opened.data());
  }
  SetCounters(state);
  mbedtls_chachapoly_free(&ctx);
}

BENCHMARK(MbedChaChaPoly1KiB);
BENCHMARK(Gwpc1Hooks1KiB);
BENCHMARK(Gwpc1Channel1KiB);

KOVRA_RATIO("Gwpc1Channel1KiB", "MbedChaChaPoly1KiB", 1.5);

}  // namespace
