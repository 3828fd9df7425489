// Arbitrary bytes as received frames. The first byte picks the mode, how the transport cuts
// its reads, the caller's buffer size and the read flags; the rest is what the peer sent.
//
// Checks: the finder reports frames that lie inside the bytes it saw and whose message frames
// back to the same message; the channel reads until the bytes run out or it refuses them,
// never touching memory outside its buffers (the sanitizers watch that) and never looping.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "gwp/channel.h"
#include "gwp/frame.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

struct Source {
  std::span<const std::uint8_t> bytes;
  std::size_t piece;
};

QX_RESULT ReadSource(GWP_CHANNEL* ch, GWP_MSGINFO*, std::size_t* count, std::uint8_t* buf,
                     std::size_t size) {
  Source& s = *static_cast<Source*>(ch->transport);
  if (s.bytes.empty()) return QX_FINISHED;
  const std::size_t n = std::min({size, s.bytes.size(), s.piece});
  std::copy_n(s.bytes.begin(), n, buf);
  s.bytes = s.bytes.subspan(n);
  *count = n;
  return QX_OK;
}

void CheckFinder(std::span<const std::uint8_t> in, std::size_t max_message) {
  GWP_FRAME frame{};
  const QX_RESULT rc = GWP_FrameFind(in.data(), in.size(), max_message, &frame);
  if (rc == QX_EAGAIN) Check(frame.size > in.size());
  if (rc != QX_OK) return;
  Check(frame.start == 0 && frame.size <= in.size());
  Check(frame.message_offset + frame.message_length < frame.size);
  Check(frame.message_length <= max_message);
  Check(in[frame.size - 1] == ']');

  qxpr::Buffer again;
  Check(GWP_FrameAppend(again.get(), in.data() + frame.message_offset, frame.message_length) ==
        QX_OK);
  GWP_FRAME second{};
  Check(GWP_FrameFind(again.used().data(), again.used().size(), max_message, &second) == QX_OK);
  Check(second.message_length == frame.message_length);
  Check(std::equal(in.begin() + frame.message_offset,
                   in.begin() + frame.message_offset + frame.message_length,
                   again.used().begin() + second.message_offset));
}

void ReadAll(std::span<const std::uint8_t> in, std::uint8_t control) {
  Source source{in, 1 + (control & 0x0F) * 7u};
  GWP_CHANNEL ch{};
  ch.transport = &source;
  ch.transport_read = ReadSource;
  const char mode = (control & 0x10) != 0 ? GWP_MODE_DICTIONARY : GWP_MODE_BINARY;
  if (GWP_ChannelInit(&ch, mode, 0) != QX_OK) std::abort();
  Check(GWP_ChannelSetMaxMessage(&ch, 1 << 16) == QX_OK);
  Check(GWP_ChannelStart(&ch, nullptr, 0) == QX_OK);

  std::vector<std::uint8_t> buf((control & 0x20) != 0 ? 8 : 4096);
  qxpr::Buffer header;
  // Every round either consumes a frame, or is a peek / keep that the next round undoes.
  for (int round = 0; round < 100000; ++round) {
    const std::uint32_t flags = round % 3 == 1 && (control & 0x40) != 0 ? GWP_READ_PEEK
                                : round % 3 == 2 && (control & 0x80) != 0 ? GWP_READ_KEEP
                                                                          : 0u;
    std::size_t length = 0;
    const QX_RESULT rc =
        GWP_ChannelRead(&ch, nullptr, &length, buf.data(), buf.size(), header.get(), flags);
    if (rc == QX_OK || rc == GWP_TRUNCATED) {
      Check(length <= buf.size());
      continue;
    }
    if (rc == GWP_TOOLARGE) {
      Check(length > buf.size());
      continue;
    }
    break;  // finished, or refused
  }
  GWP_ChannelFree(&ch);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> in(data + 1, size - 1);
  CheckFinder(in, GWP_MAX_MESSAGE);
  CheckFinder(in, data[0]);  // a small maximum
  ReadAll(in, data[0]);
  return 0;
}
