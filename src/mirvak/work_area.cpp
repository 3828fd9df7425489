/*
 * Keeps the hub's one shared work area, its process-wide lock and the current date text. The area
 * is built once on first use and never freed. After each event, the handler holding Gsemaforo
 * zeroes the area before releasing the lock. The date text is refreshed on demand and read back as
 * a pointer to static storage.
 */
#include "mirvak/work_area.h"

#include <cstdlib>
#include <memory>

#include "basico/lock_or_exit.h"
#include "qxpr/format.h"

QX_MUTEX Gsemaforo{};

namespace mirvak {
namespace {

std::array<char, 9> g_data_corrente{};

}  // namespace

AreaTrabalho& Area() {
  // Deliberately never destroyed (see the header): a static object would be torn down at exit
  // under a handler that still runs.
  static AreaTrabalho* const area = std::make_unique<AreaTrabalho>().release();
  return *area;
}

void ReiniciaAreaTrabalho() {
  AreaTrabalho& a = Area();
  a.pdv_entrada.fill(0);
  a.kov_entrada.fill(0);
  a.kov_saida.fill(0);
  a.pdv_saida.fill(0);
  a.reg.fill(0);
  a.ext.fill(0);
  a.reg_busca.fill(0);
  a.ext_busca.fill(0);
  QX_PrefixoLibera(&a.prefixos);
  // Swapping with an empty vector releases the allocation; clear alone would keep the capacity.
  std::vector<std::uint8_t>().swap(a.rascunho_alocado);
  a.rascunho.fill(0);
  a.tam_pdv_entrada = 0;
  a.tam_kov_entrada = 0;
  a.tam_composto = 0;
  a.cnf_atual = nullptr;
  a.arquivo_atual = nullptr;
}

void AtualizaDataCorrente(const QX_TIME& agora) {
  // Each field is reduced modulo 100 so the output always fits the 9-byte buffer, for example a
  // four-digit year becomes its last two digits.
  QX_StrPrintf(g_data_corrente.data(), g_data_corrente.size(), "%02u/%02u/%02u",
               static_cast<unsigned>(agora.month) % 100, static_cast<unsigned>(agora.day) % 100,
               static_cast<unsigned>(agora.year) % 100);
}

void AtualizaDataCorrente() {
  QX_TIME agora{};
  // When the clock cannot be read, the previously formatted text is kept.
  if (QX_TimeNow(&agora, QX_TIME_LOCAL) == QX_OK) AtualizaDataCorrente(agora);
}

const char* DataCorrente() { return g_data_corrente.data(); }

void TravaOuTermina(const char* funcao, bool travar, const char* fim) {
  basico::TravaOuTermina(&Gsemaforo, funcao, travar, fim);
}

}  // namespace mirvak
