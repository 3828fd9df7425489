// The switch simulator's end of the hub's switch-side queues: it creates and reads
// "Kovra/queues/kovrd.<module in base 36>" (the hub's requests, each a 2-byte route number and
// the message, enciphered as a whole) and writes its answers into "Kovra/queues/kovwr.<...>"
// (the message alone, enciphered), with the installation's queue payload cipher.
//
// Each request is recorded (when a record folder is given), classified, matched with the
// scenario's rule and answered, after the rule's delay, by a sending thread of its own, so
// that a delayed answer never holds back the reading of the next request. Answers go out in
// the order of their due times (equal times in the order they were made).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <span>
#include <string>
#include <thread>

#include "biblkovra/msg_queue.h"
#include "biblkovra/queue_cipher.h"
#include "kovsim/cenario.h"
#include "kovsim/resposta.h"
#include "qxpr/result.h"

namespace kovsim {

struct Opcoes {
  std::string raiz;       // installation root ("" = KOVRA_DIR, else "/Kovra")
  int modulo = 329;       // the hub's module number: the queues' suffix
  std::string registro;   // record folder ("" = record nothing); created when missing
  Cenario cenario;
  bool verboso = false;   // one line per request and answer on standard output
};

class Central {
 public:
  // Loads the cipher of the installation, creates the requests queue and the record folder,
  // and starts the sending thread. `*out` gets the simulator (null on failure).
  //   QX_OK; QX_EINVAL for a null `out` or a module number without a queue name;
  //   QX_EADDRINUSE when another process reads the requests queue; the cipher's results
  //   for a key file that cannot be used; the failure to create the record folder.
  static QX_RESULT Abre(Opcoes opcoes, std::unique_ptr<Central>* out);

  // Stops the sending thread (answers not yet due are dropped) and closes the queues.
  ~Central();
  Central(const Central&) = delete;
  Central& operator=(const Central&) = delete;

  // Reads and answers requests until Para is called. QX_OK after Para; the queue's read
  // failure otherwise (broken or oversized messages are reported and skipped).
  QX_RESULT Serve();

  // Makes Serve return: safe from any thread (and from a signal-handling thread).
  void Para();

  // The queue names.
  const std::string& NomePedidos() const { return nome_leitura_; }
  const std::string& NomeRespostas() const { return nome_escrita_; }

  // Requests read and answers sent so far.
  std::uint64_t Recebidas() const { return recebidas_; }
  std::uint64_t Enviadas() const { return enviadas_; }

 private:
  using Relogio = std::chrono::steady_clock;
  struct Envio {
    Bytes quadro;          // enciphered answer; empty for the kind-2 control message
    std::string retem;     // file that must exist before it goes ("" = none)
  };

  Central() = default;
  void Trata(std::span<const std::uint8_t> msg, std::uint16_t rota);
  void Registra(std::span<const std::uint8_t> msg, const std::string& rotulo, std::uint16_t rota,
                const Pedido* p);
  std::string ValorDaTransacao(const Pedido& p);
  void Agenda(Relogio::time_point quando, Envio envio);
  void Envia(const Envio& envio);
  QX_RESULT AbreEscrita();
  void Remetente();

  Opcoes opcoes_;
  std::string nome_leitura_;
  std::string nome_escrita_;
  QX_MSGQUEUE* leitura_ = nullptr;
  QX_MSGQUEUE* escrita_ = nullptr;   // only the sending thread uses it
  BK_QUEUECIPHER* cifra_ = nullptr;
  Bytes buffer_;

  // Amounts of the transactions under way, by Pedido::Chave, so that later legs (whose
  // requests do not carry it) find their rules; the oldest go first past a bound.
  std::map<std::string, std::string> valores_;
  std::deque<std::string> ordem_valores_;

  std::uint32_t nsu_ = 0;
  std::minstd_rand sorteio_{std::random_device{}()};  // the scenario's random repeats
  std::uint64_t sequencia_ = 0;      // recorded messages
  std::atomic<std::uint64_t> recebidas_{0};
  std::atomic<std::uint64_t> enviadas_{0};
  std::atomic<bool> parar_{false};

  std::mutex mutex_;
  std::condition_variable cv_;
  std::multimap<Relogio::time_point, Envio> fila_;  // under mutex_
  bool fim_ = false;                                // under mutex_
  std::thread remetente_;
};

}  // namespace kovsim
