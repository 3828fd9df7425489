/*
 * Cuts one frame out of the front of received bytes and wraps outgoing messages in frames.
 * GWP_FrameFind matches the marker, even partly, then scans the bounded length window for the '[',
 * parses the digits with ParseLength against the caller's maximum, and checks the closing ']' only
 * once the whole frame is present. Incomplete input returns QX_EAGAIN with the byte count still
 * needed. GWP_FrameAppend sizes the frame with DecimalDigits, reserves it all before writing any
 * byte, and fills it with WriteDecimal.
 */
#include "gwp/frame.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::size_t kMarkerSize = GWP_FRAME_MARKER.size();
// The smallest frame there is: the marker and "0[]".
constexpr std::size_t kSmallestFrame = kMarkerSize + 3;

bool IsDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }

// Asks the caller for at least `needed` bytes in all.
QX_RESULT NeedMore(GWP_FRAME* frame, std::size_t needed) {
  // Records the total count in `size`, counted from the first byte given, not the shortfall.
  frame->size = needed;
  return QX_EAGAIN;
}

}  // namespace

namespace gwp {

std::size_t DecimalDigits(std::uint64_t value) {
  std::size_t n = 1;
  while (value >= 10) {
    value /= 10;
    ++n;
  }
  return n;
}

std::size_t WriteDecimal(std::uint8_t* out, std::uint64_t value) {
  const std::size_t n = DecimalDigits(value);
  // Fills from the last digit back: 305 gives '5', '0', '3' at indexes 2, 1, 0.
  for (std::size_t i = n; i-- > 0; value /= 10)
    out[i] = static_cast<std::uint8_t>('0' + value % 10);
  return n;
}

QX_RESULT ParseLength(std::span<const std::uint8_t> digits, std::uint64_t max,
                      std::uint64_t* value) {
  if (digits.empty()) return QX_EBADMSG;
  std::uint64_t v = 0;
  for (const std::uint8_t c : digits) {
    if (!IsDigit(c)) return QX_EBADMSG;
    const unsigned d = c - '0';
    // With max 4194304 and "4194305", the last step has v = 419430 > (4194304 - 5) / 10 = 419429,
    // so it stops before overflowing; `d > max` keeps `max - d` from wrapping when max is below 9.
    if (d > max || v > (max - d) / 10) return QX_ERANGE;  // v * 10 + d would exceed max
    v = v * 10 + d;
  }
  *value = v;
  return QX_OK;
}

}  // namespace gwp

QX_RESULT GWP_FrameFind(const std::uint8_t* bytes, std::size_t length, std::size_t max_message,
                        GWP_FRAME* frame) {
  if (frame == nullptr || (bytes == nullptr && length > 0)) return QX_EINVAL;
  *frame = GWP_FRAME{};
  const std::span<const std::uint8_t> in(bytes, length);

  const std::size_t marker_seen = std::min(length, kMarkerSize);
  // Only the bytes present are compared, so empty or partial input that agrees with the marker's
  // start is a possible frame, not GWP_NOTFRAME.
  if (!std::equal(in.begin(), in.begin() + marker_seen, GWP_FRAME_MARKER.begin())) {
    return GWP_NOTFRAME;
  }
  if (length < kMarkerSize) return NeedMore(frame, kSmallestFrame);

  // The length digits and their '['. A byte that can be neither is refused at once rather
  // than after the window has filled.
  const std::size_t window_end = std::min(length, kMarkerSize + GWP_FRAME_LENGTH_WINDOW);
  std::size_t open = kMarkerSize;
  while (open < window_end && in[open] != '[') {
    if (!IsDigit(in[open])) return QX_EBADMSG;
    ++open;
  }
  if (open == window_end) {
    // Past the window with no '[' the length can never end; otherwise more bytes may still bring
    // it. The marker plus "12" (14 bytes) asks for max(15, 16) = 16.
    if (length > kMarkerSize + GWP_FRAME_LENGTH_WINDOW) return QX_EBADMSG;
    // At least one more digit or the '[', and the ']'.
    return NeedMore(frame, std::max(kSmallestFrame, length + 2));
  }

  std::uint64_t message_length = 0;
  if (gwp::ParseLength(in.subspan(kMarkerSize, open - kMarkerSize), max_message, &message_length) !=
      QX_OK) {
    // A value above `max_message` (QX_ERANGE) is reported as a malformed frame.
    return QX_EBADMSG;
  }
  // For "3[abc]" after the marker, '[' is at 13, so total = 13 + 1 + 3 + 1 = 18 and the message
  // starts at 14.
  const std::size_t total = open + 1 + static_cast<std::size_t>(message_length) + 1;
  if (length < total) return NeedMore(frame, total);
  // The closing byte is checked only once the whole frame is present.
  if (in[total - 1] != ']') return QX_EBADMSG;
  *frame = GWP_FRAME{0, total, open + 1, static_cast<std::size_t>(message_length)};
  return QX_OK;
}

QX_RESULT GWP_FrameAppend(QX_BUFFER* out, const std::uint8_t* message, std::size_t length) {
  if (out == nullptr || (message == nullptr && length > 0)) return QX_EINVAL;
  const std::size_t digits = gwp::DecimalDigits(length);
  // "abc" needs 12 + 1 + 1 + 3 + 1 = 18 bytes.
  const std::size_t total = kMarkerSize + digits + 1 + length + 1;
  if (total < length) return QX_ENOMEM;  // cannot be represented at all
  // Reserving the whole frame first is what lets a failure leave `out` untouched.
  if (const QX_RESULT rc = QX_BufferReserve(out, 0, total); rc != QX_OK) return rc;

  std::uint8_t* p = qxpr::BufferRoom(*out).data();
  p = std::copy(GWP_FRAME_MARKER.begin(), GWP_FRAME_MARKER.end(), p);
  p += gwp::WriteDecimal(p, length);
  *p++ = '[';
  // Skipped for an empty message, where `message` may be null.
  if (length > 0) std::memcpy(p, message, length);
  p[length] = ']';
  // Commits exactly the `total` bytes just written.
  return QX_BufferCommit(out, total);
}
