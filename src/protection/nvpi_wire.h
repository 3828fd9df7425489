// What the hub and the protector exchange: the library's descriptor, the request and reply
// items, the session setup and the encipherment of library-mode messages.
//
// Both ends build on this file: the hub's protector interface (protector_client.cpp) and the
// stand-in protector of tools/nvpi. docs/protection.md describes the same bytes for a protector
// written elsewhere.
//
// Requests and replies are dictionaries (see "gwp/dictionary.h"): items
//   request: protectorFun, cryptId, input, outputBufferSize, liblock = "1", ctr (library mode),
//            norvane_config_path (initialise), ecdh_stub, ecdh_stub_mac (session setup)
//   reply:   output, result (decimal; 0 success, otherwise the protector's code),
//            ecdh_dll, ecdh_dll_mac (session setup)
//
// Library mode: every request is enciphered whole, in place, with the session key before the
// library's request entry sees it, and the reply comes back enciphered the same way (see
// Encipher). Before the session exists ("nvpi_init") the key is 32 zero bytes, of which the
// first 16 are used.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "gwp/gwpc1_keys.h"
#include "qxpr/buffer.h"
#include "qxpr/kmac.h"
#include "qxpr/result.h"

extern "C" {

// Request entry of the library: takes the enciphered request (`length` bytes at `request`,
// which the library may change), writes the enciphered reply into `reply` of `capacity` bytes
// and its length into `*reply_length`. Returns 0, NVPI_REPLY_TOO_LONG (with the length needed
// in `*reply_length`), or another negative code when the request could not be served (not
// deciphered, malformed, no session).
using NVPI_REQUEST_FN = int (*)(std::uint8_t* request, std::size_t length, std::uint8_t* reply,
                                std::size_t capacity, std::size_t* reply_length);
// Log and debug file entries: the path the library writes to; 0 or a negative code.
using NVPI_FILE_FN = int (*)(const char* path);

// The descriptor `nvpi_load` returns: static, owned by the library.
struct NVPI_DESCRIPTOR {
  std::uint16_t version;  // NVPI_DESCRIPTOR_VERSION
  std::uint16_t size;     // sizeof(NVPI_DESCRIPTOR)
  std::uint32_t reserved;
  NVPI_REQUEST_FN request;
  NVPI_FILE_FN set_log_file;
  NVPI_FILE_FN set_debug_file;
};

using NVPI_LOAD_FN = const NVPI_DESCRIPTOR* (*)();

}  // extern "C"

inline constexpr std::uint16_t NVPI_DESCRIPTOR_VERSION = 7;
inline constexpr std::uint16_t NVPI_DESCRIPTOR_SIZE = 32;
static_assert(sizeof(NVPI_DESCRIPTOR) == NVPI_DESCRIPTOR_SIZE);
static_assert(offsetof(NVPI_DESCRIPTOR, request) == 8);

inline constexpr char NVPI_LOAD_SYMBOL[] = "nvpi_load";
inline constexpr int NVPI_REPLY_TOO_LONG = -80105;

