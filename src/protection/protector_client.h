// The hub's side of the protector: loads the protector library into the process, or starts
// its auxiliary program and talks to it over two pipes, sets up the protected session, and
// turns each protect/access call into a request and its reply into a result.
//
// The operations are reached through the QX_Protector* forwarding calls of
// "protection/protector.h" once the table is installed:
//
//   QX_ProtectorInstall(QX_ProtectorClient());
//
// Library mode: the library (libnvpidyn.so; a directory path stands for the library in it)
// is loaded with its own directory searched for its dependencies, `nvpi_load` gives its
// descriptor (version 7, 32 bytes), and an X25519 session is set up with the built-in keys
// of "protection/nvpi_keys.h"; every request and reply is then enciphered with the session
// key ("protection/nvpi_wire.h"). Auxiliary-program mode (a program registered before the
// load): the program is started as  <program> --pipe <library file>  and a framing channel in
// dictionary mode with GWPC1 runs over its standard input and output, this side initiating
// the handshake with its built-in key lists.
//
// Process-wide state, as the protector is: one load (reference-counted) at a time. Requests
// may come from any thread; in auxiliary-program mode one request and its reply go through
// the pipes at a time.
#pragma once

#include "protection/protector.h"

// The table of the hub's protector interface; static, never null.
const QX_PROTECTOR_OPS* QX_ProtectorClient();
