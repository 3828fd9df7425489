/*
 * Checks the composers byte for byte against answers built by hand from the request, the table
 * texts and codes, and a company file. Output buffers are pre-filled with 0xEE so that any write
 * past the reported total shows up. Fixed dates from Dia keep the validity checks independent of
 * the clock. Table-driven cases cover the index fallback, the wait row's sub-kind, the extra text
 * and its 64-character cut, and day arithmetic across month, leap-year and year ends.
 */
#include "mirvak/compose_pdv.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mirvak/compose_test_support.h"
#include "qxpr/byte_order.h"

namespace {

using mirvak::teste::Bytes;
using mirvak::teste::Mensagem;
using mirvak::teste::Texto;

// Only the date fields are set; the rest of the QX_TIME stays zero, and the date code reads only
// year, month and day.
QX_TIME Dia(int ano, int mes, int dia) {
  QX_TIME t{};
  t.year = static_cast<std::uint16_t>(ano);
  t.month = static_cast<std::uint8_t>(mes);
  t.day = static_cast<std::uint8_t>(dia);
  return t;
}

// A transaction request of sub-kind 220 with a short body.
const std::string kPedido = Mensagem(1, 220, std::string("a\0b\0", 4));

TEST(MontaMsgPDV, AnswerLayoutByStatusIndexAndExtraText) {
  // With 50 extra characters, the "Transacao Negada" row's text, "@" and the extra exceed 64
  // characters, so the expected text is cut.
  const std::string longo(50, 'x');
  const struct {
    std::uint8_t status;
    int indice;
    const char* extra;
    char servico;
    std::string texto;
    std::string codigo;
    std::uint8_t subtipo;
  } casos[] = {
      {255, 90, nullptr, 'D', "Erro generico   ", "FF", 220},
      {0, 90, nullptr, 'D', "Transacao OK    ", "00", 220},
      {0, -1, nullptr, 'D', "Transacao OK    ", "00", 220},
      {131, 10, nullptr, 'D', "Servico indisp.", "S0", 220},
      {255, 44, "sem conf", 'M', "Nao existe conf.@sem conf", "S5", 220},
      {0, 83, nullptr, 'D', "Aguarde...      ", "F0", 15},
      {255, 83, "", 'M', "Aguarde...      @", "F0", 15},
      {0, 87, nullptr, 'D', "Mirvak", "", 220},
      // text, "@" and extra are cut together at 64 characters
      {255, 77, longo.c_str(), 'M', ("Transacao Negada. Ligue Emissor.@" + longo).substr(0, 64),
       "FF", 220},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.indice);
    // The 0xEE fill marks untouched bytes for the check past the total.
    std::vector<std::uint8_t> out(400, 0xEE);
    std::size_t total = 0;
    ASSERT_EQ(QX_MontaMsgPDV(c.status, out, Bytes(kPedido), c.indice, nullptr, c.extra, &total),
              QX_OK);
    const std::size_t n = c.texto.size();
    // 119 is 30 header bytes plus the 89 body bytes around the text.
    ASSERT_EQ(total, n + 119);
    const std::string msg = Texto(std::span(out).first(total));
    // Only 28 header bytes are compared; bytes 28-29 hold the body length, which is checked next.
    std::string cabecalho = kPedido.substr(0, 28);
    cabecalho[2] = static_cast<char>(c.status);
    cabecalho[3] = static_cast<char>(c.subtipo);
    EXPECT_EQ(msg.substr(0, 28), cabecalho);
    EXPECT_EQ(qxpr::LoadLE16(out, 28), n + 89);
    std::string corpo;
    corpo += static_cast<char>(n + 1);
    corpo += c.servico;
    corpo += c.texto;
    corpo += "\x56H";  // 86
    std::string h = c.codigo;
    // The H data is the code padded with zeros to 85 bytes, so row 87's empty code gives 85 zeros.
    h.resize(85, '\0');
    corpo += h;
    EXPECT_EQ(msg.substr(30), corpo);
    EXPECT_EQ(out[total], 0xEE) << "nothing is written past the answer";
  }
}

