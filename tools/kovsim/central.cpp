/*
 * Serves the simulator's side of the hub's queues. Abre names both queues from the module, creates
 * the record folder, opens the cipher and the requests queue, and starts Remetente. Serve reads on
 * the caller's thread: each frame is deciphered and its route split off, then Trata records it,
 * picks the scenario's Regra, builds and enciphers the answer, and queues it with Agenda. Only
 * Remetente takes entries from fila_ in due order and calls Envia, which opens the answers queue
 * on first use and reopens it when the hub restarts. mutex_ guards fila_ and fim_, and cv_ wakes
 * the sender.
 */
#include "kovsim/central.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>

#include "basico/queue_channel.h"
#include "kovsim/arquivo.h"
#include "qxpr/byte_order.h"

namespace kovsim {

namespace {

constexpr char kPrefixoPedidos[] = "Kovra/queues/kovrd.";
constexpr char kPrefixoRespostas[] = "Kovra/queues/kovwr.";
constexpr char kArquivoLog[] = "recebidas.log";
// A request frame: the route number and at most 12 286 message bytes; more room lets a longer
// (broken) one be recorded whole instead of cut.
constexpr std::size_t kBufferPedido = 1 << 16;
// This bounds the remembered transaction amounts; past it, the key inserted first is dropped
// first.
constexpr std::size_t kValoresGuardados = 65536;
// How long an answer waits for the hub's answers queue to exist.
constexpr int kEsperaHubMs = 5000;
// With kEsperaHubMs at 5000, this 50 ms pause gives about 100 open attempts before AbreEscrita
// gives up.
constexpr int kPausaAberturaMs = 50;
constexpr int kPausaRetidaMs = 10;  // how often a held answer looks for its file

// Any failure of NomeFila becomes QX_EINVAL, the result Abre documents for a module without a
// queue name.
QX_RESULT Nome(const char* prefixo, int modulo, std::string* out) {
  std::array<char, 64> nome{};
  if (basico::NomeFila(prefixo, modulo, nome) != QX_OK) return QX_EINVAL;
  *out = nome.data();
  return QX_OK;
}

// The pointer is nulled, so the reopen in AbreEscrita and the later destructor never close the
// same queue twice.
void Fecha(QX_MSGQUEUE** q) {
  if (*q != nullptr) QX_MsgQueueClose(*q);
  *q = nullptr;
}

Numeracao Agora(std::uint32_t nsu) {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char mmdd[16];
  char hhmmss[16];
  // For example, 3 March at 14:05:09 gives "0303" and "140509". The % 100 keeps each field at two
  // digits.
  std::snprintf(mmdd, sizeof mmdd, "%02d%02d", (tm.tm_mon + 1) % 100, tm.tm_mday % 100);
  std::snprintf(hhmmss, sizeof hhmmss, "%02d%02d%02d", tm.tm_hour % 100, tm.tm_min % 100,
                tm.tm_sec % 100);
  return Numeracao{mmdd, hhmmss, nsu};
}

// A body string as one printable text: bytes outside 0x20-0x7E and '|' and '\' as \xNN.
void Escapa(std::string_view s, std::string* out) {
  for (unsigned char c : s) {
    // For example, the byte 0x0A becomes "\x0A". '|' is escaped because Registra joins the texts
    // with it, and '\' because it starts the escape.
    if (c >= 0x20 && c < 0x7F && c != '|' && c != '\\') {
      out->push_back(static_cast<char>(c));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out->append(buf);
    }
  }
}

}  // namespace

QX_RESULT Central::Abre(Opcoes opcoes, std::unique_ptr<Central>* out) {
  if (out == nullptr) return QX_EINVAL;
  // *out is reset first, so every failure below leaves it null.
  out->reset();
  std::unique_ptr<Central> c(new Central());
  c->opcoes_ = std::move(opcoes);
  QX_RESULT rc = Nome(kPrefixoPedidos, c->opcoes_.modulo, &c->nome_leitura_);
  if (rc == QX_OK) rc = Nome(kPrefixoRespostas, c->opcoes_.modulo, &c->nome_escrita_);
  if (rc != QX_OK) return rc;
  if (!c->opcoes_.registro.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(c->opcoes_.registro, ec);
    if (ec) return QX_EACCES;
  }
  const std::string& raiz = c->opcoes_.raiz;
  rc = BK_QueueCipherOpen(&c->cifra_, raiz.empty() ? nullptr : raiz.c_str());
  if (rc != QX_OK) return rc;
  rc = QX_MsgQueueCreate(&c->leitura_, c->nome_leitura_.c_str(), basico::kFlagsFila);
  if (rc != QX_OK) return rc;
  c->buffer_.resize(kBufferPedido);
  // The thread is started only after every step that can fail. The raw pointer stays valid because
  // the destructor joins the thread before the members go.
  c->remetente_ = std::thread([p = c.get()] { p->Remetente(); });
  *out = std::move(c);
  return QX_OK;
}

Central::~Central() {
  {
    std::lock_guard lock(mutex_);
    // fim_ is set under mutex_ and then notified, so Remetente returns on its next check and any
    // entries still in fila_ are dropped. The join comes before escrita_ is closed, since only
    // that thread uses it.
    fim_ = true;
  }
  cv_.notify_all();
  if (remetente_.joinable()) remetente_.join();
  Fecha(&escrita_);
  Fecha(&leitura_);
  BK_QueueCipherFree(cifra_);
}

void Central::Para() {
  // parar_ is set before the reader is woken, so once the pending read returns, Serve sees it.
  parar_ = true;
  basico::AcordaLeitorFila(nome_leitura_.c_str());
}

QX_RESULT Central::Serve() {
  for (;;) {
    std::size_t n = 0;
    const QX_RESULT rc = QX_MsgQueueRead(leitura_, buffer_.data(), buffer_.size(), &n);
    // This check comes before rc, so a read ended by Para returns QX_OK whatever its result.
    if (parar_) return QX_OK;
    if (rc == QX_NEGREQUEST) {
      // The hub announced itself: answer as it does, with the kind-2 control message.
      Agenda(Relogio::now(), Envio{});
      continue;
    }
    if (rc == QX_EBADMSG || rc == QX_EMSGSIZE) {
      std::fprintf(stderr, "kovsim: mensagem descartada na leitura (%d)\n", rc);
      continue;
    }
    if (rc != QX_OK) return rc;
    // Deciphering is done in place over the n bytes read, because route and message were
    // enciphered as one.
    BK_QueueCipherDecipher(cifra_, buffer_.data(), n);
    ++recebidas_;
    const std::span<const std::uint8_t> quadro(buffer_.data(), n);
    if (n < basico::kRotaTamanho) {
      Registra(quadro, "quadro-curto", 0, nullptr);
      continue;
    }
    // The route is the first two bytes, little-endian; the message follows it.
    Trata(quadro.subspan(basico::kRotaTamanho), qxpr::LoadLE16(quadro, 0));
  }
}

// Only a CardQX start carries the amount, so it is stored by Pedido::Chave and later legs look it
// up. An unknown key gives "", which matches no [valor V] section. A replaced key keeps its first
// place in ordem_valores_.
std::string Central::ValorDaTransacao(const Pedido& p) {
  const std::string chave = p.Chave();
  if (p.classe == Classe::InicioCardQX) {
    // A new transaction with the key of an old one replaces it.
    if (valores_.insert_or_assign(chave, p.valor).second) ordem_valores_.push_back(chave);
    while (ordem_valores_.size() > kValoresGuardados) {
      valores_.erase(ordem_valores_.front());
      ordem_valores_.pop_front();
    }
    return p.valor;
  }
  const auto it = valores_.find(chave);
  return it == valores_.end() ? std::string() : it->second;
}

void Central::Trata(std::span<const std::uint8_t> msg, std::uint16_t rota) {
  Pedido p;
  if (LePedido(msg, &p) != QX_OK) {
    Registra(msg, "invalida", rota, nullptr);
    return;
  }
  Registra(msg, p.Rotulo(), rota, &p);
  if (p.classe == Classe::Outro) return;
  const std::string valor = ValorDaTransacao(p);
  // Acquirer requests are ruled by their own network, and every other class by kRedeCardQX.
  const int rede = p.classe == Classe::Adquirente ? p.rede : kRedeCardQX;
  const Regra regra = opcoes_.cenario.Decide(rede, p.EtapaCardQX(), valor);
  if (regra.acao == Acao::Ignora) {
    if (opcoes_.verboso) std::printf("kovsim: %s %s sem resposta\n", p.Rotulo().c_str(), p.Chave().c_str());
    return;
  }
  Bytes resposta;
  // nsu_ counts the answers built and wraps through % 1000000, so it stays within six digits.
  const QX_RESULT rc = MontaResposta(msg, p, regra, Agora(++nsu_ % 1000000), &resposta);
  if (rc != QX_OK) {
    std::fprintf(stderr, "kovsim: resposta a %s nao montada (%d)\n", p.Rotulo().c_str(), rc);
    return;
  }
  if (opcoes_.verboso) {
    std::printf("kovsim: %s %s valor '%s' -> status %u em %d ms x%d\n", p.Rotulo().c_str(),
                p.Chave().c_str(), valor.c_str(), resposta[2], regra.atraso_ms, regra.copias);
    std::fflush(stdout);
  }
  BK_QueueCipherEncipher(cifra_, resposta.data(), resposta.size());
  const auto quando = Relogio::now() + std::chrono::milliseconds(regra.atraso_ms);
  // repete is a percentage. With 30, draws 0-29 out of 0-99 add one extra copy, so about 30% of
  // answers get one.
  const bool repete = regra.repete > 0 &&
                      std::uniform_int_distribution<int>(0, 99)(sorteio_) < regra.repete;
  std::string retem;
  if (!regra.retem.empty()) {
    // Without a record folder, the file is looked for relative to the working folder.
    retem = opcoes_.registro.empty() ? regra.retem : opcoes_.registro + "/" + regra.retem;
  }
  // All copies share one due time, and the multimap keeps equal keys in insertion order.
  for (int i = 0; i < regra.copias + (repete ? 1 : 0); ++i) Agenda(quando, Envio{resposta, retem});
}

void Central::Registra(std::span<const std::uint8_t> msg, const std::string& rotulo,
                       std::uint16_t rota, const Pedido* p) {
  // Without a record folder, sequencia_ does not advance; otherwise it numbers every message,
  // short frames included.
  if (opcoes_.registro.empty()) return;
  ++sequencia_;
  char nome[64];
  std::snprintf(nome, sizeof nome, "%06llu-", static_cast<unsigned long long>(sequencia_));
  const std::string base = opcoes_.registro + "/" + nome + rotulo;
  // Written under a temporary name and renamed, so a reader never sees half a message.
  const std::span<const char> bytes(reinterpret_cast<const char*>(msg.data()), msg.size());
  // A failed write is only reported: the log line is still written and the answer still proceeds.
  if (GravaArquivo(base + ".tmp", bytes, false) != QX_OK ||
      std::rename((base + ".tmp").c_str(), (base + ".msg").c_str()) != 0) {
    std::fprintf(stderr, "kovsim: falha ao gravar %s.msg\n", base.c_str());
  }
  std::string linha = std::string(nome) + rotulo + " rota=" + std::to_string(rota) +
                      " tamanho=" + std::to_string(msg.size());
  if (p != nullptr) {
    linha += " tipo=" + std::to_string(p->tipo) + " subtipo=" + std::to_string(p->subtipo) +
             " empresa=" + p->empresa + " terminal=" + p->terminal + " numero=" +
             std::to_string(p->numero) + " corpo=";
    for (std::size_t i = 0; i < p->textos.size(); ++i) {
      if (i > 0) linha.push_back('|');
      Escapa(p->textos[i], &linha);
    }
  }
  linha.push_back('\n');
  GravaArquivo(opcoes_.registro + "/" + kArquivoLog, linha, true);
}

void Central::Agenda(Relogio::time_point quando, Envio envio) {
  {
    std::lock_guard lock(mutex_);
    fila_.emplace(quando, std::move(envio));
  }
  // The notify comes after the lock is released, so the woken sender can take the lock at once.
  cv_.notify_all();
}

void Central::Remetente() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (fim_) return;
    if (fila_.empty()) {
      cv_.wait(lock);
      continue;
    }
    const auto primeiro = fila_.begin();
    if (primeiro->first > Relogio::now()) {
      // A new entry may wake the wait early with an earlier due time, so the loop starts over from
      // the top.
      cv_.wait_until(lock, primeiro->first);
      continue;
    }
    if (!primeiro->second.retem.empty() && ::access(primeiro->second.retem.c_str(), F_OK) != 0) {
      // Held until its file appears: looked at again shortly, after what else is due.
      auto retida = fila_.extract(primeiro);
      // A held answer is given a new due time 10 ms ahead, so others that are due go first and the
      // wait for its file does not spin.
      retida.key() = Relogio::now() + std::chrono::milliseconds(kPausaRetidaMs);
      fila_.insert(std::move(retida));
      continue;
    }
    Envio envio = std::move(primeiro->second);
    fila_.erase(primeiro);
    // The lock is released while sending, so a slow write does not block Agenda or shutdown, and
    // fim_ is checked again after relocking.
    lock.unlock();
    Envia(envio);
    lock.lock();
  }
}

