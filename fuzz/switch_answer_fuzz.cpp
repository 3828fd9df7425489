// Arbitrary switch answers to the hub's switch handler, on a wallet transaction kept in flight.
//
// Initialisation prepares an installation root as the dispatcher target does and puts one
// type-2 wallet transaction in flight through the terminal dispatcher; its time-out record,
// its log records and the header of the hub's request to the switch are kept. Each input then
// re-arms that time-out from the kept record and rewrites the same log record, both shaped by
// the input's first bytes, so every input starts from the same transaction whatever the
// previous one did, and the log never grows (the record is rewritten, never inserted).
//
// Input: a 5-byte prefix and the body.
//   byte 0  bits 0-1 sub-state 1-4; bits 2-3 state (3: closed, else in flight);
//           bits 4-5 transaction type (2, 3, 4, 2); bit 6 the terminal asked to undo;
//           bit 7 the saved acquirer answer is this message itself (else a well-formed one)
//   byte 1  bits 0-1 expected network (271, 229, 329, 0); bit 2 the transaction's response
//           code is a refusal; bit 3 the acquirer's response code is a refusal; bit 4 the
//           message's sub-kind is not the wallet's
//   byte 2  the status byte
//   bytes 3-4 the body length (u16, little-endian; free to disagree with the bytes that follow)
//   rest    the body (services)
// The header's company, terminal and request number are the transaction's, so the answer
// always finds it. Nothing may crash or read past the message (the sanitizers watch); what is
// sent to the terminal or to the switch is discarded.
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hub_fuzz_root.h"
#include "mirvak/hub_records.h"
#include "mirvak/kov_answers.h"
#include "mirvak/pdv_requests.h"
#include "mirvak/saidas.h"
#include "mirvak/timeouts.h"
#include "mirvak/work_area.h"
#include "nbibllog/hub_definition.h"
#include "qxpr/byte_order.h"
#include "siteconf/company_file.h"
#include "siteconf/hub_tables.h"

