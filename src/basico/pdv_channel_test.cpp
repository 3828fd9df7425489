#include "basico/pdv_channel.h"

#include "biblkovra/queue_cipher.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include "basico/queue_channel_fixture.h"

namespace {

using basico::testing::Bytes;
using basico::testing::kControle1;
using basico::testing::kControle2;
using basico::testing::Mensagem;
using basico::testing::MensagemDeTamanho;
using basico::testing::Par;
using basico::testing::Processo;
using basico::testing::Quadro;
using basico::testing::Status;

constexpr char kPedidos[] = "Kovra/queues/pdvwr.95";
constexpr char kRespostas[] = "Kovra/queues/pdvrd.95";

class PdvChannelTest : public basico::testing::CanalTeste {
 protected:
  void TearDown() override {
    FinalizaComunicacaoPdv(receptor_);
    QX_AuditDefineRelogio(nullptr);
    CanalTeste::TearDown();
  }

  basico::CanalGanchos Ganchos(QX_MUTEX* semaforo = nullptr) {
    return {semaforo != nullptr ? semaforo : &semaforo_, &Evento, &Reinicia, this};
  }
  void Inicia(const QX_BASICO_META& md = Meta()) { IniciaComunicacaoPdv(&md, sizeof md, Ganchos()); }
  void IniciaReceptor() {
    ASSERT_EQ(QX_ThreadInit(&receptor_, RecebeMsgPdv, nullptr, 0, nullptr), QX_OK);
  }

  // The hub's dispatcher: records the request and, like the hub, answers from inside the
  // event when the test gave an answer.
  static void Evento(std::span<const std::uint8_t> msg, void* dados) {
    auto* self = static_cast<PdvChannelTest*>(dados);
    self->eventos_.Mensagem(msg);
    if (!self->resposta_.empty()) EnviaMensagemPdv(self->resposta_.data(), self->resposta_.size());
  }
  static void Reinicia(void* dados) { static_cast<PdvChannelTest*>(dados)->eventos_.Reinicia(); }

  // Reads one request as the receiving thread would.
  static Bytes Recebe() {
    Bytes buf(basico::kBufferReceptor);
    buf.resize(recebe_pdv(buf.data(), buf.size()));
    return buf;
  }

  std::vector<std::string> Dumps(char tag) const { return relatos_.Textos('A', tag); }

