/*
 * Turns a queue name into the socket address that readers bind and writers send to.
 * MakePlatformName comes first and checks the name. MakeQueueAddress then adds the prefix, the
 * optional namespace and the lower-cased platform name. QueueAddressFor runs both steps, taking
 * the namespace from the environment.
 */
#include "biblkovra/msg_queue_address.h"

#include <cstddef>
#include <cstring>

#include "qxpr/environment.h"

namespace biblkovra {

namespace {

constexpr std::string_view kRefused = "<>\":|?*";

// Room for a namespace value: anything longer cannot fit an address anyway.
constexpr std::size_t kNamespaceRoom = sizeof(sockaddr_un{}.sun_path);

// Folds only ASCII A to Z; every other byte, non-ASCII too, passes unchanged.
char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

QX_RESULT MakePlatformName(const char* name, PlatformName* out) {
  if (name == nullptr || name[0] == '\0' || out == nullptr) return QX_EINVAL;
  const std::string_view text(name);
  if (text.find_first_of(kRefused) != std::string_view::npos) return QX_EINVAL;
  // The prefix is 13 characters, so a name of at most 51 fits: 13 + 51 = 64, and the NUL lands in
  // the last slot of text.
  if (text.size() > kMaxPlatformName - kMailslotPrefix.size()) return QX_EINVAL;
  std::size_t n = 0;
  for (const char c : kMailslotPrefix) out->text[n++] = c;
  for (const char c : text) out->text[n++] = c == '/' ? '\\' : c;
  out->text[n] = '\0';
  out->length = n;
  return QX_OK;
}

QX_RESULT MakeQueueAddress(std::string_view platform, std::string_view ns, QueueAddress* out) {
  if (out == nullptr) return QX_EINVAL;
  *out = QueueAddress{};
  char* const path = out->address.sun_path;
  const std::size_t room = sizeof(out->address.sun_path);
  const std::size_t separator = ns.empty() ? 0 : 1;
  const std::size_t total =
      1 + kQueueAddressPrefix.size() + ns.size() + separator + platform.size();
  if (total > room) return QX_ENAMETOOLONG;

  std::size_t n = 1;  // path[0] stays 0: the abstract namespace
  std::memcpy(path + n, kQueueAddressPrefix.data(), kQueueAddressPrefix.size());
  n += kQueueAddressPrefix.size();
  if (!ns.empty()) {
    std::memcpy(path + n, ns.data(), ns.size());
    n += ns.size();
    path[n++] = ':';
  }
  for (const char c : platform) path[n++] = Fold(c);
  out->address.sun_family = AF_UNIX;
  // The length counts exactly n bytes after the family, with no trailing zero, because abstract
  // addresses compare every counted byte.
  out->length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + n);
  return QX_OK;
}

QX_RESULT QueueAddressFor(const char* name, PlatformName* platform, QueueAddress* out) {
  if (platform == nullptr || out == nullptr) return QX_EINVAL;
  if (const QX_RESULT rc = MakePlatformName(name, platform); rc != QX_OK) return rc;
  // One byte over the room, so any value that could fit keeps its NUL. An unset variable
  // (QX_ENOENT) leaves the buffer zeroed, giving an empty namespace and no separator.
  std::array<char, kNamespaceRoom + 1> ns{};
  const QX_RESULT rc = QX_EnvGet(kQueueNamespaceVariable, ns.data(), ns.size());
  if (rc == QX_ERANGE) return QX_ENAMETOOLONG;
  if (rc != QX_OK && rc != QX_ENOENT) return rc;
  return MakeQueueAddress(platform->view(), ns.data(), out);
}

}  // namespace biblkovra
