// Module short names from the scrambled "comuniccnf.bin".
#include "basico/short_name.h"

#include <climits>

#include "basico/kovra_path.h"
#include "qxpr/file_path.h"
#include "qxpr/format.h"
#include "qxpr/inifile.h"
#include "qxpr/text.h"
#include "qxpr/trace.h"
#include "basico/scrambled_ini.h"

namespace {

constexpr const char* kModule = "biblkovra";
constexpr const char* kSource = "biblkovra\\src\\bk_nome_kov";

// The key of a module: its number as "%03d" in a buffer of this size.
constexpr std::size_t kKeySize = 16;

// The default name, cut to the output. A cut name is still a name, so the cut is not a failure.
void CopyDefault(char* out, std::size_t size, const char* default_name) {
  QX_StrCopy(out, size, default_name);
}

}  // namespace

namespace basico {

QX_RESULT LeNomeKovCurtoEm(const char* folder, int module, const char* default_name, char* out,
                           std::size_t size) {
  if (out == nullptr || size == 0) return QX_EINVAL;
  qxpr::TraceFrame frame(kModule, "BK_LeNomeKovCurto", kSource, __LINE__);
  char path[PATH_MAX];
  const char* dir = folder != nullptr && *folder != '\0' ? folder : ".";
  if (QX_PathJoin(dir, BK_NOMECURTO_ARQUIVO, path, sizeof path) != QX_OK ||
      BK_IniCifradaAbre(path, BK_INICIFRADA_CHAVE) != QX_OK) {
    CopyDefault(out, size, default_name);
    return QX_OK;
  }
  char key[kKeySize];
  if (QX_StrPrintf(key, sizeof key, "%03d", module) >= static_cast<int>(sizeof key)) {
    QX_TraceText(QX_TRACE_NOTICE, kModule, kSource, __LINE__, "sprintf overflow");
  }
  QX_InifileGetString(BK_NOMECURTO_SECAO, key, default_name, out, size, path);
  if (out[0] == '\0') CopyDefault(out, size, default_name);
  return QX_OK;
}

}  // namespace basico

QX_RESULT BK_LeNomeKovCurto(int module, const char* default_name, char* out, std::size_t size) {
  return basico::LeNomeKovCurtoEm(BK_KovraPath(BK_NOMECURTO_PASTA), module, default_name, out,
                                    size);
}