  QX_THREAD* receptor_ = nullptr;
  Bytes resposta_;
};

std::string Texto(const Bytes& b, std::size_t n = std::string::npos) {
  return {b.begin(), b.begin() + static_cast<std::ptrdiff_t>(std::min(n, b.size()))};
}

// ---- Across processes ----------------------------------------------------------------------

TEST_F(PdvChannelTest, ARequestReachesTheDispatcherAndItsAnswerReachesTheTerminal) {
  const Bytes pedido = Mensagem("095", {"VALOR:1000", "PRODUTO:1"});
  resposta_ = Mensagem("123", {"DAPROVADA"});
  const Bytes esperado = Quadro(resposta_, 123);
  const pid_t terminal = Processo([&] {
    Par par(dir_);
    Bytes m;
    if (par.CriaLeitor(kRespostas) != QX_OK) return 1;
    if (par.Le(&m) != QX_NEGREQUEST) return 2;  // the hub announces itself
    if (par.AbreEscritor(kPedidos) != QX_OK || par.Envia(pedido) != QX_OK) return 3;
    if (par.LeDados(&m) != QX_OK) return 4;
    return m == esperado ? 0 : 5;
  });
  Inicia();
  IniciaReceptor();
  EXPECT_EQ(Status(terminal), 0);
  ASSERT_TRUE(eventos_.EsperaReinicios(1));
  EXPECT_EQ(eventos_.Mensagens(), std::vector<Bytes>{pedido});  // deciphered, whole
  EXPECT_FALSE(eventos_.SemLock());
  // Received: header and length only (module kind 1); sent: the whole answer.
  EXPECT_EQ(Dumps('2'), std::vector<std::string>{Texto(pedido, 30)});
  EXPECT_EQ(Dumps('1'), std::vector<std::string>{Texto(resposta_)});
}

TEST_F(PdvChannelTest, AnAnswerWaitsForATerminalSideThatRestarts) {
  int gone[2];
  ASSERT_EQ(::pipe(gone), 0);
  const Bytes resposta = Mensagem("095", {"DAPROVADA"});
  const pid_t terminal = Processo([&] {
    Par par(dir_);
    Bytes m;
    if (par.CriaLeitor(kRespostas) != QX_OK || par.Le(&m) != QX_NEGREQUEST) return 1;
    par.FechaLeitor();  // the terminal side goes away ...
    if (::write(gone[1], "x", 1) != 1) return 2;
    ::usleep(300 * 1000);  // ... and comes back within the hub's retries
    if (par.CriaLeitor(kRespostas) != QX_OK || par.LeDados(&m) != QX_OK) return 3;
    return m == Quadro(resposta, 95) ? 0 : 4;
  });
  Inicia();
  char c = 0;
  ASSERT_EQ(::read(gone[0], &c, 1), 1);
  EnviaMensagemPdv(resposta.data(), resposta.size());
  EXPECT_EQ(Status(terminal), 0);
  // One failed write is shown; the reopening attempts that fail while nobody reads are not.
  std::vector<basico::testing::Relato> falhas;
  for (const auto& r : relatos_.Todos()) {
    if (r.via == 'S' && r.funcao == "EnviaPdvQueue") falhas.push_back(r);
  }
  ASSERT_EQ(falhas.size(), 1u);
  EXPECT_EQ(falhas[0].texto.rfind("Erro - DosWriteQueue ", 0), 0u) << falhas[0].texto;
  ::close(gone[0]);
  ::close(gone[1]);
}

// ---- In one process ------------------------------------------------------------------------

// No terminal exists: the start returns with the requests queue made, requests are read and
// handled, and the answers queue is found (and announced on) once a terminal makes it.
TEST_F(PdvChannelTest, TheStartDoesNotWaitForATerminal) {
  Inicia();
  IniciaReceptor();
  EXPECT_FALSE(ComunicacaoPdvConectada());
  Par par(dir_);
  ASSERT_EQ(par.AbreEscritor(kPedidos), QX_OK);
  const Bytes pedido = Mensagem("095", {"VALOR:1"});
  ASSERT_EQ(par.Envia(pedido), QX_OK);
  ASSERT_TRUE(eventos_.EsperaReinicios(1));
  EXPECT_EQ(eventos_.Mensagens(), std::vector<Bytes>{pedido});
  ASSERT_EQ(par.CriaLeitor(kRespostas), QX_OK);
  Bytes m;
  EXPECT_EQ(par.Le(&m), QX_NEGREQUEST);  // the hub announces itself once the queue exists
  const Bytes resposta = Mensagem("095", {"DAPROVADA"});
  EnviaMensagemPdv(resposta.data(), resposta.size());
  EXPECT_EQ(par.LeDados(&m), QX_OK);
  EXPECT_EQ(m, Quadro(resposta, 95));
  // The connecting thread marks the channel connected just after its announcement, which the
  // terminal may have read before that: wait for it (ThreadSanitizer's slower runs met it).
  const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!ComunicacaoPdvConectada() && std::chrono::steady_clock::now() < limite) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(ComunicacaoPdvConectada());
}

TEST_F(PdvChannelTest, AControlMessageIsAnsweredAndNeverDelivered) {
  const int respostas = basico::testing::LeitorBruto(kRespostas);
  ASSERT_GE(respostas, 0);
  Inicia();
  EXPECT_EQ(basico::testing::RecebeBruto(respostas), kControle1);  // the start announces itself
  Par par(dir_);
  ASSERT_EQ(par.AbreEscritor(kPedidos), QX_OK);
  const Bytes pedido = Mensagem("095", {"VALOR:1"});
  ASSERT_EQ(par.EnviaControle(QX_MSGQUEUE_CONTROL1), QX_OK);
  ASSERT_EQ(par.Envia(pedido), QX_OK);
  EXPECT_EQ(Recebe(), pedido);  // the control message was answered, not returned
  EXPECT_EQ(basico::testing::RecebeBruto(respostas), kControle2);
  ::close(respostas);
}

