// libnvpidyn.so: the stand-in protector as the library the hub binds. Its only exported symbol
// is nvpi_load; everything else (the runtime, the framing code, the dispatcher) is linked in
// statically and kept private, so that the library never clashes with the hub's copies.
//
// The library is linked with "-z nodelete": its crypto generator may have a reseed timer armed
// on a thread of its own, which must never fire into code that an unbind has unmapped. Its
// state therefore outlives an unbind, and nvpi_load starts every binding with a fresh session.

#include "nvpi/library_entry.h"
#include "protection/nvpi_wire.h"

namespace {

nvpi_standin::Library& TheLibrary() {
  static nvpi_standin::Library library;
  return library;
}

int Request(std::uint8_t* request, std::size_t length, std::uint8_t* reply, std::size_t capacity,
            std::size_t* reply_length) {
  return TheLibrary().Request(request, length, reply, capacity, reply_length);
}

int SetLogFile(const char* path) { return TheLibrary().SetLogFile(path); }

int SetDebugFile(const char* path) { return TheLibrary().SetDebugFile(path); }

constexpr NVPI_DESCRIPTOR kDescriptor{
    NVPI_DESCRIPTOR_VERSION, NVPI_DESCRIPTOR_SIZE, 0, Request, SetLogFile, SetDebugFile};

}  // namespace

// The library's descriptor (static, owned by the library). Each call drops the session, so
// the hub's next request must set up a new one with "nvpi_init".
extern "C" __attribute__((visibility("default"))) const NVPI_DESCRIPTOR* nvpi_load() {
  TheLibrary().ResetSession();
  return &kDescriptor;
}
