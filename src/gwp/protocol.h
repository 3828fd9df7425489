// Message-protection protocols: the table a protocol registers on a framing channel.
//
// A channel in a dictionary mode may carry protocols that agree on keys during a handshake
// and then protect every message. The channel knows nothing of keys or ciphers; it calls the
// hooks below at fixed places and moves their entries between the peers:
//
//   handshake   The initiating side's GWP_ChannelStart asks each registered protocol, in
//               registration order, for its first entries (step with no received header). A
//               received header dictionary carrying the entry "handshake" = "0" selects the
//               first registered protocol that the peer proposed in "msgcripto"; that protocol
//               becomes the channel's current one and its step sees the received header and a
//               fresh outgoing header. A step that adds entries returns QX_EAGAIN: the channel
//               then proposes the protocol by name in "msgcripto" and sends the header with an
//               empty message. A step that returns QX_OK on a received header has finished its
//               side of the handshake (keys derived); the channel is ready.
//   protect     Once a protocol is current, every application message the channel writes goes
//               through protect: the whole dictionary message is the input and the dictionary
//               that replaces it (for instance the items "CF" and "MAC") is the output.
//   unprotect   Every frame read on a channel with a current protocol goes through unprotect
//               before its message is taken out. GWP_NOPROTECTION means the frame carries no
//               protection and passes unchanged (handshake messages); GWP_AUTHFAIL means it
//               failed authentication; GWP_CRYPTOFAIL any other cryptographic failure.
//
// Both counters handed to protect and unprotect count every frame written or consumed on the
// channel before the one at hand, handshake frames included, so the two peers see the same
// number for the same frame.
//
// Hooks run with the channel's lock held (when it has one) and never concurrently for one
// channel; they must not call back into the channel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qxpr/buffer.h"
#include "qxpr/result.h"

struct GWP_CHANNEL;

// Prepares the protocol for a handshake on `channel`, whose mode and role it may read. Called
// once per channel, before the protocol's first step. Optional.
using GWP_PROTO_START_FN = QX_RESULT (*)(void* state, const GWP_CHANNEL* channel);

// One handshake step. `received` is the peer's header dictionary (null when the step runs
// without one: the initiator's first call); `outgoing` is the header dictionary about to be
// sent (null when none is). Returns QX_OK, QX_EAGAIN when it added entries to `outgoing` that
// must reach the peer, or a failure that ends the handshake (GWP_CRYPTOFAIL, QX_EACCES, ...).
using GWP_PROTO_STEP_FN = QX_RESULT (*)(void* state, const std::uint8_t* received,
                                        std::size_t received_length, QX_BUFFER* outgoing);

// Appends the protected form of the `length` bytes at `message` to `out` (a dictionary), for
// the frame with the sequence number `counter`.
using GWP_PROTO_PROTECT_FN = QX_RESULT (*)(void* state, QX_BUFFER* out, const std::uint8_t* message,
                                           std::size_t length, std::uint64_t counter);

// Appends to `out` the message protected in the dictionary of `length` bytes at `sealed`, for
// the frame with the sequence number `counter`. QX_OK, GWP_NOPROTECTION (nothing appended: the
// frame was not protected), GWP_AUTHFAIL, GWP_CRYPTOFAIL, QX_ENOMEM.
using GWP_PROTO_UNPROTECT_FN = QX_RESULT (*)(void* state, QX_BUFFER* out,
                                             const std::uint8_t* sealed, std::size_t length,
                                             std::uint64_t counter);

// Releases `state`, wiping its secrets. Optional.
using GWP_PROTO_FREE_FN = void (*)(void* state);

// The table a protocol registers (GWP_ChannelAddProtocol in "gwp/channel.h"). The channel
// copies the table and the name; from a successful registration on it owns `state` and hands
// it to `free` when the protocol is removed or the channel freed.
struct GWP_PROTOCOL {
  const char* name;  // unique on a channel, not empty; the tag used in "msgcripto"
  void* state;       // the protocol's private state for this channel
  GWP_PROTO_START_FN start;
  GWP_PROTO_STEP_FN step;
  GWP_PROTO_PROTECT_FN protect;
  GWP_PROTO_UNPROTECT_FN unprotect;
  GWP_PROTO_FREE_FN free;
};