// An answer that waits for a full terminal queue holds the send mutex for its retries; the
// channel reads on meanwhile, also past a terminal's control message, whose answer the
// handling thread sends in its turn. Nothing is lost or reordered.
TEST_F(PdvChannelTest, ReadingGoesOnWhileAnAnswerWaitsForAFullTerminalQueue) {
  if (const std::string motivo = RedeComFila(10); !motivo.empty()) GTEST_SKIP() << motivo;
  const int respostas = basico::testing::LeitorBruto(kRespostas);  // not read until the end
  ASSERT_GE(respostas, 0);
  const timeval espera{20, 0};  // a unit that never comes fails the test instead of hanging it
  ASSERT_EQ(::setsockopt(respostas, SOL_SOCKET, SO_RCVTIMEO, &espera, sizeof espera), 0);
  Inicia();
  resposta_ = Mensagem("095", {"DAPROVADA"});
  IniciaReceptor();
  Par par(dir_);
  ASSERT_EQ(par.AbreEscritor(kPedidos), QX_OK);
  constexpr int kAntes = 14;  // more answers than the 11 units the terminal's queue takes
  constexpr int kDepois = 5;
  std::vector<Bytes> pedidos;
  for (int i = 0; i < kAntes + kDepois; ++i) pedidos.push_back(Mensagem("095", {"VALOR:1"}, i));
  for (int i = 0; i < kAntes; ++i) ASSERT_EQ(par.Envia(pedidos[i]), QX_OK);
  ASSERT_EQ(par.EnviaControle(QX_MSGQUEUE_CONTROL1), QX_OK);
  for (int i = kAntes; i < kAntes + kDepois; ++i) ASSERT_EQ(par.Envia(pedidos[i]), QX_OK);
  // Every request is read (dumped) while the answers still wait for the terminal.
  EXPECT_TRUE(relatos_.Espera([&](const std::vector<basico::testing::Relato>& rs) {
    return std::count_if(rs.begin(), rs.end(), [](const auto& r) {
             return r.via == 'A' && r.kind == '2';
           }) == kAntes + kDepois;
  }));
  EXPECT_LT(eventos_.Reinicios(), kAntes + kDepois);
  // The terminal reads: every answer arrives, the control answer after the answers before it.
  int dados = 0;
  int controle_depois_de = -1;
  while (dados < kAntes + kDepois || controle_depois_de < 0) {
    const Bytes u = basico::testing::RecebeBruto(respostas);
    ASSERT_FALSE(u.empty()) << dados << " answers came";
    if (u == kControle2) {
      controle_depois_de = dados;
    } else if (u != kControle1) {
      ++dados;
    }
  }
  EXPECT_EQ(controle_depois_de, kAntes);
  ASSERT_TRUE(eventos_.EsperaReinicios(kAntes + kDepois));
  EXPECT_EQ(eventos_.Mensagens(), pedidos);
  ::close(respostas);
}

