// Arbitrary terminal messages to the hub's dispatcher, in a prepared installation root
// (hub_fuzz_root.h; the hub lock is made there, a reversal's log search takes it), the sends
// to the terminal and to the switch captured.
// Nothing may crash or read past the received length (the sanitizers watch); what the hub
// answers is free. Each input is placed in the work area as the terminal channel
// places a received message, with its length; the work area is reset after each.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "hub_fuzz_root.h"
#include "mirvak/pdv_requests.h"
#include "mirvak/pdv_reversals.h"
#include "mirvak/work_area.h"

namespace {

void Discard(void* msg, std::size_t n) { std::memset(msg, 0, n); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kovra_fuzz::PreparaHub("kovra-fuzz-hub-");
  mirvak::DefineSaidasPdv({Discard, Discard, nullptr});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mirvak::AreaTrabalho& a = mirvak::Area();
  const std::size_t n = std::min(size, a.pdv_entrada.size());
  if (n > 0) std::memcpy(a.pdv_entrada.data(), data, n);
  a.tam_pdv_entrada = n;
  trata_msg_pdv();
  mirvak::ReiniciaAreaTrabalho();
  // A reversal may have started a log search: none may outlive its input (or the process).
  mirvak::AguardaBuscasDesfazimento();
  return 0;
}