namespace {

using mirvak::QX_REG_TIMEOUT;
namespace msg = mirvak::msg;
namespace reg = mirvak::reg;
namespace ext = mirvak::ext;

constexpr std::size_t kPrefixo = 5;
constexpr std::uint16_t kRedes[] = {ext::kRedeCardQX, 229, 329, 0};
constexpr std::uint8_t kTipos[] = {2, 3, 4, 2};

// What the initialisation keeps of the transaction in flight.
struct Transacao {
  QX_REG_TIMEOUT to{};
  mirvak::RegistroPrincipal reg{};
  mirvak::RegistroExtensao ext{};
  std::array<std::uint8_t, msg::kCabecalho> cabecalho{};
  std::string empresa, terminal, nsu, data;
};

Transacao* g_trn = nullptr;                 // made once, never freed (the process keeps it)
QX_REG_TIMEOUT* g_armado = nullptr;         // the per-input copy handed to insere_timeout
std::vector<std::uint8_t>* g_msg = nullptr;  // the per-input switch message
bool g_captura = false;

void Discard(void* m, std::size_t n) { std::memset(m, 0, n); }
// During initialisation only: keeps the header of the hub's request to the switch.
void CapturaKov(void* m, std::size_t n) {
  if (g_captura && n >= msg::kCabecalho) {
    std::memcpy(g_trn->cabecalho.data(), m, msg::kCabecalho);
    g_captura = false;
  }
  std::memset(m, 0, n);
}

// One service: its length byte and its content (short form only).
void Servico(std::vector<std::uint8_t>& out, const std::string& conteudo) {
  out.push_back(static_cast<std::uint8_t>(conteudo.size()));
  out.insert(out.end(), conteudo.begin(), conteudo.end());
}

// A well-formed approved acquirer answer on the transaction's header, as the hub saves it.
void RespostaAdquirenteValida(Transacao& t) {
  std::vector<std::uint8_t> corpo;
  const std::string h = "00" "1212" "101010" "000000123" + std::string(15, '0') + "000456" +
                        std::string(35, '0') + "000789" + "DL";
  Servico(corpo, "DTRANSACAO APROVADA");
  Servico(corpo, "H" + h);
  Servico(corpo, "Z1212000002DL");
  Servico(corpo, "Q130AC000002");
  std::vector<std::uint8_t> m(t.cabecalho.begin(), t.cabecalho.end());
  m.push_back(static_cast<std::uint8_t>(corpo.size() & 0xFF));
  m.push_back(static_cast<std::uint8_t>(corpo.size() >> 8));
  m.insert(m.end(), corpo.begin(), corpo.end());
  t.to.GuardaResposta(m);
}

// A type-2 wallet request from terminal "TERM0001", request number 9, of company EMPRESA1.
std::vector<std::uint8_t> PedidoCarteira() {
  std::string corpo;
  for (const char* s : {"1", "ADM:op1;op2;op3;op4;op5;op6;op7", "2", "x", "60140046", "42",
                        "10.00", "x"}) {
    corpo += s;
    corpo += '\0';
  }
  std::string m = "\x01\x02\x01\xDC" "TERM0001" "007" "\x09";
  m += std::string(4, '\0');
  m += "EMPRESA1";
  m += static_cast<char>(corpo.size() & 0xFF);
  m += static_cast<char>(corpo.size() >> 8);
  m += corpo;
  return {m.begin(), m.end()};
}

// Puts the wallet transaction in flight and keeps its time-out record and log records.
void IniciaTransacao() {
  Transacao& t = *g_trn;
  mirvak::DefineSaidasPdv({Discard, CapturaKov, nullptr});
  g_captura = true;
  const std::vector<std::uint8_t> pedido = PedidoCarteira();
  mirvak::AreaTrabalho& a = mirvak::Area();
  std::memcpy(a.pdv_entrada.data(), pedido.data(), pedido.size());
  a.tam_pdv_entrada = pedido.size();
  trata_msg_pdv();
  mirvak::ReiniciaAreaTrabalho();
  if (g_captura) std::abort();  // the request never reached the switch
  mirvak::DefineSaidasPdv({Discard, Discard, nullptr});

  // Taken out whole (the scheduler holds only the record's bytes in use); each input arms it
  // again.
  if (mirvak::remove_timeout(&t.to, "EMPRESA1", "TERM0001", 9) != 0) std::abort();
  t.empresa = std::string(mirvak::CampoTexto(t.to.empresa));
  t.terminal = std::string(mirvak::CampoTexto(t.to.terminal));
  t.nsu = std::string(mirvak::CampoTexto(t.to.nsu));
  t.data = std::string(mirvak::CampoTexto(t.to.data));
  if (QX_LogLeCache(mirvak::LogSaidas(), t.empresa.c_str(), t.terminal.c_str(), t.reg.data(),
                    t.ext.data(), t.nsu.c_str(), t.data.c_str()) != QX_OK) {
    std::abort();
  }
  RespostaAdquirenteValida(t);
}

// The switch message of the input: the transaction's header with the chosen status and
// sub-kind, the input's body length and its body, in *g_msg.
void MontaMensagem(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t>& m = *g_msg;
  m.assign(g_trn->cabecalho.begin(), g_trn->cabecalho.end());
  m[msg::kTipo] = data[2];
  m[msg::kSubtipo] = (data[1] & 0x10) != 0 ? msg::kSubAbre : msg::kSubCarteiraDigital;
  m.push_back(data[3]);
  m.push_back(data[4]);
  m.insert(m.end(), data + kPrefixo, data + size);
}

// Re-arms the transaction's time-out and rewrites its log record, both shaped by the prefix.
void ArmaTransacao(const std::uint8_t* data) {
  Transacao& t = *g_trn;
  QX_REG_TIMEOUT& to = *g_armado;
  to = t.to;
  if ((data[0] & 0x80) != 0) {
    // The saved answer is the message itself, as the hub keeps it: its body length brought
    // down to the bytes that arrived.
    std::vector<std::uint8_t> m = *g_msg;
    const std::size_t corpo =
        std::min<std::size_t>(qxpr::LoadLE16(m, msg::kTamCorpo), m.size() - msg::kCorpo);
    qxpr::StoreLE16(m, msg::kTamCorpo, static_cast<std::uint16_t>(corpo));
    m.resize(msg::kCorpo + corpo);
    to.GuardaResposta(m);
  }
  if (mirvak::insere_timeout(&to) != 1) std::abort();
  if ((data[0] & 0x40) != 0) {
    mirvak::TimeoutAchado achado(t.empresa, t.terminal, t.to.numero);
    if (!achado) std::abort();
    achado.get()->desfazer = 1;
  }

  mirvak::AreaTrabalho& a = mirvak::Area();
  a.reg = t.reg;
  a.ext = t.ext;
  a.reg[reg::kSubEstado] = static_cast<std::uint8_t>(1 + (data[0] & 3));
  a.reg[reg::kEstado] = ((data[0] >> 2) & 3) == 3 ? reg::kEstadoEncerrada : reg::kEstadoEmVoo;
  a.reg[reg::kTipoTrn] = kTipos[(data[0] >> 4) & 3];
  std::memcpy(a.reg.data() + reg::kCodResposta, (data[1] & 4) != 0 ? "05" : "00", 2);
  std::memcpy(a.ext.data() + ext::kCodRespAdq, (data[1] & 8) != 0 ? "05" : "00", 3);
  qxpr::StoreLE16(a.ext, ext::kRedeEsperada, kRedes[data[1] & 3]);
  if (QX_LogGravaCache(mirvak::LogSaidas(), t.empresa.c_str(), t.terminal.c_str(), a.reg.data(),
                       a.ext.data(), t.nsu.c_str(), t.data.c_str(), 0) != QX_OK) {
    std::abort();
  }
  mirvak::ReiniciaAreaTrabalho();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kovra_fuzz::PreparaHub("kovra-fuzz-kov-");
  // Leaked on purpose: they live as long as the process, like the scheduler's entries.
  g_trn = std::make_unique<Transacao>().release();
  g_armado = std::make_unique<QX_REG_TIMEOUT>().release();
  g_msg = std::make_unique<std::vector<std::uint8_t>>().release();
  IniciaTransacao();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kPrefixo || size - kPrefixo > mirvak::area::kKovEntrada - msg::kCorpo) return -1;
  MontaMensagem(data, size);
  ArmaTransacao(data);
  int indice = -1;
  TrataMsgKov(*g_msg, &indice, nullptr);
  mirvak::ReiniciaAreaTrabalho();
  return 0;
}