// The hub's stop gives the requests queue up: what the terminals sent before is handled and
// answered, in order, also while the hub lock holds it up; a request sent afterwards is
// refused at the terminal instead of being swallowed; then the queue's name is free.
TEST_F(PdvChannelTest, AGivenUpQueueRefusesTerminalsAfterHandlingWhatTheySentBefore) {
  Par par(dir_);
  ASSERT_EQ(par.CriaLeitor(kRespostas), QX_OK);
  Inicia();
  resposta_ = Mensagem("095", {"DAPROVADA"});
  IniciaReceptor();
  ASSERT_EQ(par.AbreEscritor(kPedidos), QX_OK);
  std::vector<Bytes> pedidos;
  for (int i = 0; i < 5; ++i) pedidos.push_back(Mensagem("095", {"VALOR:1"}, i));
  ASSERT_EQ(QX_MutexLock(&semaforo_), QX_OK);  // nothing is handled until the give-up
  for (const Bytes& p : pedidos) ASSERT_EQ(par.Envia(p), QX_OK);
  ASSERT_EQ(DesisteComunicacaoPdv(), QX_OK);
  EXPECT_EQ(DesisteComunicacaoPdv(), QX_OK);
  EXPECT_EQ(par.Envia(Mensagem("095", {"VALOR:2"}, 9)), QX_EPIPE);
  EXPECT_FALSE(ComunicacaoPdvEncerrada());
  ASSERT_EQ(QX_MutexUnlock(&semaforo_), QX_OK);

  ASSERT_TRUE(eventos_.EsperaReinicios(static_cast<int>(pedidos.size())));
  EXPECT_EQ(eventos_.Mensagens(), pedidos);
  for (std::size_t i = 0; i < pedidos.size(); ++i) {
    Bytes m;
    ASSERT_EQ(par.LeDados(&m), QX_OK);
    EXPECT_EQ(m, Quadro(resposta_, 95));
  }
  const auto fim = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!ComunicacaoPdvEncerrada() && std::chrono::steady_clock::now() < fim) ::usleep(1000);
  EXPECT_TRUE(ComunicacaoPdvEncerrada());
  QX_MSGQUEUE* q = nullptr;
  EXPECT_EQ(QX_MsgQueueOpen(&q, kPedidos, 0x41), QX_ENOENT);
  ASSERT_EQ(QX_MsgQueueCreate(&q, kPedidos, 0x41), QX_OK);  // a next hub may take it
  QX_MsgQueueClose(q);
}

TEST_F(PdvChannelTest, TooLongMalformedAndEmptyMessagesAreDroppedWithTheirTexts) {
  Par par(dir_);
  ASSERT_EQ(par.CriaLeitor(kRespostas), QX_OK);
  Inicia();
  ASSERT_EQ(par.AbreEscritor(kPedidos), QX_OK);
  const int bruto = basico::testing::EscritorBruto(kPedidos);
  ASSERT_GE(bruto, 0);
  ASSERT_EQ(par.Envia(MensagemDeTamanho(basico::kBufferReceptor + 1)), QX_OK);  // too long
  ASSERT_EQ(::send(bruto, "XYZW", 4, 0), 4);                     // not a queue unit
  ASSERT_EQ(par.EnviaBruto({}), QX_OK);                          // empty
  const Bytes pedido = Mensagem("095", {"VALOR:1"});
  ASSERT_EQ(par.Envia(pedido), QX_OK);
  EXPECT_EQ(Recebe(), pedido);
  const std::vector<std::string> textos{"Erro - QX_MsgQueueRead retornou 90",
                                        "Erro - QX_MsgQueueRead retornou 74",
                                        "Erro - QX_MsgQueueRead retornou 74"};
  EXPECT_EQ(relatos_.Textos('A', QX_AUDIT_AVISO), textos);
  EXPECT_EQ(relatos_.Textos('S'), textos);
  for (const auto& r : relatos_.Todos()) {
    if (r.via == 'S') {
      EXPECT_EQ(r.funcao, "recebe_pdv");
    }
  }
  ::close(bruto);
}

