// The terminal's end of the hub's queues: it creates and reads the answers queue
// "Kovra/queues/pdvrd.<module in base 36>" and writes requests into "Kovra/queues/pdvwr.<...>"
// (329 gives "95"), with the installation's queue payload cipher (docs/queues.md).
//
// A request goes out as exactly the message, enciphered as a whole. An answer arrives as a
// 2-byte little-endian route number followed by the message, enciphered as a whole; it belongs
// to the request whose route digits, terminal and request number it repeats.
//
// Only one process can read the answers queue of an installation at a time, so one terminal
// end serves every terminal of a process (QX_EADDRINUSE when another process holds it).
// A FilaPdv is used by one thread at a time, except that one thread may Recebe while another
// sends.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "biblkovra/msg_queue.h"
#include "biblkovra/queue_cipher.h"
#include "pdv/pdv_message.h"
#include "qxpr/result.h"

namespace pdv {

// Where the hub is.
struct Destino {
  std::string raiz;        // installation root ("" = KOVRA_DIR, else "/Kovra")
  int modulo = 329;        // the hub's module number: the queue names' suffix
};

// A received answer: the frame's route number and the parsed message.
struct Recebida {
  std::uint16_t rota_quadro = 0;
  Bytes mensagem;          // deciphered, without the route number
  Resposta resposta;
};

class FilaPdv {
 public:
  // Loads the cipher of the installation, creates the answers queue and opens the requests
  // queue, waiting up to `espera_ms` for the hub to have created it; announces itself with a
  // kind-1 control message. `*out` gets the end (null on failure).
  //   QX_OK; QX_EINVAL for a null `out` or a module number without a queue name;
  //   QX_ENOENT when the requests queue did not appear in time (the hub is not running);
  //   QX_EADDRINUSE when another process reads the answers queue; the cipher's results
  //   (QX_EACCES, QX_EINTEGRITY, ...) for a key file that cannot be used.
  static QX_RESULT Abre(const Destino& destino, int espera_ms, std::unique_ptr<FilaPdv>* out);

  ~FilaPdv();
  FilaPdv(const FilaPdv&) = delete;
  FilaPdv& operator=(const FilaPdv&) = delete;

  // Sends the request `msg` (the caller keeps it): enciphers a copy and writes it. When the
  // hub's queue went away (it restarted), opens it again and sends once more.
  //   QX_OK; QX_EMSGSIZE over 16 384 bytes or shorter than a header; QX_EINVAL for a
  //   message whose body length disagrees with its size; the queue's write results.
  QX_RESULT Envia(std::span<const std::uint8_t> msg);

  // Waits up to `timeout_ms` (0 or less: without limit) for the answer to `pedido`: the next
  // data message whose route digits, terminal and request number equal the request's. Other
  // answers (a late answer to an earlier request) are skipped; an answer that is not a
  // valid message is skipped too. A kind-1 control message from the hub is answered with
  // the kind-2 one.
  //   QX_OK with `*out`; QX_ETIMEDOUT; QX_EINVAL for a null `out` or a request shorter than
  //   a header; the queue's read failures.
  QX_RESULT Aguarda(std::span<const std::uint8_t> pedido, int timeout_ms, Recebida* out);

  // Reads the next message of the answers queue, without matching it to a request: for a
  // process that runs many terminals, whose one reader routes each answer itself. This call
  // and Envia touch separate handles, so one thread may read here while another sends.
  //   QX_OK with `*out` (route number, message, parsed answer); QX_NEGREQUEST for a kind-1
  //   control message (someone woke the reader; nothing is answered); QX_EBADMSG for a frame
  //   or answer that is not valid (`*out` holds what was read); the queue's read failures.
  QX_RESULT Recebe(Recebida* out) { return Le(out); }

  // The names of the two queues.
  const std::string& NomeRespostas() const { return nome_leitura_; }
  const std::string& NomePedidos() const { return nome_escrita_; }

 private:
  FilaPdv() = default;
  QX_RESULT AbreEscrita(int espera_ms);
  // Reads the next data message, deciphered; QX_NEGREQUEST for a kind-1 control message.
  QX_RESULT Le(Recebida* out);

  std::string nome_leitura_;
  std::string nome_escrita_;
  QX_MSGQUEUE* leitura_ = nullptr;
  QX_MSGQUEUE* escrita_ = nullptr;
  BK_QUEUECIPHER* cifra_ = nullptr;
  Bytes buffer_;
};

// True when the answer in `msg` belongs to the request `pedido`: same route digits, terminal
// and request number. False for messages shorter than a header.
bool RespostaDe(std::span<const std::uint8_t> pedido, std::span<const std::uint8_t> msg);

}  // namespace pdv