TEST(MontaMsgPDV, ShortRequestAndSmallBuffer) {
  // A request cut inside its header: its bytes are kept, the rest of the header is zero.
  const std::string curto = kPedido.substr(0, 10);
  // A buffer of exactly QX_MONTAMSG_TAM_MIN is accepted.
  std::vector<std::uint8_t> out(QX_MONTAMSG_TAM_MIN, 0xEE);
  std::size_t total = 0;
  ASSERT_EQ(QX_MontaMsgPDV(255, out, Bytes(curto), 3, nullptr, nullptr, &total), QX_OK);
  // The 10 request bytes, which keep the request's sub-kind, then 20 zeros; byte 2 takes the
  // status.
  std::string esperado = curto + std::string(20, '\0');
  esperado[2] = '\xFF';
  EXPECT_EQ(Texto(std::span(out).first(30)).substr(0, 28), esperado.substr(0, 28));

  // A buffer one byte short is refused before anything is written, so its first byte keeps the
  // fill.
  std::vector<std::uint8_t> pequeno(QX_MONTAMSG_TAM_MIN - 1, 0xEE);
  EXPECT_EQ(QX_MontaMsgPDV(0, pequeno, Bytes(kPedido), 0, nullptr, nullptr, &total), QX_ENOSPC);
  EXPECT_EQ(pequeno[0], 0xEE);
  EXPECT_EQ(QX_MontaMsgPDV(0, out, Bytes(kPedido), 0, nullptr, nullptr, nullptr), QX_EINVAL);
}

class MontaMsgPDVAudit : public mirvak::teste::AuditTeste {};

TEST_F(MontaMsgPDVAudit, AuditTextLevelFollowsTheStatus) {
  std::array<std::uint8_t, 256> out{};
  std::size_t total = 0;
  ASSERT_EQ(QX_MontaMsgPDV(255, out, Bytes(kPedido), 29, "valor recusado", nullptr, &total),
            QX_OK);
  ASSERT_EQ(QX_MontaMsgPDV(0, out, Bytes(kPedido), 5, "terminal fechado", nullptr, &total),
            QX_OK);
  // Without an audit text no record is written, so these three calls give two records.
  ASSERT_EQ(QX_MontaMsgPDV(255, out, Bytes(kPedido), 5, nullptr, nullptr, &total), QX_OK);
  const auto registros = Registros();
  ASSERT_EQ(registros.size(), 2u);
  EXPECT_EQ(registros[0].kind, QX_AUDIT_ERRO);
  EXPECT_TRUE(registros[0].data.starts_with("valor recusado")) << registros[0].data;
  // Status 0 gives the warning level even for a row other than the OK row.
  EXPECT_EQ(registros[1].kind, QX_AUDIT_AVISO);
  EXPECT_TRUE(registros[1].data.starts_with("terminal fechado")) << registros[1].data;
}

TEST(DataValidadeEmpresa, DaysAheadOrFixedDate) {
  // For example, 2027-12-25 plus 10 days reaches 2028-01-04, and its "0104" comes before today's
  // "1225", so the year is 2028. Also, 2100-02-28 plus one day gives "0229" because every 4th year
  // counts as leap.
  const struct {
    QX_TIME hoje;
    std::string campo;  // company-file bytes 88-91
    const char* mmdd;
    const char* completo;
  } casos[] = {
      {Dia(2027, 3, 10), std::string("010\0", 4), "0320", "20270320"},
      {Dia(2028, 2, 25), std::string("010\0", 4), "0306", "20280306"},  // February 29 counts
      {Dia(2027, 2, 25), std::string("010\0", 4), "0307", "20270307"},
      {Dia(2100, 2, 28), std::string("001\0", 4), "0229", "21000229"},  // every 4th year
      {Dia(2027, 1, 31), std::string("001\0", 4), "0201", "20270201"},
      {Dia(2027, 4, 30), std::string("001\0", 4), "0501", "20270501"},
      {Dia(2027, 12, 25), std::string("010\0", 4), "0104", "20280104"},  // into next year
      {Dia(2027, 3, 10), std::string("30\0\0", 4), "0409", "20270409"},  // a new file's "30"
      {Dia(2027, 3, 10), std::string("\0\0\0\0", 4), "0310", "20270310"},  // no days: today
      {Dia(2027, 3, 10), "1231", "1231", "20271231"},
      {Dia(2027, 3, 10), "0310", "0310", "20270310"},  // today is not earlier
      {Dia(2027, 3, 10), "0306", "0306", "20280306"},  // earlier: next year's
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.completo);
    // Only bytes 88-91 are set. A zero byte 91 selects the day count, while the four-digit cases
    // have a digit there and are taken as MMDD.
    std::vector<std::uint8_t> arquivo(689, 0);
    std::memcpy(arquivo.data() + 88, c.campo.data(), 4);
    std::array<char, 4> mmdd{};
    std::array<char, 8> completo{};
    ASSERT_EQ(DataValidadeEmpresa(arquivo, c.hoje, &mmdd, &completo), QX_OK);
    EXPECT_EQ(std::string(mmdd.data(), 4), c.mmdd);
    EXPECT_EQ(std::string(completo.data(), 8), c.completo);
  }
}

