// The cipher of a temporary file of a process that uses keys: AES-256 in counter mode under a
// random key drawn when the file is opened and never stored, the counter being the byte
// offset / 16 (big-endian, 128 bits). Any range of the file can be read or written on its
// own, as SQLite's statement journals, sorter files and temporary databases need; the bytes
// on disk are useless once the file is closed.
#pragma once

#include <mbedtls/aes.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace sqlcrip {

class TempCipher {
 public:
  // Creates a cipher under a fresh random key. 0 with the cipher in `*out`, or the failure of
  // the random source or of Mbed TLS (`*out` empty); kErrorNoMemory when it cannot be allocated.
  static int Create(std::unique_ptr<TempCipher>* out);
  ~TempCipher();
  TempCipher(const TempCipher&) = delete;
  TempCipher& operator=(const TempCipher&) = delete;

  // XORs the key stream at file offset `offset` into `bytes` (in place; the same call encrypts
  // and decrypts). 0 or the Mbed TLS error.
  int Apply(std::int64_t offset, std::span<std::uint8_t> bytes);

  // An encrypted copy of `plain` for writing at `offset`, in a buffer the cipher keeps until
  // its next call. 0 with `*out` set, kErrorNoMemory, or the Mbed TLS error.
  int Seal(std::int64_t offset, std::span<const std::uint8_t> plain, std::span<const std::uint8_t>* out);

 private:
  TempCipher();

  mbedtls_aes_context aes_;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace sqlcrip
