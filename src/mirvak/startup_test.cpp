#include "mirvak/startup.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qxpr/temp_dir_fixture.h"

namespace mirvak {
namespace {

TEST(HoraTransicao, KeepsValidTimesAndReplacesTheRest) {
  struct Caso {
    const char* entrada;
    const char* esperado;
  };
  const std::vector<Caso> casos = {
      {"235959", "235959"}, {"000000", "000000"}, {"060000", "060000"},
      {"240000", "060000"},  // hour out of range
      {"126000", "060000"},  // minutes
      {"120060", "060000"},  // seconds
      {"12345", "060000"},   // five digits
      {"1234567", "060000"}, {"12a456", "060000"}, {" 12345", "060000"},
      {"", "060000"},
  };
  for (const Caso& c : casos) {
    EXPECT_STREQ(ValidaHoraTransicao(c.entrada).data(), c.esperado) << "'" << c.entrada << "'";
  }
}

class LeituraHoraTransicao : public qxpr::testing::TempDirTest {};

// The value is judged whole: one longer than six characters is not cut into a valid time.
TEST_F(LeituraHoraTransicao, TakesTheWholeValueOfKovracfg) {
  struct Caso {
    const char* ini;  // null: no file
    const char* esperado;
  };
  const Caso casos[] = {
      {nullptr, "060000"},
      {"[Mirvak]\nContadores=1\n", "060000"},
      {"[HoraTransicao]\nMirvak=053000\n", "053000"},
      {"[HoraTransicao]\nMirvak=0700009\n", "060000"},
      {"[HoraTransicao]\nMirvak=070000 horas\n", "060000"},
      {"[HoraTransicao]\nMirvak=25\n", "060000"},
  };
  int n = 0;
  for (const Caso& c : casos) {
    const std::string arquivo = At("kovracfg" + std::to_string(n++) + ".ini");
    if (c.ini != nullptr) Put(arquivo, c.ini);
    EXPECT_STREQ(LeHoraTransicao(arquivo.c_str()).data(), c.esperado)
        << (c.ini ? c.ini : "(no file)");
  }
}

QX_TIME Hora(int h, int m, int s) {
  QX_TIME t{};
  t.year = 2026;
  t.month = 3;
  t.day = 10;
  t.hour = static_cast<std::uint8_t>(h);
  t.minute = static_cast<std::uint8_t>(m);
  t.second = static_cast<std::uint8_t>(s);
  return t;
}

// Each step: the clock, whether the day message is written, the state after, the counter after.
struct Passo {
  QX_TIME agora;
  bool mensagem;
  int estado;
  int dias;
};

void Percorre(TransicaoDia& t, const std::vector<Passo>& passos) {
  for (std::size_t i = 0; i < passos.size(); ++i) {
    const Passo& p = passos[i];
    EXPECT_EQ(t.Verifica(p.agora), p.mensagem) << "step " << i;
    EXPECT_EQ(t.Estado(), p.estado) << "step " << i;
    EXPECT_EQ(t.DiasAtivo(), p.dias) << "step " << i;
  }
}

TEST(TransicaoDia, StartedAfterTheTimeWaitsForTheNextDay) {
  TransicaoDia t("060000");
  Percorre(t, {
                  {Hora(10, 0, 0), false, 2, 1},   // started after T: nothing today
                  {Hora(23, 59, 59), false, 2, 1},
                  {Hora(0, 0, 1), false, 1, 1},    // past midnight
                  {Hora(6, 0, 0), false, 1, 1},    // equal is not past
                  {Hora(6, 0, 1), true, 2, 2},     // first day message, counter 1
                  {Hora(12, 0, 0), false, 2, 2},   // once a day
                  {Hora(5, 59, 59), false, 1, 2},
                  {Hora(6, 30, 0), true, 2, 3},    // second day message, counter 2
              });
}

TEST(TransicaoDia, StartedBeforeTheTimeTurnsTheSameDay) {
  TransicaoDia t("060000");
  Percorre(t, {
                  {Hora(5, 0, 0), false, 1, 1},
                  {Hora(6, 0, 0), false, 1, 1},
                  {Hora(7, 0, 0), true, 2, 2},
              });
}

TEST(TransicaoDia, MalformedTimeFallsBackToSixOClock) {
  TransicaoDia t("2400");
  EXPECT_STREQ(t.Hora(), "060000");
}

TEST(TransicaoDia, DayMessageTextHasItsPlural) {
  EXPECT_STREQ(TextoDiasAtivo(1).data(), "Versao 8.0.0.1 ativo por 1 dia");
  EXPECT_STREQ(TextoDiasAtivo(2).data(), "Versao 8.0.0.1 ativo por 2 dias");
}

}  // namespace
}  // namespace mirvak