TEST(MontaMsgTerminalAberto, ConfigurationServiceFromTheCompanyFile) {
  std::vector<std::uint8_t> arquivo(689);
  // A position-dependent pattern, so a byte copied from a wrong offset usually differs from the
  // expected one. The "010" in bytes 88-91 asks for 10 days.
  for (std::size_t i = 0; i < arquivo.size(); ++i) arquivo[i] = static_cast<std::uint8_t>(i % 251);
  std::memcpy(arquivo.data() + 88, "010\0", 4);
  // Keeps the file as it was before the call, to check what the composer changes.
  const std::vector<std::uint8_t> original = arquivo;
  const std::string pedido = Mensagem(1, 1, "");

  std::array<std::uint8_t, 200> out{};
  out.fill(0xEE);
  std::size_t total = 0;
  ASSERT_EQ(MontaMsgTerminalAberto(out, Bytes(pedido), arquivo, Dia(2027, 3, 10), &total), QX_OK);
  ASSERT_EQ(total, 130u);
  // Byte 130 keeps its fill, so exactly 130 bytes are written.
  EXPECT_EQ(out[130], 0xEE);

  std::string cabecalho = pedido.substr(0, 28);
  cabecalho[2] = 0;
  cabecalho[16] = cabecalho[17] = 0;  // 18-19 stay
  EXPECT_EQ(Texto(std::span(out).first(28)), cabecalho);
  // 100 is 130 minus the 30-byte header.
  EXPECT_EQ(qxpr::LoadLE16(out, 28), 100);

  // The loaded copy gets the validity as "YYYYMMDD" (bytes 48-55) before the service is read
  // from it, so the service carries it too; nothing else of the copy changes.
  std::vector<std::uint8_t> esperado = original;
  std::memcpy(esperado.data() + 48, "20270320", 8);
  EXPECT_EQ(arquivo, esperado);

  // The C data starts with bytes 28-99 of the updated copy, so it includes the date written at
  // 48-55. Bytes 88-91 show the MMDD instead of the day count.
  std::string c(esperado.begin() + 28, esperado.begin() + 100);
  c.replace(88 - 28, 4, "0320");
  for (const std::size_t ofs : {16, 17, 512, 513, 514, 515, 516, 517, 518}) {
    c += static_cast<char>(original[ofs]);
  }
  ASSERT_EQ(c.size(), 81u);
  // The length bytes 0x10 and 0x52 are 16 and 82: each service's data length plus its kind letter.
  EXPECT_EQ(Texto(std::span(out).subspan(30, 100)), "\x10" "DTerminal Aberto" "\x52" "C" + c);
}

TEST(MontaMsgTerminalAberto, RefusesShortFileOrBuffer) {
  const std::string pedido = Mensagem(1, 1, "");
  // 518 bytes, one short of the file minimum, is refused even with a large enough buffer.
  std::vector<std::uint8_t> arquivo(518, 0);
  std::array<std::uint8_t, 130> out{};
  std::size_t total = 0;
  EXPECT_EQ(MontaMsgTerminalAberto(out, Bytes(pedido), arquivo, Dia(2027, 3, 10), &total),
            QX_EINVAL);
  arquivo.resize(519);
  // A 129-byte buffer is one byte short of the 130-byte answer.
  EXPECT_EQ(MontaMsgTerminalAberto(std::span(out).first(129), Bytes(pedido), arquivo,
                                   Dia(2027, 3, 10), &total),
            QX_ENOSPC);
  EXPECT_EQ(MontaMsgTerminalAberto(out, Bytes(pedido), arquivo, Dia(2027, 3, 10), &total), QX_OK);
}

}  // namespace
