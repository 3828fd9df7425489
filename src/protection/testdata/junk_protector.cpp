// A protector library with a proper descriptor that answers badly, as the environment variable
// KOVRA_JUNK_REPLY says: "garbage" (bytes that are no dictionary), "short" (3 bytes),
// "oversize" (a length beyond the room it was given).
#include <cstdlib>
#include <cstring>

#include "protection/nvpi_wire.h"

namespace {

int Answer(std::uint8_t*, std::size_t, std::uint8_t* reply, std::size_t capacity,
           std::size_t* reply_length) {
  const char* how = std::getenv("KOVRA_JUNK_REPLY");
  if (how != nullptr && std::strcmp(how, "oversize") == 0) {
    *reply_length = capacity + 1;
    return 0;
  }
  const std::size_t n = how != nullptr && std::strcmp(how, "short") == 0 ? 3 : capacity;
  for (std::size_t i = 0; i < n && i < capacity; ++i) reply[i] = static_cast<std::uint8_t>(i * 37);
  *reply_length = n < capacity ? n : capacity;
  return 0;
}

const NVPI_DESCRIPTOR kDescriptor{NVPI_DESCRIPTOR_VERSION, NVPI_DESCRIPTOR_SIZE, 0, Answer, nullptr,
                                  nullptr};

}  // namespace

extern "C" const NVPI_DESCRIPTOR* nvpi_load() { return &kDescriptor; }
