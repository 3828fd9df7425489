/*
 * Reads or writes a whole file through the runtime's QX_File calls. Each call wraps its QX_FILE in
 * the local Arquivo, whose destructor closes it on every early return. LeArquivo reads in
 * 4096-byte chunks until a read returns nothing. GravaArquivo either truncates the file or seeks
 * to its end, writes in one call and then closes explicitly so that the result of the close is
 * returned.
 */
#include "kovsim/arquivo.h"

#include <cstdint>

#include "qxpr/file.h"

namespace kovsim {

namespace {

// Owns an open QX_FILE and closes it on every path.
class Arquivo {
 public:
  Arquivo() = default;
  ~Arquivo() {
    // The file is closed only when its marker equals QX_FILE_MARKER. A failed open therefore
    // leaves nothing for the destructor to close.
    if (f_.marker == QX_FILE_MARKER) QX_FileClose(&f_);
  }
  Arquivo(const Arquivo&) = delete;
  Arquivo& operator=(const Arquivo&) = delete;
  // The pointer is into this object and is valid only while the object lives.
  QX_FILE* get() { return &f_; }

 private:
  QX_FILE f_{};
};

}  // namespace

QX_RESULT LeArquivo(const std::string& path, std::string* out) {
  Arquivo a;
  QX_RESULT rc = QX_FileOpen(a.get(), path.c_str(), QX_FILE_READ | QX_FILE_OPEN_EXISTING, nullptr);
  if (rc != QX_OK) return rc;
  // `*out` is cleared only after the open succeeds, so a failed open leaves it as it was. A failed
  // read returns with the part read so far.
  out->clear();
  char buf[4096];
  for (;;) {
    std::int64_t n = 0;
    rc = QX_FileRead(a.get(), buf, sizeof buf, &n);
    if (rc != QX_OK) return rc;
    // A read of 0 bytes (or less) is taken as the end of the file.
    if (n <= 0) return QX_OK;
    out->append(buf, static_cast<std::size_t>(n));
  }
}

QX_RESULT GravaArquivo(const std::string& path, std::span<const char> dados, bool anexa) {
  Arquivo a;
  const std::uint32_t modo = QX_FILE_WRITE | (anexa ? QX_FILE_OPEN_ALWAYS : QX_FILE_CREATE_ALWAYS);
  QX_RESULT rc = QX_FileOpen(a.get(), path.c_str(), modo, nullptr);
  if (rc != QX_OK) return rc;
  if (anexa) {
    std::int64_t pos = 0;
    // Appending seeks to the end before the single write. The new position is not used.
    rc = QX_FileSeek(a.get(), 0, QX_SEEK_END, &pos);
    if (rc != QX_OK) return rc;
  }
  std::int64_t feito = 0;
  rc = QX_FileWrite(a.get(), dados.data(), static_cast<std::int64_t>(dados.size()), &feito);
  // A write that reports success but wrote fewer bytes is turned into QX_EIO.
  if (rc == QX_OK && feito != static_cast<std::int64_t>(dados.size())) rc = QX_EIO;
  if (rc != QX_OK) return rc;
  // The explicit close lets a failure at close reach the caller. The destructor discards any such
  // result.
  return QX_FileClose(a.get());
}

}  // namespace kovsim
