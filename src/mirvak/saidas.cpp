// The handlers' outputs.
#include "mirvak/saidas.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "basico/audit.h"
#include "basico/pdv_channel.h"
#include "mirvak/kov_channel.h"
#include "nbibllog/sync_group.h"
#include "qxpr/format.h"

namespace mirvak {
namespace {

SaidasPdv g_saidas{};
std::unique_ptr<nbibllog::SyncGroup> g_grupo;  // the running hub's, made by IniciaGrupoSync

constexpr char kFuncao[] = "EnviaRetida";

using Envio = void (*)(void* msg, std::size_t length);

// A message handed to the sync group: its bytes, where it goes and its masked ranges.
struct Retida {
  Envio envia;
  std::vector<std::uint8_t> bytes;
  QX_AUDIT_MASCARA mascara;
  bool apesar_de_falha;  // sent even when the sync before it failed

  ~Retida() { std::memset(bytes.data(), 0, bytes.size()); }
};

// Sends `r` when its writes are on stable storage (rc QX_OK) or it goes whatever their
// outcome; otherwise audits that it was held back for good.
void Libera(Retida& r, QX_RESULT rc) {
  if (rc != QX_OK && !r.apesar_de_falha) {
    char texto[96];
    QX_StrPrintf(texto, sizeof texto,
                 "Mensagem retida nao enviada: sincronizacao da log falhou (%d)", rc);
    QX_AuditEntrada(QX_AUDIT_ERRO, texto, "", kFuncao, __FILE__, __LINE__);
    return;
  }
  QX_AuditMascaraRestaura(r.mascara);
  r.envia(r.bytes.data(), r.bytes.size());
  QX_AuditMascaraLimpa();
}

// Sends `msg` through `envia`, or hands a copy to the sync group (clearing `msg` now); with
// `antes`, as EnviaKovAntesDaGravacao.
void Envia(Envio envia, void* msg, std::size_t length, bool antes = false) {
  nbibllog::SyncGroup* grupo = g_saidas.grupo;
  if (grupo == nullptr) {
    envia(msg, length);
    return;
  }
  const auto* p = static_cast<const std::uint8_t*>(msg);
  auto r = std::make_shared<Retida>(Retida{
      envia, std::vector<std::uint8_t>(p, p + length), QX_AuditMascaraCopia(), antes});
  QX_AuditMascaraLimpa();
  if (msg != nullptr && length > 0) std::memset(msg, 0, length);
  auto libera = [r](QX_RESULT rc) { Libera(*r, rc); };
  if (antes) {
    grupo->AfterAndWait(libera);
  } else {
    grupo->After(libera);
  }
}

}  // namespace

void DefineSaidasPdv(const SaidasPdv& saidas) { g_saidas = saidas; }

void EnviaPdv(void* msg, std::size_t length) {
  Envia(g_saidas.envia_pdv != nullptr ? g_saidas.envia_pdv : EnviaELimpaPdv, msg, length);
}

void EnviaKov(void* msg, std::size_t length) {
  Envia(g_saidas.envia_kov != nullptr ? g_saidas.envia_kov : EnviaELimpaKov, msg, length);
}

void EnviaKovAntesDaGravacao(void* msg, std::size_t length) {
  Envia(g_saidas.envia_kov != nullptr ? g_saidas.envia_kov : EnviaELimpaKov, msg, length, true);
}

void EnviaKovSemRetencao(void* msg, std::size_t length) {
  (g_saidas.envia_kov != nullptr ? g_saidas.envia_kov : EnviaELimpaKov)(msg, length);
}

QX_LogContexto* LogSaidas() { return g_saidas.log; }

QX_RESULT IniciaGrupoSync() {
  if (g_grupo != nullptr) return QX_OK;
  auto grupo = std::make_unique<nbibllog::SyncGroup>();
  if (const QX_RESULT rc = QX_LogDefineGrupoSync(g_saidas.log, grupo.get()); rc != QX_OK) {
    return rc;
  }
  g_grupo = std::move(grupo);
  g_saidas.grupo = g_grupo.get();
  return QX_OK;
}

void EsvaziaGrupoSync() {
  if (g_saidas.grupo == nullptr) return;
  g_saidas.grupo->Drain();
  const nbibllog::SyncGroup::Figures f = g_saidas.grupo->figures();
  char texto[192];
  QX_StrPrintf(texto, sizeof texto,
               "Grupo de sincronizacao: %llu rodadas, %llu sincronizacoes, %llu arquivos "
               "nomeados, %llu mensagens (%llu retidas), %llu rodadas com falha",
               static_cast<unsigned long long>(f.rounds), static_cast<unsigned long long>(f.syncs),
               static_cast<unsigned long long>(f.covered),
               static_cast<unsigned long long>(f.reveals), static_cast<unsigned long long>(f.held),
               static_cast<unsigned long long>(f.failed));
  QX_AuditEntrada(QX_AUDIT_AVISO, texto, "", "EsvaziaGrupoSync", __FILE__, __LINE__);
}

}  // namespace mirvak