namespace nvpi {

using Bytes = std::span<const std::uint8_t>;

// Item tags.
inline constexpr std::string_view kFunction = "protectorFun";
inline constexpr std::string_view kFormat = "cryptId";
inline constexpr std::string_view kInput = "input";
inline constexpr std::string_view kOutputSize = "outputBufferSize";
inline constexpr std::string_view kLibLock = "liblock";
inline constexpr std::string_view kCounter = "ctr";
inline constexpr std::string_view kConfigPath = "norvane_config_path";
inline constexpr std::string_view kStubKey = "ecdh_stub";
inline constexpr std::string_view kStubMac = "ecdh_stub_mac";
inline constexpr std::string_view kDllKey = "ecdh_dll";
inline constexpr std::string_view kDllMac = "ecdh_dll_mac";
inline constexpr std::string_view kOutput = "output";
inline constexpr std::string_view kResult = "result";

// Function names.
inline constexpr std::string_view kInitProtector = "norvane_init_protector";
inline constexpr std::string_view kProtectText = "norvane_protect_text";
inline constexpr std::string_view kAccessText = "norvane_access_text";
inline constexpr std::string_view kProtectBinary = "norvane_protect_binary";
inline constexpr std::string_view kAccessBinary = "norvane_access_binary";
inline constexpr std::string_view kCleanup = "NVPI_cleanup";
inline constexpr std::string_view kPipeLoop = "NVPI_pipe_loop_stdio_get_cb";
inline constexpr std::string_view kSessionInit = "nvpi_init";

// Key identifiers of the built-in keys in the auxiliary program's key lists.
inline constexpr std::string_view kHubKeyId = "nvpistub";
inline constexpr std::string_view kLibraryKeyId = "nvpidyn";

inline constexpr std::size_t kMacSize = 16;
using Mac = std::array<std::uint8_t, kMacSize>;

// Appends the item `tag` = `value` to the dictionary in `dict`. The buffer's failures.
QX_RESULT AppendItem(QX_BUFFER* dict, std::string_view tag, Bytes value);
QX_RESULT AppendItem(QX_BUFFER* dict, std::string_view tag, std::string_view value);
// Appends `value` in decimal.
QX_RESULT AppendNumber(QX_BUFFER* dict, std::string_view tag, long long value);

// Appends to the GWPC1 key list in `list` the entry  x25519 = { id = <id>, <key_tag> = <key>,
// announce = { id = "" } }: the key is announced to the peer by its identifier, which is how
// each side of the handshake learns which static key the other one knows. The buffer's failures.
QX_RESULT AppendKeyListEntry(QX_BUFFER* list, std::string_view id, std::string_view key_tag,
                             const gwp::X25519Key& key);

// The value of the first item `tag` of `dict` (pointing into it), or nothing when the item is
// missing or the dictionary malformed.
std::optional<Bytes> FindItem(Bytes dict, std::string_view tag);
// The value of item `tag` as a decimal number (an optional '-' and 1..18 digits, nothing else).
std::optional<long long> FindNumber(Bytes dict, std::string_view tag);

// The round function of the encipherment, keyed once per session key.
class Cipher {
 public:
  // Keys the rounds with `key` (the session key; 16 bytes of zeros before the session).
  explicit Cipher(Bytes key) noexcept : mac_(key, "dummy nvpi") {}

  // Enciphers `message` in place, keeping its length: the first half (length / 2 bytes) and
  // the second half are the two sides of four Feistel rounds; round r (0..3) XORs into the
  // first half when r is even, into the second when odd, KMAC256(key, [r] || other half,
  // "dummy nvpi") of the half's length. Forward runs rounds 0..3, Inverse 3..0, so each
  // undoes the other. The hub runs Forward on what it sends and on what it receives; the
  // library runs Inverse on both.
  void Forward(std::span<std::uint8_t> message) const noexcept;
  void Inverse(std::span<std::uint8_t> message) const noexcept;

 private:
  void Round(int r, std::span<std::uint8_t> message) const noexcept;

  qxpr::Kmac256 mac_;
};

// The tag of a session public key: KMAC256(shared secret, public key, 128 bits, "nvpi").
Mac KeyTag(const gwp::SecretKey& shared, const gwp::X25519Key& pub);

// Compares two tags in constant time.
bool SameTag(Bytes a, const Mac& b);

// The hub's side of the session setup.
class SessionInitiator {
 public:
  // Draws the ephemeral key pair and computes what "nvpi_init" carries: the ephemeral public
  // key and its tag under X25519(ephemeral, `library_public`). GWP_CRYPTOFAIL, or the random
  // generator's failure.
  QX_RESULT Begin(const gwp::X25519Key& library_public, gwp::X25519Key* stub_key, Mac* stub_mac);

  // Checks the reply's key and tag against the hub's private key and derives the session key:
  // SHAKE256 over "nvpi session" and the three shared secrets (ephemeral x library static,
  // hub static x library ephemeral, ephemeral x library ephemeral), 32 bytes.
  // QX_EBADMSG when the key or tag are missing, of the wrong length or do not match;
  // GWP_CRYPTOFAIL.
  QX_RESULT Finish(const gwp::SecretKey& hub_private, std::optional<Bytes> dll_key,
                   std::optional<Bytes> dll_mac, gwp::SecretKey* session);

 private:
  gwp::SecretKey ephemeral_;
  gwp::SecretKey first_;  // ephemeral x library static
};

// The library's side: checks the hub's key and tag against the library's private key, draws
// the library's ephemeral pair, fills the reply's key and tag (under X25519(library ephemeral,
// `hub_public`)) and derives the same session key. QX_EBADMSG for a key or tag that is wrong;
// GWP_CRYPTOFAIL; the random generator's failure.
QX_RESULT AnswerSession(const gwp::SecretKey& library_private, const gwp::X25519Key& hub_public,
                        Bytes stub_key, Bytes stub_mac, gwp::X25519Key* dll_key, Mac* dll_mac,
                        gwp::SecretKey* session);

}  // namespace nvpi
