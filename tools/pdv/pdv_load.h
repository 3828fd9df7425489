// `kovpdv load`: many simulated terminals of one company in one process, driving the hub with
// wallet transactions and measuring what comes back.
//
// Terminals "PDV00001", "PDV00002", ... each open, then run their share of the transactions
// one at a time: a type-2 transaction, the wait for its final answer (interim "Aguarde..."
// answers, sub-kind 15, are skipped), then, by the transaction's intent:
//
//   approve  an approval, confirmed (kind 128 with the answer's Z)
//   deny     a refusal (status not 0, or a response code other than "00"); nothing follows
//   undo     an approval, not confirmed (kind 129 with the answer's Z)
//   reverse  an approval, reversed (kind 2), whose answer must come with status 0
//
// Denials are asked of the central switch by amount: deny transactions carry the amount
// `valor_nega` ("2.00"), the others `valor_aprova` ("1.00"), and the switch's scenario refuses
// the first (kovsim: a `[valor 2.00 229]` section with `acao = nega`; tools/demo/cenario.ini).
// Intents are spread evenly over the run by the mix's weights, the same for every run.
//
// Only one process may read the answers queue, so one reader thread takes every answer off
// the terminal end (FilaPdv) and hands it to the terminal waiting for that terminal code,
// route and request number (RoteadorRespostas). Transactions use odd request numbers, their
// reversals the number plus 1, so a late answer is never taken for the next request.
//
// A terminal whose answer does not come in time stops: its remaining transactions are not
// sent, which keeps a run against a silent hub short.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pdv/pdv_queue.h"
#include "qxpr/result.h"

namespace pdv {

// Weights of the intents; their sum must be above 0.
struct Mistura {
  int aprova = 70;
  int nega = 10;
  int estorna = 10;
  int desfaz = 10;
};

enum class Intencao { kAprova, kNega, kEstorna, kDesfaz };

// Reads "approve=70,deny=10,reverse=10,undo=10" (any subset; missing names weigh 0) into
// `*out`. False for an unknown name, a weight that is not a number 0..1000000, or a sum of 0.
bool LeMistura(std::string_view texto, Mistura* out);

// The intent of the `k`-th transaction of a run (k from 0): every run of sum-of-weights
// consecutive transactions holds each intent exactly its weight times, spread over the run.
Intencao IntencaoDe(const Mistura& m, std::uint64_t k);

// Latency percentiles by nearest rank, in milliseconds; all 0 without samples.
struct Percentis {
  double p50 = 0, p90 = 0, p99 = 0, max = 0;
};
Percentis CalculaPercentis(std::vector<double> amostras_ms);

// The end of each transaction of a run.
struct Contagem {
  int aprovadas = 0;
  int negadas = 0;
  int estornadas = 0;
  int desfeitas = 0;
  int sem_resposta = 0;  // no final answer (or no reversal answer) in time
  int erros = 0;         // an answer other than the intent's, a send or read failure
  int nao_enviadas = 0;  // not sent: the terminal did not open or stopped after a time-out
};

struct ResultadoCarga {
  Contagem contagem;
  int transacoes = 0;
  int terminais = 0;
  int terminais_abertos = 0;
  int respostas_avulsas = 0;   // answers no terminal waited for
  int respostas_interinas = 0; // sub-kind 15 answers skipped
  int repeticoes_desfeitas = 0; // with --repeat: approvals nobody waited for, not confirmed
  double segundos = 0;         // from the first transaction to the last
  std::vector<double> latencias_ms;  // request to final answer, one per answered transaction

  // True when every transaction ended as its intent asked.
  bool Sucesso() const;
};

// Prints the result in the stable text form the demo shows:
//   terminals: 8 opened of 8
//   outcomes: approved=280 denied=40 reversed=40 undone=40 no-answer=0 errors=0 not-sent=0
//   answers: unmatched=0 interim=0      (and " repeats-undone=N" when there were such)
//   throughput: 150.2 transactions/s (400 in 2.66 s)
//   latency ms: p50=3.10 p90=5.02 p99=9.87 max=12.40
//   result: ok                    (or "result: FAILED")
void ImprimeResultado(const ResultadoCarga& r, std::ostream& out);

// Hands each answer to the terminal waiting for it. Waiters register the request they sent
// (before sending it), then wait; the reader thread delivers every answer it reads. Thread-safe.
class RoteadorRespostas {
 public:
  using Chave = std::string;  // header bytes 4-15: terminal, route digits, request number

  // The key of request or answer `msg`; "" for a message shorter than a header.
  static Chave ChaveDe(std::span<const std::uint8_t> msg);

  // Registers a wait for the answer to `pedido`. QX_OK; QX_EINVAL for a message shorter than a
  // header; QX_EEXIST when a wait with that key is registered already.
  QX_RESULT Registra(std::span<const std::uint8_t> pedido);

  // Waits up to `timeout_ms` for the answer to `pedido` and ends the wait registered for it.
  // QX_OK with `*out`; QX_ETIMEDOUT; QX_ENOENT when no wait was registered; the reader's
  // failure when it stopped (Encerra).
  QX_RESULT Aguarda(std::span<const std::uint8_t> pedido, int timeout_ms, Recebida* out);

  // Drops the wait registered for `pedido` (a request that could not be sent).
  void Cancela(std::span<const std::uint8_t> pedido);

  // Delivers an answer: interim answers (sub-kind 15) are counted and dropped; an answer that
  // nobody waits for, or whose waiter already has its answer, is counted as unmatched.
  // Returns true when a waiter took it.
  bool Entrega(Recebida r);

  // The reader stopped with `motivo`: every wait, present and future, ends with it.
  void Encerra(QX_RESULT motivo);

  int Avulsas() const;
  int Interinas() const;

 private:
  struct Espera {
    bool pronta = false;
    Recebida recebida;
    std::condition_variable cv;
  };
  mutable std::mutex mutex_;
  std::map<Chave, std::unique_ptr<Espera>, std::less<>> esperas_;
  QX_RESULT encerrado_ = QX_OK;
  int avulsas_ = 0;
  int interinas_ = 0;
};

// What a run does.
struct OpcoesCarga {
  Destino destino;
  std::string empresa;
  int terminais = 1;
  int transacoes = 1;
  int concorrencia = 0;      // transactions in flight at once; 0: one per terminal
  Mistura mistura;
  int timeout_ms = 10000;    // for each answer, and for the hub's queue at start
  std::string valor_aprova = "1.00";
  std::string valor_nega = "2.00";
  std::string produto = "60140046";
  int repete = 0;            // percent of transactions (but those to be reversed),
                             // confirmations and non-confirmations sent twice, as a terminal
                             // that thinks the first was lost
};

// Runs the load: opens the terminal end, starts the reader and the terminals, waits for them
// and fills `*out`. With `progresso`, a line "progress: D/M transactions" goes there every
// second. QX_OK when the run took place (whatever its outcomes); QX_EINVAL for null `out`,
// no terminal or a company that cannot build a request; the failure of FilaPdv::Abre.
QX_RESULT ExecutaCarga(const OpcoesCarga& opcoes, std::ostream* progresso, ResultadoCarga* out);

// `kovpdv load` with the arguments that follow "load": the result on `out`, failures and
// usage on `err`. Exit status 0 when every transaction ended as intended, 1 otherwise (also
// when the queues cannot be reached), 2 for a command line not understood.
int ExecutaCargaComando(std::span<const std::string_view> args, std::ostream& out,
                        std::ostream& err);

}  // namespace pdv
