// The installation the hub's fuzz targets run in: a fresh root under /tmp with two company
// files ("EMPRESA1", "EMPRESA2", several companies allowed), the log defined on the default
// context, the company and terminal tables, the time-out scheduler prepared (expiries
// ignored) and the hub lock made as the hub makes it. Aborts when any step fails. The root is
// removed when the process exits.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "basico/kovra_path.h"
#include "basico/timeout_scheduler.h"
#include "mirvak/pdv_requests.h"
#include "mirvak/work_area.h"
#include "nbibllog/hub_definition.h"
#include "siteconf/company_file.h"
#include "siteconf/hub_tables.h"

namespace kovra_fuzz {

inline void IgnoraTimeout(void*, void*) {}

// The temporary folders made by RaizTemporaria, removed when the process exits.
inline std::vector<std::string>& RaizesTemporarias() {
  static std::vector<std::string> raizes;
  return raizes;
}

inline void RemoveRaizesTemporarias() {
  for (const std::string& r : RaizesTemporarias()) {
    std::error_code ec;
    std::filesystem::remove_all(r, ec);
  }
}

// Makes the folder "/tmp/<prefixo>XXXXXX" and returns its path; it is removed, with what it
// holds, when the process exits normally (a run that ends on a finding leaves it for a look).
// Aborts when it cannot be made.
inline std::string RaizTemporaria(const char* prefixo) {
  std::string tmpl = std::string("/tmp/") + prefixo + "XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) std::abort();
  if (RaizesTemporarias().empty()) std::atexit(RemoveRaizesTemporarias);
  RaizesTemporarias().push_back(tmpl);
  return tmpl;
}

// `prefixo` names the root: "/tmp/<prefixo>XXXXXX" (RaizTemporaria).
inline void PreparaHub(const char* prefixo) {
  const std::string tmpl = RaizTemporaria(prefixo);
  const std::filesystem::path root(tmpl);
  std::filesystem::create_directories(root / "config");
  std::ofstream(root / "config/conflog.ini")
      << "[LogFlex]\nHabilitaModo500K=0\nHabilitaModoTronco=0\n";
  std::ofstream(root / "config/kovracfg.ini") << "[Config]\nTipoConfKovra=multiempresa\n";
  const QX_LogDefinicao d = nbibllog::HubLogDefinition();
  if (BK_EmpresaCnfCria((root / "config").c_str(), "EMPRESA1", nullptr, true) != QX_OK ||
      BK_EmpresaCnfCria((root / "config").c_str(), "EMPRESA2", nullptr, true) != QX_OK ||
      BK_KovraPathChdir(tmpl.c_str()) != QX_OK ||
      BK_EmpresaTabCria(mirvak::kTamEntradaEmpresa) != QX_OK ||
      BK_TerminalTabCria(mirvak::kTamEntradaTerminal) != QX_OK ||
      QX_LogDefineEstrutura(nullptr, &d, sizeof d) != QX_OK ||
      QX_SchedulerTimeoutPrepare(15, IgnoraTimeout, 0) != QX_OK ||
      QX_MutexCreate(&Gsemaforo, QX_MUTEX_ERRORCHECK) != QX_OK) {
    std::abort();
  }
  mirvak::AtualizaDataCorrente();
}

}  // namespace kovra_fuzz
