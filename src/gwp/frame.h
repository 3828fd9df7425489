// Frames: how one message travels inside a byte stream.
//
// A frame is, byte for byte:
//
//   FE FF "[QX-GWP01]"   the 12-byte marker
//   L                    the message length in decimal ASCII digits (no sign, no padding)
//   '['                  opening
//   message              L bytes
//   ']'                  closing
//
// So "abc" travels as FE FF "[QX-GWP01]3[abc]" and the empty message as FE FF "[QX-GWP01]0[]".
// The finder below is what a framing channel uses by default to cut frames out of the bytes it
// has received; the writer is what it uses to wrap an outgoing message. Both only look at the
// bytes they are given: a finder never reads past `length`, whatever the bytes claim.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "qxpr/buffer.h"
#include "qxpr/result.h"

// The marker every frame begins with.
inline constexpr std::array<std::uint8_t, 12> GWP_FRAME_MARKER = {0xFE, 0xFF, '[', 'Q', 'X', '-',
                                                                  'G',  'W',  'P', '0', '1', ']'};

// The default largest message length a frame may announce (4 MiB).
inline constexpr std::size_t GWP_MAX_MESSAGE = 4194304;

// How many bytes after the marker may hold the length digits and the '[' that ends them. A
// sender never needs more than 8 digits; a longer run is refused before it is buffered further.
inline constexpr std::size_t GWP_FRAME_LENGTH_WINDOW = 30;

// Where a frame lies in the bytes given to a finder.
struct GWP_FRAME {
  std::size_t start;           // offset of the frame's first byte in the bytes examined
  std::size_t size;            // bytes of the whole frame; with QX_EAGAIN: bytes needed, as
                               // far as known, counted from the first byte examined
  std::size_t message_offset;  // offset of the message from the frame's first byte
  std::size_t message_length;  // bytes of the message
};

// Looks for the frame at the start of the `length` bytes at `bytes`, accepting lengths up to
// `max_message`.
//   QX_OK          `*frame` describes a whole frame (start 0)
//   QX_EAGAIN      the bytes are the beginning of a frame; frame->size is how many bytes the
//                  frame needs at least (the exact total once the length is known)
//   GWP_NOTFRAME   the bytes do not begin with the marker (or its beginning)
//   QX_EBADMSG     the length is not decimal digits ended by '[' within GWP_FRAME_LENGTH_WINDOW
//                  bytes, exceeds `max_message`, or the byte after the message is not ']'
//   QX_EINVAL      null `frame`, or null `bytes` with a non-zero length
// Nothing is kept: the caller owns the bytes and the record.
QX_RESULT GWP_FrameFind(const std::uint8_t* bytes, std::size_t length, std::size_t max_message,
                        GWP_FRAME* frame);

// Appends the frame of the `length` bytes at `message` to `out`, as one unit: either the whole
// frame is appended or nothing. QX_EINVAL for a null `out` or a null `message` with a non-zero
// length; the buffer's QX_ENOMEM / QX_ENOBUFS when it cannot take the frame.
QX_RESULT GWP_FrameAppend(QX_BUFFER* out, const std::uint8_t* message, std::size_t length);

namespace gwp {

// Number of decimal digits of `value` (1 for 0).
std::size_t DecimalDigits(std::uint64_t value);

// Writes the decimal digits of `value` at `out`, which must have DecimalDigits(value) bytes;
// returns the number written.
std::size_t WriteDecimal(std::uint8_t* out, std::uint64_t value);

// Parses `digits` as a length: decimal digits only, at least one. QX_EBADMSG for an empty text
// or a byte that is not a digit, QX_ERANGE when the value exceeds `max`; `*value` is only
// written on success.
QX_RESULT ParseLength(std::span<const std::uint8_t> digits, std::uint64_t max,
                      std::uint64_t* value);

}  // namespace gwp
