// Card data in the hub's audit, end to end: CardQX's answers carry a card number and security
// code (Q129) of their own per transaction; the hub forwards some of them to the terminal
// unchanged and composes the acquirer's request from others. None of the numbers may be in
// the audit in clear, while the dumps of those messages are there, masked.
#include <algorithm>
#include <string>

#include "e2e/hub_e2e.h"

namespace e2e {
namespace {

// The Q129 data kovsim answers with: card number (1), expiry (2), security code (3), wallet
// identity (6) and the two flags (8, 9).
std::string Q129(const std::string& cartao, const std::string& codigo) {
  return "0116" + cartao + "02042812" + "0304" + codigo + "061100000000001" + "080110901" "1";
}

struct Caso {
  const char* nome;
  int tipo;
  const char* valor;
  const char* cartao;
  const char* codigo;
  int status;        // of the terminal's answer
  bool encaminhada;  // the terminal gets CardQX's message, card included
};

// Refused at CardQX's start and type 4: CardQX's message goes to the terminal as it came.
// Approved: the card goes on in the request the hub composes for the acquirer.
const Caso kCasos[] = {
    {"start refused by CardQX", 2, "3.00", "4532015112830366", "7391", 131, true},
    {"type 4", 4, "", "5425233430109903", "6284", 0, true},
    {"approved", 2, "1.00", "3714496353984310", "5173", 0, false},
};

std::string Cenario() {
  return std::string("[valor 3.00 271 inicio]\nacao = nega\nservico.Q129 = ") +
         Q129(kCasos[0].cartao, kCasos[0].codigo) + "\n[271 inicio]\nservico.Q129 = " +
         Q129(kCasos[1].cartao, kCasos[1].codigo) +
         "\n[valor 1.00 271 inicio]\nservico.Q129 = " + Q129(kCasos[2].cartao, kCasos[2].codigo) +
         "\n";
}

bool Contem(const pdv::Bytes& bytes, const std::string& texto) {
  return std::search(bytes.begin(), bytes.end(), texto.begin(), texto.end()) != bytes.end();
}

class AuditCartao : public HubE2E {
 protected:
  pdv::Bytes Trn(std::uint8_t numero, const Caso& c) const {
    return TransacaoCarteira(Terminal(), numero, c.valor, c.tipo);
  }
};

TEST_F(AuditCartao, CardNumbersSentThroughTheHubAreNeverInTheAuditInClear) {
  IniciaKovsim(Cenario());
  IniciaHub();
  AbreTerminais();
  std::uint8_t numero = 1;
  for (const Caso& c : kCasos) {
    SCOPED_TRACE(c.nome);
    const pdv::Recebida r = Pergunta(Trn(numero++, c));
    EXPECT_EQ(r.resposta.status, c.status);
    EXPECT_EQ(Contem(r.mensagem, c.cartao), c.encaminhada);
  }
  for (const Caso& c : kCasos) {
    SCOPED_TRACE(c.nome);
    const std::string cartao = c.cartao;
    const std::string mascarado = cartao.substr(0, 6) + "********" + cartao.substr(14);
    EXPECT_TRUE(AguardaAudit(mascarado));
    const std::string audit = Audit();
    EXPECT_EQ(audit.find(cartao), std::string::npos);
    EXPECT_EQ(audit.find(cartao.substr(6, 8)), std::string::npos);
    EXPECT_EQ(audit.find("0304" + std::string(c.codigo)), std::string::npos);
    EXPECT_EQ(audit.find("CSEG:" + std::string(c.codigo)), std::string::npos);
  }
}

}  // namespace
}  // namespace e2e
