// Arbitrary terminal messages to the hub's dispatcher, in a prepared installation root: two
// company files, the log defined, the scheduler prepared, the sends to the terminal and to the
// switch captured, the hub lock made as the hub makes it (a reversal's log search takes it).
// Nothing may crash or read past the received length (the sanitizers watch); what the hub
// answers is free. Each input is placed in the work area as the terminal channel
// places a received message, with its length; the work area is reset after each.
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "basico/kovra_path.h"
#include "basico/timeout_scheduler.h"
#include "mirvak/pdv_requests.h"
#include "mirvak/pdv_reversals.h"
#include "mirvak/work_area.h"
#include "nbibllog/hub_definition.h"
#include "siteconf/company_file.h"
#include "siteconf/hub_tables.h"

namespace {

void Discard(void* msg, std::size_t n) { std::memset(msg, 0, n); }
void NoTimeout(void*, void*) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/kovra-fuzz-hub-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) std::abort();
  const std::filesystem::path root(tmpl);
  std::filesystem::create_directories(root / "config");
  std::ofstream(root / "config/conflog.ini")
      << "[LogFlex]\nHabilitaModo500K=0\nHabilitaModoTronco=0\n";
  std::ofstream(root / "config/kovracfg.ini") << "[Config]\nTipoConfKovra=multiempresa\n";
  const QX_LogDefinicao d = nbibllog::HubLogDefinition();
  if (BK_EmpresaCnfCria((root / "config").c_str(), "EMPRESA1", nullptr, true) != QX_OK ||
      BK_EmpresaCnfCria((root / "config").c_str(), "EMPRESA2", nullptr, true) != QX_OK ||
      BK_KovraPathChdir(tmpl) != QX_OK || BK_EmpresaTabCria(mirvak::kTamEntradaEmpresa) != QX_OK ||
      BK_TerminalTabCria(mirvak::kTamEntradaTerminal) != QX_OK ||
      QX_LogDefineEstrutura(nullptr, &d, sizeof d) != QX_OK ||
      QX_SchedulerTimeoutPrepare(15, NoTimeout, 0) != QX_OK ||
      QX_MutexCreate(&Gsemaforo, QX_MUTEX_ERRORCHECK) != QX_OK) {
    std::abort();
  }
  mirvak::DefineSaidasPdv({Discard, Discard, nullptr});
  mirvak::AtualizaDataCorrente();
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
