// Where a local message queue lives: from the queue name callers use to the socket address.
//
// A queue is a Unix-domain datagram socket in the abstract namespace. Its address is built
// from the platform name a mailslot of the same queue would have:
//
//   platform name   "\\.\mailslot\" + queue name, every '/' and '\' written as '\'
//                   ("Kovra/queues/pdvrd.95" -> "\\.\mailslot\Kovra\queues\pdvrd.95");
//                   at most 64 characters; a name with any of < > " : | ? * is refused
//   socket address  a zero byte, then "kovra-mailslot:", then the value of KOVRA_MAILSLOT_NS
//                   and ':' when that variable is set and not empty, then the platform name
//                   in lower case (ASCII letters only: mailslot names ignore case). No
//                   terminating zero: the address length counts exactly these bytes.
//
// Peers built separately must produce the same bytes, so the rules above are the whole story.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <array>
#include <cstddef>
#include <string_view>

#include "qxpr/result.h"

namespace biblkovra {

inline constexpr std::string_view kMailslotPrefix = "\\\\.\\mailslot\\";
inline constexpr std::string_view kQueueAddressPrefix = "kovra-mailslot:";
inline constexpr char kQueueNamespaceVariable[] = "KOVRA_MAILSLOT_NS";
inline constexpr std::size_t kMaxPlatformName = 64;

// A platform name: `length` characters of `text`, NUL-terminated.
struct PlatformName {
  std::array<char, kMaxPlatformName + 1> text;
  std::size_t length;

  std::string_view view() const { return {text.data(), length}; }
};

// A socket address and the length to pass with it.
struct QueueAddress {
  sockaddr_un address;
  socklen_t length;
};

// Builds the platform name of queue `name`. QX_EINVAL for a null or empty name, a name with a
// refused character, or a platform name longer than kMaxPlatformName characters.
QX_RESULT MakePlatformName(const char* name, PlatformName* out);

// Builds the socket address of the queue with platform name `platform` in namespace `ns`
// (empty: none). QX_ENAMETOOLONG when the address does not fit a socket address (the
// namespace may take at most 27 bytes beside a platform name of 64 characters).
QX_RESULT MakeQueueAddress(std::string_view platform, std::string_view ns, QueueAddress* out);

// Both steps for `name`, with the namespace taken from KOVRA_MAILSLOT_NS.
// QX_ENAMETOOLONG also for a namespace value longer than any address could hold.
QX_RESULT QueueAddressFor(const char* name, PlatformName* platform, QueueAddress* out);

}  // namespace biblkovra
