// Telling a service manager what the hub is doing: when the environment names a notification
// socket in NOTIFY_SOCKET, the hub sends it "READY=1" once it takes requests, "STATUS=" lines
// saying what it waits for and, once it runs, its figures, and "STOPPING=1" when its orderly
// stop begins. Each state is one datagram on an AF_UNIX datagram
// socket to the named path; a name that begins with '@' is in the abstract namespace (the '@'
// stands for the leading zero byte). Without the variable nothing is sent. A failing send
// changes nothing in what the hub does: it is traced and the hub goes on.
#pragma once

#include <string>
#include <string_view>

#include "mirvak/hub_counters.h"
#include "qxpr/result.h"

namespace mirvak {

// The states the hub sends. It is ready as soon as its own queues exist and it takes requests
// (they wait in its queue while the hub waits for the switch), and says so together with what
// it still waits for; once it runs, its status line carries the counters' headline
// (LinhaStatusAtivo).
inline constexpr char kServicoPronto[] = "READY=1";
inline constexpr char kServicoProntoAguardandoCentral[] =
    "READY=1\nSTATUS=Aguardando a central…";
inline constexpr char kServicoParando[] = "STOPPING=1";

// The status line of a running hub for the snapshot `r`: "STATUS=Ativo: <requests> pedidos,
// <approved> aprovadas, <in flight> em voo, p99 <microseconds> us" (the latency over the last
// minute, 0 without events).
std::string LinhaStatusAtivo(const RetratoContadores& r);

// Sends `estado` as one datagram to the socket `endereco` (a path, or '@' and an abstract name).
// QX_OK when the whole datagram went; QX_EINVAL for an empty address, QX_ENAMETOOLONG for one
// that does not fit a socket address; otherwise the failure of the socket or the send (traced).
// Nothing of either parameter is kept; the socket is closed on every path.
QX_RESULT NotificaServicoEm(std::string_view endereco, std::string_view estado);

// Sends `estado` to the socket NOTIFY_SOCKET names (NotificaServicoEm). QX_OK also when the
// variable is unset or empty: nothing is sent then. Nothing of `estado` is kept.
QX_RESULT NotificaServico(std::string_view estado);

}  // namespace mirvak
