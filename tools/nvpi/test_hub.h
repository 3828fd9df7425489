// Test helpers: the hub's side of the library mode, written from the shared wire definitions
// ("protection/nvpi_wire.h", "protection/nvpi_keys.h"), and request dictionaries.
#pragma once

#include <array>
#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "protection/nvpi_keys.h"
#include "protection/nvpi_wire.h"
#include "qxpr/buffer.h"

namespace nvpi_standin::testing {

// A dictionary item as text.
inline std::string Item(std::string_view tag, std::string_view value) {
  qxpr::Buffer b;
  EXPECT_EQ(nvpi::AppendItem(b.get(), tag, value), QX_OK);
  return {reinterpret_cast<const char*>(b.used().data()), b.used().size()};
}

inline nvpi::Bytes AsBytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The value of `tag` in the dictionary `dict`, or nothing.
inline std::optional<std::string> Find(std::string_view dict, std::string_view tag) {
  const std::optional<nvpi::Bytes> v = nvpi::FindItem(AsBytes(dict), tag);
  if (!v) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(v->data()), v->size());
}

inline std::optional<long long> FindResult(std::string_view dict) {
  return nvpi::FindNumber(AsBytes(dict), nvpi::kResult);
}

// A protect/access request of the format "GenericText_Internal".
inline std::string Call(std::string_view function, std::string_view input, long long room,
                        std::string_view format = "GenericText_Internal") {
  return Item(nvpi::kFunction, function) + Item(nvpi::kFormat, format) + Item(nvpi::kInput, input) +
         Item(nvpi::kOutputSize, std::to_string(room)) + Item(nvpi::kLibLock, "1");
}

inline std::string Init(std::string_view config_path) {
  return Item(nvpi::kFunction, nvpi::kInitProtector) + Item(nvpi::kConfigPath, config_path);
}

// The hub's side of the library mode over a request entry.
class TestHub {
 public:
  using Entry =
      std::function<int(std::uint8_t*, std::size_t, std::uint8_t*, std::size_t, std::size_t*)>;

  explicit TestHub(Entry entry) : entry_(std::move(entry)) {}

  // Adds "ctr", enciphers `request` with the current key, calls the entry with `capacity`
  // bytes of reply room and deciphers the reply into `*reply`. The entry's code.
  int Send(const std::string& request, std::string* reply, std::size_t capacity = 4096) {
    std::string whole = request + Item(nvpi::kCounter, std::to_string(++counter_));
    std::vector<std::uint8_t> bytes(whole.begin(), whole.end());
    cipher_.Forward(bytes);
    std::vector<std::uint8_t> room(capacity);
    std::size_t n = 0;
    const int rc = entry_(bytes.data(), bytes.size(), room.data(), room.size(), &n);
    last_length_ = n;
    if (rc != 0) return rc;
    EXPECT_LE(n, capacity);
    room.resize(n);
    cipher_.Forward(room);
    reply->assign(room.begin(), room.end());
    return rc;
  }

  // "nvpi_init" with the hub's built-in keys; on success the session key applies. The entry's
  // code, or the session check's failure.
  int OpenSession() {
    nvpi::SessionInitiator session;
    gwp::X25519Key stub{};
    nvpi::Mac stub_mac{};
    EXPECT_EQ(session.Begin(nvpi::LibraryPublicKey(), &stub, &stub_mac), QX_OK);
    const std::string request =
        Item(nvpi::kFunction, nvpi::kSessionInit) +
        Item(nvpi::kStubKey, std::string_view(reinterpret_cast<const char*>(stub.data()), 32)) +
        Item(nvpi::kStubMac, std::string_view(reinterpret_cast<const char*>(stub_mac.data()), 16));
    std::string reply;
    if (const int rc = Send(request, &reply); rc != 0) return rc;
    EXPECT_EQ(FindResult(reply), 0);
    gwp::SecretKey key;
    const std::optional<std::string> dll = Find(reply, nvpi::kDllKey);
    const std::optional<std::string> mac = Find(reply, nvpi::kDllMac);
    const auto bytes = [](const std::optional<std::string>& s) -> std::optional<nvpi::Bytes> {
      if (!s) return std::nullopt;
      return AsBytes(*s);
    };
    if (const QX_RESULT rc = session.Finish(nvpi::HubPrivateKey(), bytes(dll), bytes(mac), &key);
        rc != QX_OK) {
      return rc;
    }
    UseKey(key.bytes);
    return 0;
  }

  // Enciphers with `key` from now on (the zero key of the set-up: 16 zero bytes).
  void UseKey(nvpi::Bytes key) { cipher_ = nvpi::Cipher(key); }

  // The reply length the last call reported.
  std::size_t last_length() const { return last_length_; }

 private:
  Entry entry_;
  nvpi::Cipher cipher_{std::array<std::uint8_t, 16>{}};
  long long counter_ = 0;
  std::size_t last_length_ = 0;
};

// The lines of a text file (none when it cannot be read).
inline std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace nvpi_standin::testing
