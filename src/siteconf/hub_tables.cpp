#include "siteconf/hub_tables.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstring>

#include "biblkovra/radix.h"
#include "qxpr/inifile.h"
#include "qxpr/trace.h"

namespace {

constexpr const char* kCategory = "biblkovra";
constexpr const char* kCfgFile = "config/kovracfg.ini";
constexpr std::size_t kCodeChars = 8;
// A record: the key (two codes and a NUL), padded to 8 bytes, then the payload.
constexpr std::size_t kKeyRoom = 24;
static_assert(kKeyRoom >= 2 * kCodeChars + 1 && kKeyRoom % 8 == 0);

using Key = std::array<char, kKeyRoom>;

struct Table {
  const char* name;     // for traces
  const char* setting;  // the bound's key in [Config] of kovracfg.ini
  std::size_t default_maximum;
  std::atomic<std::size_t> payload{0};
  std::atomic<std::size_t> maximum{0};
  std::atomic<BK_RADIX*> radix{nullptr};
};

Table& Companies() {
  static Table t{"empresas", "MaxEmpresas", BK_EMPRESA_TAB_MAXIMO};
  return t;
}

Table& Terminals() {
  static Table t{"terminais", "MaxTerminais", BK_TERMINAL_TAB_MAXIMO};
  return t;
}

// Appends at most 8 characters of `code` (null counts as ""), upper-cased, at `*at`.
void AppendCode(Key& key, std::size_t* at, const char* code) {
  for (std::size_t i = 0; code != nullptr && i < kCodeChars && code[i] != '\0'; ++i) {
    key[(*at)++] = static_cast<char>(std::toupper(static_cast<unsigned char>(code[i])));
  }
  key[*at] = '\0';
}

// The key of the record whose payload is `payload` (the key sits in front of it).
Key KeyOf(const void* payload) {
  Key key{};
  std::memcpy(key.data(), static_cast<const std::uint8_t*>(payload) - kKeyRoom, kKeyRoom);
  key.back() = '\0';
  return key;
}

// True while a terminal record (key room and payload) holds anything: the radix busy test,
// so that a record given back for removal still goes only when its payload is all zeros.
int TerminalInUse(void* data) {
  const auto* payload = static_cast<const std::uint8_t*>(data) + kKeyRoom;
  const std::size_t size = Terminals().payload.load(std::memory_order_relaxed);
  return std::any_of(payload, payload + size, [](std::uint8_t b) { return b != 0; }) ? 1 : 0;
}

// The bound of `t` from kovracfg.ini; a missing value, or one below 1, gives the default.
std::size_t Bound(const Table& t) {
  const std::int32_t v = QX_InifileGetInt("Config", t.setting, 0, kCfgFile);
  return v >= 1 ? static_cast<std::size_t>(v) : t.default_maximum;
}

QX_RESULT Create(Table& t, std::size_t payload, BK_RADIX_BUSY busy) {
  if (payload == 0) return QX_EINVAL;
  if (t.radix.load(std::memory_order_acquire) != nullptr) return QX_EEXIST;
  BK_RADIX* radix = nullptr;
  if (const QX_RESULT rc = BK_RadixCreate(&radix, kKeyRoom + payload, busy); rc != QX_OK) {
    return rc;
  }
  const BK_RADIX_OPTIONS options{Bound(t), 0, 0, nullptr};
  if (const QX_RESULT rc = BK_RadixConfigure(radix, &options, sizeof options); rc != QX_OK) {
    BK_RadixDestroy(radix);
    return rc;
  }
  t.payload.store(payload, std::memory_order_relaxed);
  t.maximum.store(options.maximum, std::memory_order_relaxed);
  BK_RADIX* none = nullptr;
  if (!t.radix.compare_exchange_strong(none, radix, std::memory_order_acq_rel)) {
    BK_RadixDestroy(radix);  // another thread made it first
    return QX_EEXIST;
  }
  return QX_OK;
}

// Holds the record of `key`, made when missing; its payload, or null. A table at its bound
// gives no new record, and says so.
void* Held(Table& t, const Key& key) {
  BK_RADIX* radix = t.radix.load(std::memory_order_acquire);
  if (radix == nullptr) return nullptr;
  auto* data = static_cast<std::uint8_t*>(BK_RadixGet(radix, key.data()));
  if (data != nullptr) return data + kKeyRoom;
  const std::size_t maximum = t.maximum.load(std::memory_order_relaxed);
  if (BK_RadixCount(radix) >= maximum) {
    QX_TRACE_TEXT(QX_TRACE_NOTICE, kCategory, "Tabela de %s lotada (%zu): '%s' sem entrada",
                  t.name, maximum, key.data());
  }
  return nullptr;
}

void Destroy(Table& t) {
  if (BK_RADIX* radix = t.radix.exchange(nullptr, std::memory_order_acq_rel)) {
    BK_RadixDestroy(radix);
  }
}

}  // namespace

QX_RESULT BK_EmpresaTabCria(std::size_t payload) { return Create(Companies(), payload, nullptr); }

QX_RESULT BK_TerminalTabCria(std::size_t payload) {
  return Create(Terminals(), payload, &TerminalInUse);
}

void* BK_EmpresaTabBusca(const char* company) {
  if (company == nullptr) return nullptr;
  Key key{};
  std::size_t at = 0;
  AppendCode(key, &at, company);
  void* payload = Held(Companies(), key);
  if (payload != nullptr) BK_RadixDecreaseCounter(static_cast<std::uint8_t*>(payload) - kKeyRoom);
  return payload;
}

void BK_EmpresaTabEsquece(void* payload) {
  BK_RADIX* radix = Companies().radix.load(std::memory_order_acquire);
  if (payload == nullptr || radix == nullptr) return;
  BK_RadixRemove(radix, KeyOf(payload).data());
}

void* BK_TerminalTabBusca(const char* company, const char* terminal) {
  Key key{};
  std::size_t at = 0;
  AppendCode(key, &at, company);
  AppendCode(key, &at, terminal);
  return Held(Terminals(), key);
}

void BK_TerminalTabLibera(void* payload) {
  if (payload == nullptr) return;
  auto* record = static_cast<std::uint8_t*>(payload) - kKeyRoom;
  const bool empty = TerminalInUse(record) == 0;
  const Key key = KeyOf(payload);
  BK_RadixDecreaseCounter(record);
  // Removed now when nobody else holds it; otherwise at its last release, and then only if
  // it still holds nothing (the busy test).
  BK_RADIX* radix = Terminals().radix.load(std::memory_order_acquire);
  if (empty && radix != nullptr) BK_RadixRemove(radix, key.data());
}

void BK_HubTabsDestroi() {
  Destroy(Companies());
  Destroy(Terminals());
}
