// Telling a service manager what the hub is doing: when the environment names a notification
// socket in NOTIFY_SOCKET, the hub sends it "READY=1" once its start-up is complete and
// "STOPPING=1" when its orderly stop begins. Each state is one datagram on an AF_UNIX datagram
// socket to the named path; a name that begins with '@' is in the abstract namespace (the '@'
// stands for the leading zero byte). Without the variable nothing is sent. A failing send
// changes nothing in what the hub does: it is traced and the hub goes on.
#pragma once

#include <string_view>

#include "qxpr/result.h"

namespace mirvak {

// The states the hub sends.
inline constexpr char kServicoPronto[] = "READY=1";
inline constexpr char kServicoParando[] = "STOPPING=1";

// Sends `estado` as one datagram to the socket `endereco` (a path, or '@' and an abstract name).
// QX_OK when the whole datagram went; QX_EINVAL for an empty address, QX_ENAMETOOLONG for one
// that does not fit a socket address; otherwise the failure of the socket or the send (traced).
// Nothing of either parameter is kept; the socket is closed on every path.
QX_RESULT NotificaServicoEm(std::string_view endereco, std::string_view estado);

// Sends `estado` to the socket NOTIFY_SOCKET names (NotificaServicoEm). QX_OK also when the
// variable is unset or empty: nothing is sent then. Nothing of `estado` is kept.
QX_RESULT NotificaServico(std::string_view estado);

}  // namespace mirvak