// A valid request from a process of another user is dropped unread and reported (once: the
// next report waits a minute); one whose group is the allowed group of the settings is taken,
// and so are the hub's own.
TEST_F(PdvChannelTest, RequestsOfOtherUsersAreDroppedUnreadAndReportedOnceAMinute) {
  if (::geteuid() != 0) GTEST_SKIP() << "sending as another user needs root (setuid)";
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "this system has no user nobody";
  const uid_t nobody_uid = nobody->pw_uid;
  const gid_t nobody_gid = nobody->pw_gid;
  constexpr gid_t kGrupo = 4242;
  Put(At("config/kovracfg.ini"), "[Mirvak]\nGrupoPermitido=4242\n");
  Par par(dir_);
  ASSERT_EQ(par.CriaLeitor(kRespostas), QX_OK);
  Inicia();
  // A whole enciphered unit, built here: the senders below only make system calls.
  BK_QUEUECIPHER* cifra = nullptr;
  ASSERT_EQ(BK_QueueCipherOpen(&cifra, dir_.c_str()), QX_OK);
  auto unidade = [&](const Bytes& pedido) {
    Bytes cifrado = pedido;
    BK_QueueCipherEncipher(cifra, cifrado.data(), cifrado.size());
    Bytes u(4 + cifrado.size());
    const std::uint8_t cabecalho[4] = {0xFE, 0xFF, 0xFD, 0xFA};
    std::copy(std::begin(cabecalho), std::end(cabecalho), u.begin());
    std::copy(cifrado.begin(), cifrado.end(), u.begin() + 4);
    return u;
  };
  biblkovra::PlatformName platform{};
  biblkovra::QueueAddress para{};
  ASSERT_EQ(biblkovra::QueueAddressFor(kPedidos, &platform, &para), QX_OK);
  auto envia_como = [&](uid_t uid, gid_t gid, const Bytes& u) {
    return Status(Processo([&] {
      if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) return 2;
      const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&para.address), para.length)) {
        return 3;
      }
      return ::send(fd, u.data(), u.size(), 0) == static_cast<ssize_t>(u.size()) ? 0 : 4;
    }));
  };
  const Bytes estranho = Mensagem("095", {"VALOR:666"});
  const Bytes do_grupo = Mensagem("095", {"VALOR:2"});
  const Bytes proprio = Mensagem("095", {"VALOR:1"});
  ASSERT_EQ(envia_como(nobody_uid, nobody_gid, unidade(estranho)), 0);
  ASSERT_EQ(envia_como(nobody_uid, nobody_gid, unidade(estranho)), 0);
  ASSERT_EQ(envia_como(nobody_uid, kGrupo, unidade(do_grupo)), 0);
  ASSERT_EQ(par.AbreEscritor(kPedidos), QX_OK);
  ASSERT_EQ(par.Envia(proprio), QX_OK);
  BK_QueueCipherFree(cifra);
  EXPECT_EQ(Recebe(), do_grupo);
  EXPECT_EQ(Recebe(), proprio);
  // Nothing of the strangers' requests was deciphered or dumped: only the two taken.
  EXPECT_EQ(Dumps('2'), (std::vector<std::string>{Texto(do_grupo, 30), Texto(proprio, 30)}));
  const std::string texto = "Remetente recusado: 1 recusas, ultimo uid " +
                            std::to_string(nobody_uid) + " gid " + std::to_string(nobody_gid);
  for (const auto& [via, kind] : {std::pair<char, int>{'A', QX_AUDIT_AVISO}, std::pair<char, int>{'S', -1}}) {
    std::vector<std::string> textos = relatos_.Textos(via, kind);
    std::erase_if(textos, [](const std::string& t) { return t.rfind("Remetente", 0) != 0; });
    ASSERT_EQ(textos.size(), 1u) << via;
    EXPECT_EQ(textos[0].rfind(texto + " pid ", 0), 0u) << textos[0];
  }
}

TEST_F(PdvChannelTest, AnswersUpTo32766BytesAreSentLongerOnesRefused) {
  Par par(dir_);
  ASSERT_EQ(par.CriaLeitor(kRespostas), QX_OK);
  Inicia();
  const Bytes maior = MensagemDeTamanho(32766);
  const Bytes demais = MensagemDeTamanho(32767);
  const Bytes depois = Mensagem("001", {"M"});
  EnviaMensagemPdv(maior.data(), maior.size());
  EnviaMensagemPdv(demais.data(), demais.size());
  EnviaMensagemPdv(depois.data(), depois.size());
  Bytes m;
  ASSERT_EQ(par.LeDados(&m), QX_OK);
  EXPECT_EQ(m, Quadro(maior, 95));
  ASSERT_EQ(par.LeDados(&m), QX_OK);
  EXPECT_EQ(m, Quadro(depois, 1));  // the long one was not sent
  EXPECT_EQ(relatos_.Textos('A', QX_AUDIT_ERRO),
            std::vector<std::string>{"Mensagem TX-PDV excedeu tamanho maximo permitido (32767)"});
}

