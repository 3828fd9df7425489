// Requests a terminal sends again.
#include "mirvak/repeticao.h"

#include <atomic>
#include <string>

#include "basico/audit.h"
#include "mirvak/answer_table.h"
#include "mirvak/hub_counters.h"
#include "mirvak/pdv_requests.h"
#include "mirvak/timeouts.h"
#include "qxpr/format.h"
#include "qxpr/hash.h"
#include "qxpr/inifile.h"

namespace mirvak {
namespace {

// Impressao hashes bytes 0 up to 16 and then from 20 to the end. A 24-byte request hashes bytes
// 0-15 and 20-23; a 10-byte one hashes all 10.
constexpr std::size_t kInicioNaoUsado = 16;  // header bytes 16-19: not the hub's
constexpr std::size_t kFimNaoUsado = 20;
// The status sent with the refusal of a request number reused while it is in flight.
constexpr std::uint8_t kStatusAgoraNao = 131;
constexpr char kFuncao[] = "trata_trn_pdv";

// Detection starts on, so it works before LeConfiguracaoRepeticao runs or without it.
std::atomic<bool> g_ligada{true};

}  // namespace

ImpressaoPedido Impressao(std::span<const std::uint8_t> pedido) {
  ImpressaoPedido d{};
  QX_HASH_CTX h;
  // If the hash cannot start, the value-initialized array is returned unhashed.
  if (QX_HashInit(&h, QX_HASH_SHA256) != QX_OK) return d;
  const std::size_t corte = std::min(pedido.size(), kInicioNaoUsado);
  QX_HashUpdate(&h, pedido.data(), corte);
  // A request that ends inside the skipped bytes contributes nothing past byte 15.
  if (pedido.size() > kFimNaoUsado) {
    QX_HashUpdate(&h, pedido.data() + kFimNaoUsado, pedido.size() - kFimNaoUsado);
  }
  QX_HashFinal(&h, d.data(), d.size());
  QX_HashFree(&h);
  return d;
}

bool RepeticaoLigada() { return g_ligada.load(std::memory_order_relaxed); }

void LigaRepeticao(bool ligada) { g_ligada.store(ligada, std::memory_order_relaxed); }

void LeConfiguracaoRepeticao(const char* arquivo_cfg) {
  LigaRepeticao(QX_InifileGetInt("Mirvak", "DetectaRepeticao", 1, arquivo_cfg) != 0);
}

bool TrataPedidoRepetido(std::span<const std::uint8_t> pedido) {
  // A request too short for a whole header is left to the new-transaction path.
  if (!RepeticaoLigada() || pedido.size() < msg::kCorpo) return false;
  const auto empresa = CodigoCabecalho<msg::kTamEmpresa>(pedido, msg::kEmpresa);
  const auto terminal = CodigoCabecalho<msg::kTamTerminal>(pedido, msg::kTerminal);
  const std::uint8_t numero = pedido[msg::kNumero];
  std::string nsu;
  ImpressaoPedido armada{};
  {
    // Only copied out: the scheduler's queue stays locked while the entry is held.
    const TimeoutAchado achado(empresa.data(), terminal.data(), numero);
    // With no armed entry for this company, terminal and number, the request starts a new
    // transaction.
    if (!achado) return false;
    nsu = CampoTexto(achado.get()->nsu);
    armada = achado.get()->impressao;
  }
  // The digest is computed after the entry is released, so the lock is not held while hashing.
  const bool mesmo = armada == Impressao(pedido);
  // Counted for both outcomes.
  Contadores().ContaPedidoRepetido();
  char texto[160];
  if (mesmo) {
    QX_StrPrintf(texto, sizeof texto,
                 "Pedido repetido do terminal %s (pedido %03u, NSU %s): transacao em voo, "
                 "aguardando a resposta",
                 terminal.data(), static_cast<unsigned>(numero), nsu.c_str());
    QX_AuditEntrada(QX_AUDIT_AVISO, texto, "", kFuncao, __FILE__, __LINE__);
    return true;
  }
  QX_StrPrintf(texto, sizeof texto,
               "Pedido recusado: numero %03u do terminal %s ja em voo (NSU %s) com outro "
               "conteudo",
               static_cast<unsigned>(numero), terminal.data(), nsu.c_str());
  // Only the late request is answered; the entry and the transaction in flight stay untouched.
  Responde(kStatusAgoraNao, QX_RESP_SERVICO_INDISP, texto);
  return true;
}

}  // namespace mirvak
