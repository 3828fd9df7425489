#include "siteconf/hub_tables.h"

#include <array>
#include <atomic>
#include <cctype>
#include <cstdint>

#include "biblkovra/radix.h"

namespace {

constexpr std::size_t kCodeChars = 8;
// A record: the key (two codes and a NUL), padded to 8 bytes, then the payload.
constexpr std::size_t kKeyRoom = 24;
static_assert(kKeyRoom >= 2 * kCodeChars + 1 && kKeyRoom % 8 == 0);

using Key = std::array<char, kKeyRoom>;

struct Table {
  std::atomic<BK_RADIX*> radix{nullptr};
};

Table& Companies() {
  static Table t;
  return t;
}

Table& Terminals() {
  static Table t;
  return t;
}

// Appends at most 8 characters of `code` (null counts as ""), upper-cased, at `*at`.
void AppendCode(Key& key, std::size_t* at, const char* code) {
  for (std::size_t i = 0; code != nullptr && i < kCodeChars && code[i] != '\0'; ++i) {
    key[(*at)++] = static_cast<char>(std::toupper(static_cast<unsigned char>(code[i])));
  }
  key[*at] = '\0';
}

QX_RESULT Create(Table& t, std::size_t payload) {
  if (payload == 0) return QX_EINVAL;
  if (t.radix.load(std::memory_order_acquire) != nullptr) return QX_EEXIST;
  BK_RADIX* radix = nullptr;
  if (const QX_RESULT rc = BK_RadixCreate(&radix, kKeyRoom + payload, nullptr); rc != QX_OK) {
    return rc;
  }
  BK_RADIX* none = nullptr;
  if (!t.radix.compare_exchange_strong(none, radix, std::memory_order_acq_rel)) {
    BK_RadixDestroy(radix);  // another thread made it first
    return QX_EEXIST;
  }
  return QX_OK;
}

void* Held(Table& t, const Key& key) {
  BK_RADIX* radix = t.radix.load(std::memory_order_acquire);
  if (radix == nullptr) return nullptr;
  auto* data = static_cast<std::uint8_t*>(BK_RadixGet(radix, key.data()));
  return data == nullptr ? nullptr : data + kKeyRoom;
}

void Destroy(Table& t) {
  if (BK_RADIX* radix = t.radix.exchange(nullptr, std::memory_order_acq_rel)) {
    BK_RadixDestroy(radix);
  }
}

}  // namespace

QX_RESULT BK_EmpresaTabCria(std::size_t payload) { return Create(Companies(), payload); }

QX_RESULT BK_TerminalTabCria(std::size_t payload) { return Create(Terminals(), payload); }

void* BK_EmpresaTabBusca(const char* company) {
  if (company == nullptr) return nullptr;
  Key key{};
  std::size_t at = 0;
  AppendCode(key, &at, company);
  void* payload = Held(Companies(), key);
  if (payload != nullptr) BK_RadixDecreaseCounter(static_cast<std::uint8_t*>(payload) - kKeyRoom);
  return payload;
}

void* BK_TerminalTabBusca(const char* company, const char* terminal) {
  Key key{};
  std::size_t at = 0;
  AppendCode(key, &at, company);
  AppendCode(key, &at, terminal);
  return Held(Terminals(), key);
}

void BK_TerminalTabLibera(void* payload) {
  if (payload != nullptr) BK_RadixDecreaseCounter(static_cast<std::uint8_t*>(payload) - kKeyRoom);
}

void BK_HubTabsDestroi() {
  Destroy(Companies());
  Destroy(Terminals());
}