TEST_F(PdvChannelTest, SendAndClearZeroesTheAnswer) {
  Par par(dir_);
  ASSERT_EQ(par.CriaLeitor(kRespostas), QX_OK);
  Inicia();
  const Bytes resposta = Mensagem("095", {"DOK"});
  Bytes buffer = resposta;
  buffer.resize(resposta.size() + 4, 0x55);
  EnviaELimpaPdv(buffer.data(), resposta.size());
  Bytes m;
  ASSERT_EQ(par.LeDados(&m), QX_OK);
  EXPECT_EQ(m, Quadro(resposta, 95));
  Bytes limpo(resposta.size(), 0);
  limpo.resize(resposta.size() + 4, 0x55);  // only `length` bytes are cleared
  EXPECT_EQ(buffer, limpo);
}

TEST_F(PdvChannelTest, ReceivedFramesAreDumpedWholeOnlyForModuleKinds3And5) {
  Par par(dir_);
  ASSERT_EQ(par.CriaLeitor(kRespostas), QX_OK);
  const Bytes pedido = Mensagem("095", {"VALOR:123456", "PRODUTO:9"});
  for (const auto& [tipo, tamanho] : {std::pair{1, 30u}, {3, 0u}, {5, 0u}, {2, 30u}}) {
    relatos_.Limpa();
    Inicia(Meta(tipo));
    ASSERT_EQ(par.AbreEscritor(kPedidos), QX_OK);
    ASSERT_EQ(par.Envia(pedido), QX_OK);
    EXPECT_EQ(Recebe(), pedido);
    EXPECT_EQ(Dumps('2'), std::vector<std::string>{Texto(pedido, tamanho != 0 ? tamanho : pedido.size())})
        << "kind " << tipo;
    FinalizaComunicacaoPdv(nullptr);
  }
}

TEST_F(PdvChannelTest, TheLegadoFlavourTalksTheOldFormat) {
  Par par(dir_);
  ASSERT_EQ(par.CriaLeitor(kRespostas, basico::kFlagsLegadoLeitor), QX_OK);
  Inicia(Meta(1, "legado"));  // its control message counts as sent on an old-format queue
  ASSERT_EQ(par.AbreEscritor(kPedidos, basico::kFlagsLegadoEscritor), QX_OK);
  const Bytes pedido = Mensagem("095", {"VALOR:1"});
  ASSERT_EQ(par.Envia(pedido), QX_OK);
  EXPECT_EQ(Recebe(), pedido);
  // Split into two units and joined again. An old-format message that begins with FF FF cannot
  // be split (a joining reader would take it for a continuation), so the test picks a body
  // whose enciphered frame does not (about one in 65 536 would, under the test's random key).
  Bytes resposta = MensagemDeTamanho(20000);
  BK_QUEUECIPHER* cifra = nullptr;
  ASSERT_EQ(BK_QueueCipherOpen(&cifra, dir_.c_str()), QX_OK);
  for (;;) {
    Bytes quadro = Quadro(resposta, 95);
    ASSERT_EQ(BK_QueueCipherEncipher(cifra, quadro.data(), quadro.size()), QX_OK);
    if (quadro[0] != 0xFF || quadro[1] != 0xFF) break;
    ++resposta[100];
  }
  BK_QueueCipherFree(cifra);
  EnviaMensagemPdv(resposta.data(), resposta.size());
  Bytes m;
  ASSERT_EQ(par.Le(&m), QX_OK);  // no control message came before it
  EXPECT_EQ(m, Quadro(resposta, 95));
}

// ---- Queue-wait alarm ------------------------------------------------------------------------

constexpr std::int64_t kAgora = 1700000100;

std::int64_t Relogio() { return kAgora * 1000 + 400; }