QX_RESULT Central::AbreEscrita() {
  Fecha(&escrita_);
  const auto fim = Relogio::now() + std::chrono::milliseconds(kEsperaHubMs);
  for (;;) {
    const QX_RESULT rc = QX_MsgQueueOpen(&escrita_, nome_escrita_.c_str(), basico::kFlagsFila);
    // Only a missing or refusing queue is retried; any other result, QX_OK included, returns at
    // once.
    if (rc != QX_ENOENT && rc != QX_ECONNREFUSED) return rc;
    {
      std::lock_guard lock(mutex_);
      // fim_ is read under mutex_, so shutdown cuts the wait short.
      if (fim_ || Relogio::now() >= fim) return QX_ENOENT;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kPausaAberturaMs));
  }
}

void Central::Envia(const Envio& envio) {
  auto uma = [this, &envio]() -> QX_RESULT {
    if (escrita_ == nullptr) return QX_ENOTCONN;
    if (envio.quadro.empty()) return QX_MsgQueueWriteControl(escrita_, QX_MSGQUEUE_CONTROL2);
    return QX_MsgQueueWrite(escrita_, envio.quadro.data(), envio.quadro.size());
  };
  // escrita_ starts null, so the first send always goes through AbreEscrita. After a reopen the
  // send is retried only once.
  QX_RESULT rc = uma();
  if (rc == QX_ENOTCONN || rc == QX_ECONNREFUSED || rc == QX_ECONNRESET) {
    // The hub is not up yet, or restarted: open its queue again and send once more.
    rc = AbreEscrita();
    if (rc == QX_OK) rc = uma();
  }
  if (rc == QX_OK) {
    // Only data answers are counted; the control message is not.
    if (!envio.quadro.empty()) ++enviadas_;
  } else {
    std::fprintf(stderr, "kovsim: falha ao enviar para %s (%d)\n", nome_escrita_.c_str(), rc);
  }
}

}  // namespace kovsim
