// Framing and unframing of 1 KiB messages through an in-memory transport: one write (frame
// built into the output buffer, handed to the transport) and one read (bytes taken from the
// transport, frame found, message copied out) per item, next to a memcpy of the same bytes.
//
// The binary case carries the ratio; the dictionary and locked cases show what the dictionary
// layout and the channel's lock add on top.
#include <algorithm>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_ratio.h"
#include "gwp/channel.h"

namespace {

constexpr std::size_t kMessage = 1024;

// The bytes in flight between the channel's writes and its reads.
struct Loopback {
  std::vector<std::uint8_t> bytes;
  std::size_t head = 0;
};

QX_RESULT LoopWrite(GWP_CHANNEL* ch, GWP_MSGINFO*, std::size_t* count, const std::uint8_t* bytes,
                    std::size_t size) {
  auto& loop = *static_cast<Loopback*>(ch->transport);
  loop.bytes.insert(loop.bytes.end(), bytes, bytes + size);
  *count = size;
  return QX_OK;
}

QX_RESULT LoopRead(GWP_CHANNEL* ch, GWP_MSGINFO*, std::size_t* count, std::uint8_t* buf,
                   std::size_t size) {
  auto& loop = *static_cast<Loopback*>(ch->transport);
  const std::size_t n = std::min(size, loop.bytes.size() - loop.head);
  if (n == 0) return QX_EAGAIN;
  std::memcpy(buf, loop.bytes.data() + loop.head, n);
  loop.head += n;
  if (loop.head == loop.bytes.size()) {
    loop.bytes.clear();
    loop.head = 0;
  }
  *count = n;
  return QX_OK;
}

void Memcpy1KiB(benchmark::State& state) {
  std::vector<std::uint8_t> src(kMessage, 'x');
  std::vector<std::uint8_t> dst(kMessage);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), kMessage);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kMessage));
}

void Framed1KiB(benchmark::State& state, char mode, std::uint32_t options) {
  Loopback loop;
  loop.bytes.reserve(4 * kMessage);
  GWP_CHANNEL ch{};
  ch.transport = &loop;
  ch.transport_read = LoopRead;
  ch.transport_write = LoopWrite;
  if (GWP_ChannelInit(&ch, mode, options) != QX_OK ||
      GWP_ChannelStart(&ch, nullptr, 0) != QX_OK) {
    state.SkipWithError("channel set-up failed");
    return;
  }
  std::vector<std::uint8_t> message(kMessage, 'x');
  std::vector<std::uint8_t> received(kMessage);
  for (auto _ : state) {
    std::size_t n = 0;
    if (GWP_ChannelWrite(&ch, nullptr, &n, message.data(), message.size(), nullptr, 0) != QX_OK ||
        GWP_ChannelRead(&ch, nullptr, &n, received.data(), received.size(), nullptr, 0) !=
            QX_OK ||
        n != kMessage) {
      state.SkipWithError("round trip failed");
      break;
    }
    benchmark::DoNotOptimize(received.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kMessage));
  GWP_ChannelFree(&ch);
}

BENCHMARK(Memcpy1KiB);
BENCHMARK_CAPTURE(Framed1KiB, Binary, GWP_MODE_BINARY, 0u);
BENCHMARK_CAPTURE(Framed1KiB, Dictionary, GWP_MODE_DICTIONARY, 0u);
BENCHMARK_CAPTURE(Framed1KiB, BinaryLocked, GWP_MODE_BINARY, std::uint32_t{GWP_CHANNEL_LOCKED});

KOVRA_RATIO("Framed1KiB/Binary", "Memcpy1KiB", 100.0);

}  // namespace
