// The data key store: one 16-byte AES key per log type (the network number, 0..999), used by
// the legacy sealing of log fields.
//
// A key is made on first use and kept in key files, in one of two ways:
//
//   <root>/etc/K1.NNN.bin         16 bytes: a key-encryption key, AES-128-ECB under the
//                                 built-in key (made at run time from the maker's texts)
//   <root>/etc/K2.NNN.bin         16 bytes: the data key, AES-128-ECB under the key in K1
//   <secure root>/srv/K3.NNN.bin  384 bytes: the data key wrapped for the key store's key
//                                 "Kovra\Dados" (protection/os_key_store.h)
//   <secure root>/srv/K3.NNN.err  a K3 that could not be unwrapped, put aside
//
// NNN is the type in three digits; the secure root is $KOVRA_DIR, or "." when it is unset or
// empty. With the key store available a new installation keeps only K3; an installation with
// K1 and K2 keeps them and gains a K3 at its first start with the key store. The layouts and
// the built-in key are described in docs/protection.md.
//
// One key is cached at a time, XORed with a mask drawn afresh at every load, so that the key
// itself never sits in memory between calls. Every call locks the store: threads asking for
// keys of different types reload the cache in turn, but never see each other's key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "protection/os_key_store.h"
#include "qxpr/result.h"

// Bytes of a data key; highest log type; longest root (in characters).
inline constexpr std::size_t QX_CRIPDADOS_KEY_SIZE = 16;
inline constexpr std::uint32_t QX_CRIPDADOS_MAX_TYPE = 999;
inline constexpr std::size_t QX_CRIPDADOS_MAX_ROOT = 100;

// Values of QX_CRIPDADOS_STATUS::key_storage.
enum : int {
  QX_CRIPDADOS_KS_UNUSED = 0,     // not asked for, or not available
  QX_CRIPDADOS_KS_TO_TRY = -1,    // asked for; tried at the next load
  QX_CRIPDADOS_KS_AVAILABLE = 1,  // the key store's key was opened by the last load
};

// A view of the store's state, for diagnostics and tests; it holds nothing secret.
struct QX_CRIPDADOS_STATUS {
  bool has_type;       // a type has been made current
  std::uint32_t type;  // the current type (when has_type)
  bool loaded;         // the current type's key is cached
  int key_storage;     // QX_CRIPDADOS_KS_...
  bool wrapped;        // the cached key came from K3
};

// Prepares the key of `type` and caches it (masked). `root` (the installation root; null or ""
// keeps the one given before, at most QX_CRIPDADOS_MAX_ROOT characters) holds etc/K1 and
// etc/K2. When `type` differs from the current type it becomes current, and the key store is
// used for it only when `use_key_storage` (then the secure root's "srv" folder is created
// when missing), or when its key is kept in K3 alone (no K1); a call for the current type
// keeps the choice made before. A type above QX_CRIPDADOS_MAX_TYPE, or a key already cached,
// leaves the cache alone: 0.
// Returns 0 on success; 1 when the key could not be had (no root ever given, a root or
// $KOVRA_DIR too long, or a key file that could not be written), the reason traced under the
// category "protection/datakeys".
int QX_CripDadosInicializa(const char* root, std::uint32_t type, bool use_key_storage);

// Writes the data key of `type` into `out` (`size` bytes, at least QX_CRIPDADOS_KEY_SIZE),
// loading it first (with the root given before, without the key store) when `type` is not the
// cached one. The caller owns `out` and wipes it (QX_MemWipe) once the call that needs the key
// is done; protection::WithDataKey does both. QX_OK; QX_EINVAL for a null or short `out` or a
// type above QX_CRIPDADOS_MAX_TYPE; QX_ENODATA when the key could not be loaded.
QX_RESULT QX_CripDadosChave(std::uint32_t type, std::uint8_t* out, std::size_t size);

// Fills `out` with the store's state. QX_OK; QX_EINVAL for a null `out`.
QX_RESULT QX_CripDadosEstado(QX_CRIPDADOS_STATUS* out);

// Wipes the cached key and mask and forgets the roots and the current type, as at process
// start. For the end of the process and for tests.
void QX_CripDadosFinaliza();

namespace protection {

// Calls `use(key)` with the data key of `type` (a std::span<const std::uint8_t, 16>) and wipes
// the key afterwards. Returns the failure of QX_CripDadosChave, or what `use` returns.
template <typename Use>
QX_RESULT WithDataKey(std::uint32_t type, Use&& use) {
  SecretBytes<QX_CRIPDADOS_KEY_SIZE> key;
  const QX_RESULT rc = QX_CripDadosChave(type, key.data(), key.size());
  if (rc != QX_OK) return rc;
  return use(std::span<const std::uint8_t, QX_CRIPDADOS_KEY_SIZE>(key.span()));
}

}  // namespace protection