TEST_F(PdvChannelTest, TheAlarmTakesTheWaitFromTheRequestAndItsSettingsFromKovracfg) {
  Put(At("config/kovracfg.ini"), "[geral]\nrxmaxespera=30\nrxtrnnormal=1\n");
  QX_AuditDefineRelogio(&Relogio);
  Par par(dir_);
  ASSERT_EQ(par.CriaLeitor(kRespostas), QX_OK);
  Inicia();
  ASSERT_EQ(par.AbreEscritor(kPedidos), QX_OK);
  const std::vector<Bytes> pedidos{
      Mensagem("095", {"VALOR:1", "TimeStamp:" + std::to_string(kAgora - 29)}),  // on time
      Mensagem("095", {"VALOR:1", "TimeStamp:" + std::to_string(kAgora - 30)}),  // late
      Mensagem("095", {"VALOR:1"}),  // no time stamp: on time, which ends the alarm
  };
  for (const Bytes& p : pedidos) {
    ASSERT_EQ(par.Envia(p), QX_OK);
    EXPECT_EQ(Recebe(), p);
  }
  const std::string atraso =
      "Tempo de espera em fila: 30s. Requisicao em atraso, modulo apresentando lentidao. ";
  EXPECT_EQ(relatos_.Textos('A', QX_AUDIT_ERRO), std::vector<std::string>{atraso});
  EXPECT_EQ(relatos_.Textos('S'),
            (std::vector<std::string>{atraso, "Tempo de espera em fila normalizado."}));
}

TEST(PdvAlarm, CountsLateAndOnTimeRequests) {
  // 'L' a late request, 'N' an on-time one; the counts of what the operator was told.
  struct Case {
    basico::AjustesAlarme ajustes;
    std::string eventos;
    int atrasos_auditados, atrasos_mostrados, normalizados;
  };
  const std::string dez_n(10, 'N');
  const Case cases[] = {
      {{}, "L", 1, 1, 0},
      {{}, std::string(10, 'L'), 10, 1, 0},
      {{}, std::string(11, 'L'), 11, 2, 0},   // shown again at the eleventh
      {{}, "L" + std::string(9, 'N'), 1, 1, 0},
      {{}, "L" + dez_n + dez_n, 1, 1, 1},     // ten on time in a row end it, once
      {{}, "LNNNNNLNNNNNNNNN", 2, 1, 0},      // a late one starts the count again
      {{}, std::string(10, 'L') + dez_n, 10, 1, 1},  // also when the late count came round
      {{}, dez_n + dez_n, 0, 0, 0},
      {{10, 10, 1}, "LN", 1, 1, 1},
      {{10, 1, 10}, "LLL", 3, 3, 0},
  };
  for (const Case& c : cases) {
    basico::testing::CapturaRelatos relatos;
    basico::AlarmeFila alarme;
    ASSERT_EQ(alarme.Prepara(c.ajustes), QX_OK);
    for (const char e : c.eventos) alarme.Registra(e == 'L' ? c.ajustes.max_espera : 0);
    const std::string normal = "Tempo de espera em fila normalizado.";
    int mostrados = 0, normalizados = 0;
    for (const std::string& s : relatos.Textos('S')) (s == normal ? normalizados : mostrados)++;
    EXPECT_EQ(static_cast<int>(relatos.Textos('A', QX_AUDIT_ERRO).size()), c.atrasos_auditados)
        << c.eventos;
    EXPECT_EQ(mostrados, c.atrasos_mostrados) << c.eventos;
    EXPECT_EQ(normalizados, c.normalizados) << c.eventos;
    EXPECT_EQ(static_cast<int>(relatos.Textos('A', QX_AUDIT_AVISO).size()), c.normalizados);
  }
}

TEST(PdvAlarm, TheWaitComesFromTheFirstTimeStampField) {
  const std::int64_t agora = 1700000100;
  const std::pair<std::vector<std::string>, std::int64_t> cases[] = {
      {{"VALOR:1"}, 0},
      {{"TimeStamp:1700000000"}, 100},
      {{"VALOR:1", "timestamp:1700000090", "TimeStamp:1"}, 10},  // the first, any case
      {{"TimeStamp:1700000200"}, -100},                          // from the future: on time
      {{"TimeStamp:"}, 0},
      {{"TimeStamp:12ab"}, 0},
      {{"TimeStamp:-5"}, 0},
      {{"XTimeStamp:1"}, 0},
  };
  for (const auto& [campos, espera] : cases) {
    EXPECT_EQ(basico::EsperaEmFila(Mensagem("095", campos), agora), espera) << campos.back();
  }
  // A body length that ends before the field hides it; a message cut inside its header has none.
  Bytes m = Mensagem("095", {"VALOR:1", "TimeStamp:1700000000"});
  m[28] = 8;
  EXPECT_EQ(basico::EsperaEmFila(m, agora), 0);
  EXPECT_EQ(basico::EsperaEmFila(std::span(m).first(20), agora), 0);
}

