// Arbitrary bytes as the installation's settings files (config/kovracfg.ini, conflog.ini and
// kovra.ini all hold the input) in a temporary root, read by every reader that interprets
// their values: the day-turnover time, the stop time, the queue-wait alarm, the allowed
// senders, the company and terminal table bounds, the log's placement, linger and numbering
// settings, the mirror switch, and the configuration package's readers of the same files.
//
// Each reader's result must stay inside what it documents (a valid time, a clamped number,
// known flag bits, ...), and nothing may crash or read past a buffer (the sanitizers watch).
// The INI cache is cleared after each input, so every input reads its own files.
#include <stdlib.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "basico/allowed_senders.h"
#include "basico/kovra_path.h"
#include "basico/pdv_channel.h"
#include "ferlun/helpers/lib_empresas.h"
#include "fuzz_seeds.h"
#include "hub_fuzz_root.h"
#include "mirvak/shutdown.h"
#include "mirvak/startup.h"
#include "nbibllog/hub_definition.h"
#include "nbibllog/log.h"
#include "nbibllog/log_nsu.h"
#include "nbibllog/log_types.h"
#include "nbibllog/mirror_state.h"
#include "qxpr/inifile.h"
#include "qxpr/inifile_cache.h"
#include "siteconf/hub_tables.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

constexpr char kKovracfg[] = "config/kovracfg.ini";
constexpr char kConflog[] = "config/conflog.ini";
constexpr const char* kArquivos[] = {kKovracfg, kConflog, "config/kovra.ini"};

// The numbering flag bits a placement may give.
constexpr std::uint32_t kBitsNumeracao = 0x10 | 0x400 | 0x20 | 0x100 | 0x200;

const std::string& Raiz() {
  static const std::string raiz = [] {
    const std::string tmpl = kovra_fuzz::RaizTemporaria("kovra-fuzz-ajustes-");
    std::filesystem::create_directories(std::filesystem::path(tmpl) / "config");
    Check(BK_KovraPathChdir(tmpl.c_str()) == QX_OK);
    return tmpl;
  }();
  return raiz;
}

bool EhHora(const char* h) {
  if (std::strlen(h) != 6) return false;
  for (int i = 0; i < 6; ++i) {
    if (h[i] < '0' || h[i] > '9') return false;
  }
  return (h[0] - '0') * 10 + (h[1] - '0') <= 23 && (h[2] - '0') * 10 + (h[3] - '0') <= 59 &&
         (h[4] - '0') * 10 + (h[5] - '0') <= 59;
}

// Settings files naming every key the readers interpret.
std::vector<kovra_fuzz::Semente> Sementes() {
  const std::string texto =
      "[Config]\nTipoConfKovra=multiempresa\nPermiteDuplEstab=sim\nMaxEmpresas=10\n"
      "MaxTerminais=20\n[HoraTransicao]\nMirvak=053000\n[Mirvak]\nTempoParadaSegundos=5\n"
      "UsuarioPermitido=0\nGrupoPermitido=0\nContadores=1\n[geral]\nrxmaxespera=3\n"
      "rxtrnalerta=2\nrxtrnnormal=4\n[Log]\nTipoLog=4\nPathLogsKovra=/kovra/./log\n"
      "HabilitaOffsetNsu=1\nOffsetNsu=100\nOffsetNsu500K=7\nDataVigenciaOffsetNsu=20260101\n"
      "[LogFlex]\nHabilitaModo500K=2\nHabilitaModo1M=1\nHabilitaModoTronco=0\n"
      "HabilitaSkipCronico=1\nIntervaloHorasSkipCronico=5\nTempoLingerHandlesMs=100\n"
      "HabilitaDumpIndicesUsados=1\n[LogRede_329]\nTipoLog=5\n[LogFlex_329]\nOffsetNsu=9\n"
      "[EspelhoLog]\nGeraEspelhoLog=1\n";
  return {kovra_fuzz::Semente(texto.begin(), texto.end())};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  kovra_fuzz::SemeiaCorpus(*argc, *argv, Sementes());
  Raiz();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Stamped a minute back: the cache reparses a file changed within its clock's resolution at
  // every read, and the readers here read each file dozens of times.
  const auto antes = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1);
  for (const char* a : kArquivos) {
    {
      std::ofstream f(a, std::ios::binary | std::ios::trunc);
      f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
      Check(f.good());
    }
    std::error_code ec;
    std::filesystem::last_write_time(a, antes, ec);
    Check(!ec);
  }

  // The day-turnover time: the whole value judged, a valid time always.
  const std::array<char, 7> hora = mirvak::LeHoraTransicao(kKovracfg);
  Check(EhHora(hora.data()));
  std::array<char, 256> valor{};
  QX_InifileGetString("HoraTransicao", "Mirvak", "", valor.data(), valor.size(), kKovracfg);
  if (std::strlen(valor.data()) < valor.size() - 1) {
    Check(std::strcmp(hora.data(), mirvak::ValidaHoraTransicao(valor.data()).data()) == 0);
  }

  Check(mirvak::LeTempoParada(kKovracfg) >= 0);
  const basico::AjustesAlarme alarme = basico::LeAjustesAlarme(kKovracfg);
  Check(alarme.max_espera >= 1 && alarme.alerta >= 1 && alarme.normal >= 1);

  QX_MSGQUEUE_SENDERS remetentes{};
  const char* ajuste = "";
  const QX_RESULT rr = basico::RemetentesPermitidos(".", &remetentes, &ajuste);
  Check(rr == QX_OK || (rr == QX_ENOENT && (std::string_view(ajuste) == "UsuarioPermitido" ||
                                            std::string_view(ajuste) == "GrupoPermitido")));

  Check(BK_EmpresaTabCria(64) == QX_OK);
  Check(BK_TerminalTabCria(64) == QX_OK);
  BK_HubTabsDestroi();

  for (const int tipo : {0, 329, 500, 999}) {
    nbibllog::NsuSettings s;
    nbibllog::NsuSettingsFromConfig(&s, tipo, kConflog);
    Check(s.offset_date.size() <= 8);
    Check(s.offsets_enabled == (s.offset_nsu != 0 || s.offset_nsu_500k != 0));
    const std::uint32_t bits =
        nbibllog::PlacementNumberingFlags(tipo, nbibllog::Default500K(tipo), kConflog);
    Check((bits & ~kBitsNumeracao) == 0);
  }
  const int horas = nbibllog::SkipIntervalHours(kConflog);
  Check(horas >= 1 && horas <= 12);
  nbibllog::ReadMirrorEnabled(1, true);

  QX_LogContexto* contexto = nullptr;
  Check(QX_LogInicializa(&contexto) == QX_OK);
  const QX_LogDefinicao d = nbibllog::HubLogDefinition();
  const QX_RESULT rd = QX_LogDefineEstrutura(contexto, &d, sizeof d);
  Check(rd == QX_OK || rd == QX_EINVAL);
  Check(QX_LogFinaliza(&contexto) == QX_OK);

  ferlun::KovraMultiEmpresa(Raiz());
  ferlun::PermiteDuplicidadeEstabelecimento(Raiz());

  // Every input reads its own files.
  Check(QX_InifileCacheClear_internal() == QX_OK);
  return 0;
}
