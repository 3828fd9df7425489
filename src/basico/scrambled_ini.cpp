// Scrambled INI files: the file-key chain, the reading codec and the clean-up of left-overs.
#include "basico/scrambled_ini.h"

#include <climits>
#include <cstring>
#include <ctime>
#include <span>

#include "qxpr/buffer.h"
#include "qxpr/clock.h"
#include "qxpr/dir_list.h"
#include "qxpr/file_path.h"
#include "qxpr/file_status.h"
#include "qxpr/inifile.h"
#include "qxpr/inifile_cache.h"

namespace {

constexpr std::uint8_t kChainStart = 13;
constexpr std::uint8_t kOffset = 53;
constexpr std::uint8_t kMix = 0x53;

bool ValidKey(const char* key) {
  return key != nullptr && std::strlen(key) >= BK_INICIFRADA_TAM_CHAVE;
}

void Unscramble(std::span<std::uint8_t> bytes, const char* key) {
  std::uint8_t prev = kChainStart;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::uint8_t stored = bytes[i];
    const auto k = static_cast<std::uint8_t>(key[i % BK_INICIFRADA_TAM_CHAVE]);
    bytes[i] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(stored - kOffset) ^ k ^ prev ^
                                         kMix);
    prev = stored;
  }
}

void Scramble(std::span<std::uint8_t> bytes, const char* key) {
  std::uint8_t prev = kChainStart;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto k = static_cast<std::uint8_t>(key[i % BK_INICIFRADA_TAM_CHAVE]);
    prev = static_cast<std::uint8_t>((bytes[i] ^ k ^ prev ^ kMix) + kOffset);
    bytes[i] = prev;
  }
}

// The codec's decoder: the whole stored file in `in`, its plain text appended to `out`. The
// key travels in the first 8 private bytes of the codec record.
QX_RESULT DecodeFile(const QX_INIFILE_CODEC* codec, QX_BUFFER* out, QX_BUFFER* in,
                     const char* /*path*/) {
  if (codec == nullptr || out == nullptr || in == nullptr) return QX_EINVAL;
  const std::span<std::uint8_t> stored = qxpr::BufferUsed(*in);
  if (stored.empty()) return QX_OK;
  if (const QX_RESULT rc = QX_BufferAppend(out, stored.data(), stored.size()); rc != QX_OK) {
    return rc;
  }
  const std::span<std::uint8_t> all = qxpr::BufferUsed(*out);
  char key[BK_INICIFRADA_TAM_CHAVE];
  std::memcpy(key, codec->priv.data(), sizeof key);
  Unscramble(all.subspan(all.size() - stored.size()), key);
  return QX_OK;
}

// The codec's encoder: the plain text in `in`, its scrambled bytes appended to `out`, so that a
// write through the INI front end stores the file scrambled again.
QX_RESULT EncodeFile(const QX_INIFILE_CODEC* codec, QX_BUFFER* out, QX_BUFFER* in) {
  if (codec == nullptr || out == nullptr || in == nullptr) return QX_EINVAL;
  const std::span<std::uint8_t> plain = qxpr::BufferUsed(*in);
  if (plain.empty()) return QX_OK;
  if (const QX_RESULT rc = QX_BufferAppend(out, plain.data(), plain.size()); rc != QX_OK) {
    return rc;
  }
  const std::span<std::uint8_t> all = qxpr::BufferUsed(*out);
  char key[BK_INICIFRADA_TAM_CHAVE];
  std::memcpy(key, codec->priv.data(), sizeof key);
  Scramble(all.subspan(all.size() - plain.size()), key);
  return QX_OK;
}

QX_INIFILE_CODEC MakeCodec(const char* key) {
  QX_INIFILE_CODEC codec{&EncodeFile, &DecodeFile, {}};
  std::memcpy(codec.priv.data(), key, BK_INICIFRADA_TAM_CHAVE);
  return codec;
}

bool SameCodec(const QX_INIFILE_CODEC& a, const QX_INIFILE_CODEC& b) {
  return a.encode == b.encode && a.decode == b.decode && a.priv == b.priv;
}

}  // namespace

QX_RESULT BK_IniCifradaDecodifica(std::uint8_t* bytes, std::size_t size, const char* key) {
  if (!ValidKey(key) || (bytes == nullptr && size != 0)) return QX_EINVAL;
  if (size != 0) Unscramble({bytes, size}, key);
  return QX_OK;
}

QX_RESULT BK_IniCifradaCodifica(std::uint8_t* bytes, std::size_t size, const char* key) {
  if (!ValidKey(key) || (bytes == nullptr && size != 0)) return QX_EINVAL;
  if (size != 0) Scramble({bytes, size}, key);
  return QX_OK;
}

QX_RESULT BK_IniCifradaAbre(const char* path, const char* key) {
  if (path == nullptr || *path == '\0' || !ValidKey(key)) return QX_EINVAL;
  BK_IniCifradaLimpaSobras(".", static_cast<std::int64_t>(std::time(nullptr)), nullptr);
  const QX_INIFILE_CODEC codec = MakeCodec(key);
  // Installing a codec makes the cache parse the file again; an unchanged one is left alone
  // so that repeated opens keep the cost of a cached read.
  QX_INIFILE_CODEC current{};
  if (QX_InifileCacheGetCodec(path, &current) == QX_OK && SameCodec(current, codec)) return QX_OK;
  return QX_InifileConfigureCodecV1(path, 0, &codec);
}

QX_RESULT BK_IniCifradaLimpaSobras(const char* dir, std::int64_t now, int* removed) {
  if (removed != nullptr) *removed = 0;
  if (dir == nullptr || *dir == '\0') return QX_EINVAL;
  QX_TIME limit{};
  QX_RESULT rc = QX_TimeFromEpoch(now - BK_INICIFRADA_SOBRA_IDADE, 0, QX_TIME_UTC, &limit);
  if (rc != QX_OK) return rc;
  qxpr::DirList list;
  rc = list.Open(dir, QX_DIR_PATTERN, BK_INICIFRADA_SOBRA_PADRAO);
  if (rc != QX_OK) return rc;
  constexpr std::uint32_t kWanted = QX_STATUS_TYPE | QX_STATUS_WRITE_TIME;
  QX_FILE_STATUS entry{};
  while ((rc = list.Next(kWanted, &entry)) == QX_OK) {
    if ((entry.mask & kWanted) != kWanted || entry.type != QX_FILE_TYPE_REGULAR) continue;
    if (QX_TimeCompare(entry.write_time, limit) >= 0) continue;
    char path[PATH_MAX];
    if (QX_PathJoin(dir, entry.name.data(), path, sizeof path) != QX_OK) continue;
    if (QX_PathDelete(path, false) == QX_OK && removed != nullptr) ++*removed;
  }
  return rc == QX_FINISHED ? QX_OK : rc;
}
