// A protector library of an older interface: its descriptor says version 6.
#include "protection/nvpi_wire.h"

namespace {

int Refuse(std::uint8_t*, std::size_t, std::uint8_t*, std::size_t, std::size_t*) { return -1; }

const NVPI_DESCRIPTOR kDescriptor{6, NVPI_DESCRIPTOR_SIZE, 0, Refuse, nullptr, nullptr};

}  // namespace

extern "C" const NVPI_DESCRIPTOR* nvpi_load() { return &kDescriptor; }
