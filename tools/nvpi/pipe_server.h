// The auxiliary program's work: serve the hub's requests over the framing channel of two
// descriptors (the program's standard input and output), protected by GWPC1.
//
// The channel runs in dictionary mode with this side answering the handshake; GWPC1 is the
// only protocol, with the library's own key ("nvpidyn", announced by its identifier) and the
// hub's public key ("nvpistub") as the two key lists, so that only a hub holding its built-in
// key gets an answer. Each message is one plain request dictionary, answered with one reply
// (see "nvpi/protector_core.h"); there is no "ctr" and no encipherment of the library mode here,
// since GWPC1 already protects and orders the messages.
#pragma once

#include "nvpi/protector_core.h"

namespace nvpi_standin {

// Exit statuses of the auxiliary program.
enum : int {
  kExitDone = 0,            // end of input after the handshake, or "NVPI_cleanup" answered
  kExitChannelFailure = 1,  // the handshake, a read, a write or a reply failed
  kExitUsage = 2,           // a command line that is not "--pipe <library file>"
};

// Serves requests read from `in_fd` with replies written to `out_fd` until the end. Returns
// kExitDone or kExitChannelFailure (after one line on standard error naming the step and the
// result code). Nothing but channel frames is ever written to `out_fd`.
int ServePipe(int in_fd, int out_fd, Protector& protector);

}  // namespace nvpi_standin
