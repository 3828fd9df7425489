// The module lock of a handler, or the end of the process.
#include "basico/lock_or_exit.h"

#include <cstdio>
#include <cstdlib>

#include "basico/audit.h"
#include "qxpr/format.h"

namespace basico {

void EncerraProcesso(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

void TravaOuTermina(QX_MUTEX* mutex, const char* funcao, bool travar, const char* fim) {
  const QX_RESULT rc = travar ? QX_MutexLock(mutex) : QX_MutexUnlock(mutex);
  if (rc == QX_OK) return;
  char texto[160];
  QX_StrPrintf(texto, sizeof texto, "%s: Erro '%s' no %s do Gsemaforo%s", funcao,
               QX_ErrorName(rc), travar ? "lock" : "unlock", fim);
  QX_AuditEntrada(QX_AUDIT_ERRO, texto, "", funcao, __FILE__, __LINE__);
  EncerraProcesso(1);
}

}  // namespace basico