class PdvSettingsTest : public qxpr::testing::TempDirTest {};

TEST_F(PdvSettingsTest, SettingsHaveDefaultsAndAtLeastOne) {
  struct Case {
    const char* ini;
    int max_espera, alerta, normal;
  };
  const Case cases[] = {
      {nullptr, 10, 10, 10},
      {"[geral]\nrxmaxespera=5\nrxtrnalerta=3\nrxtrnnormal=2\n", 5, 3, 2},
      {"[geral]\nrxmaxespera=0\nrxtrnalerta=-4\nrxtrnnormal=x\n", 1, 1, 10},
      {"[outra]\nrxmaxespera=5\n", 10, 10, 10},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = At("kovracfg" + std::to_string(n++) + ".ini");
    if (c.ini != nullptr) Put(path, c.ini);
    const basico::AjustesAlarme a = basico::LeAjustesAlarme(path.c_str());
    EXPECT_EQ(a.max_espera, c.max_espera) << path;
    EXPECT_EQ(a.alerta, c.alerta) << path;
    EXPECT_EQ(a.normal, c.normal) << path;
  }
}

// ---- Failures that end the process -----------------------------------------------------------

using PdvChannelDeathTest = PdvChannelTest;

TEST_F(PdvChannelDeathTest, AMetadataRecordOfAnotherSizeAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const QX_BASICO_META md = Meta();
  EXPECT_DEATH(IniciaComunicacaoPdv(&md, sizeof md - 1, Ganchos()),
               "TamMd == sizeof \\(QX_BASICO_META\\)");
}

TEST_F(PdvChannelDeathTest, ARequestsQueueThatCannotBeCreatedAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        relatos_.Eco();
        Par outro(dir_);
        if (outro.CriaLeitor(kPedidos) != QX_OK) return;  // another reader owns the name
        Inicia();
      },
      "IniciaComunicacaoPdv_Forbidden\\] Falha na inicializacao da comunicacao interna \\(98\\)"
      "(.|\n)*Assertion failed: Rc == QX_OK");
}

TEST_F(PdvChannelDeathTest, AnAllowedGroupThatDoesNotExistAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Put(At("config/kovracfg.ini"), "[Mirvak]\nGrupoPermitido=no-such-group-here\n");
  EXPECT_DEATH(
      {
        relatos_.Eco();
        Inicia();
      },
      "IniciaComunicacaoPdv_Forbidden\\] Erro - \\[Mirvak\\] GrupoPermitido nao existe"
      "(.|\n)*Falha na inicializacao da comunicacao interna \\(2\\)"
      "(.|\n)*Assertion failed: Rc == QX_OK");
}

TEST_F(PdvChannelDeathTest, AFailingHubLockEndsTheProcessWithStatus1) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        relatos_.Eco();
        QX_MUTEX destruido{};
        QX_MutexCreate(&destruido, QX_MUTEX_ERRORCHECK);
        QX_MutexDestroy(&destruido);
        Par par(dir_);
        par.CriaLeitor(kRespostas);
        const QX_BASICO_META md = Meta();
        IniciaComunicacaoPdv(&md, sizeof md, Ganchos(&destruido));
        QX_ThreadInit(&receptor_, RecebeMsgPdv, nullptr, 0, nullptr);
        par.AbreEscritor(kPedidos);
        par.Envia(Mensagem("095", {"VALOR:1"}));
        for (;;) ::pause();
      },
      ::testing::ExitedWithCode(1), "RecebeMsgPdv: Erro 'QX_EINVAL' no lock do Gsemaforo");
}

}  // namespace
