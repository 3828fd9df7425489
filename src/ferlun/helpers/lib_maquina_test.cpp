/*
 * Table checks of IPvalido and MacDeTexto. The answers about the machine, the user, the address,
 * the hardware address and the groups are compared with what the test process reads from libc
 * itself. Checks whose result depends on the host are made conditional, so the test passes on
 * machines without a resolvable name, a network interface or a named group.
 */
#include "ferlun/helpers/lib_maquina.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>

#include <gtest/gtest.h>

namespace ferlun {
namespace {

// ASCII upper case, built the way the library builds its names, to form the expected values.
std::string Maiusculas(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(IPvalido, Cases) {
  struct Case {
    const char* texto;
    bool valido;
  } const cases[] = {
      {"10.0.0.1", true},     {"192.168.100.255", true}, {"1.2.3.4", true},
      {"010.0.0.1", false},   {"10.0.01.1", false},      {"256.1.1.1", false},
      {"0.1.1.1", false},     {"1.2.3", false},          {"1.2.3.4.5", false},
      {"1..3.4", false},      {"1.2.3.", false},         {"1.2.3.1000", false},
      {"1.2.3.4 ", false},    {"", false},               {"a.b.c.d", false},
      {"1.2.3.255", true},    {"1.2.3.256", false},
      // A zero may be written with more digits; any other number may not start with "0".
      {"10.00.0.1", true},    {"10.000.00.0", true},     {"10.001.0.1", false},
      {"00.1.1.1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IPvalido(c.texto), c.valido) << c.texto;
}

TEST(MacDeTexto, Cases) {
  // All-zero addresses, five or seven pairs, and '-' separators all give "".
  struct Case {
    const char* texto;
    const char* mac;
  } const cases[] = {
      {"02:42:ac:11:00:02", "02-42-AC-11-00-02"},
      {"00:00:00:00:00:00", ""},
      {"02:42:ac:11:00", ""},
      {"02:42:ac:11:00:02:03", ""},
      {"02-42-ac-11-00-02", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(MacDeTexto(c.texto), c.mac) << c.texto;
}

// The answers compared with what the test process itself sees.
TEST(Maquina, AnswersMatchTheProcesssOwnView) {
  char host[HOST_NAME_MAX + 1] = {};
  // Passing one byte less than the buffer keeps its last byte zero, so host is terminated even
  // when the name is cut short.
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(MinhaMaquina(), Maiusculas(host));

  const passwd* pw = getpwuid(getuid());
  // A user with no entry gives "", which matches RetornaUsuarioLogado and leads MeuUsuario to
  // "Usuário desconhecido".
  const std::string nome = pw != nullptr ? pw->pw_name : "";
  EXPECT_EQ(RetornaUsuarioLogado(), nome);
  EXPECT_EQ(MeuUsuario(), nome.empty() ? "Usuário desconhecido" : Maiusculas(nome));

  // The callback records the message number. When the host name does not resolve, the call must
  // report 32 and return "". Otherwise the returned text must pass IPvalido.
  std::optional<int> falha;
  const std::string ip = MeuIP([&](int msg, const std::string&) { falha = msg; });
  if (falha) {
    EXPECT_EQ(*falha, 32);
    EXPECT_EQ(ip, "");
  } else {
    EXPECT_TRUE(IPvalido(ip)) << ip;
  }

  // The result is "" when no non-loopback interface has an address or the two reads disagree.
  // Otherwise it must be six upper-case pairs joined by '-'.
  const std::string mac = MacAddress();
  EXPECT_TRUE(mac.empty() || std::regex_match(mac, std::regex("([0-9A-F]{2}-){5}[0-9A-F]{2}")))
      << mac;
  EXPECT_EQ(ObtemDriveLetras(), "");
}

TEST(Maquina, GroupsOfTheProcesssUser) {
  // Runs only when the primary group has a name. The upper-case spelling still matches in
  // VerificaGrupoTrabalho because both sides are compared in lower case.
  const group* gr = getgrgid(getgid());
  if (gr != nullptr) {
    const std::string grupo = gr->gr_name;
    EXPECT_TRUE(VerificaExistenciaGrupo(grupo));
    EXPECT_TRUE(VerificaGrupoTrabalho(grupo));
    EXPECT_TRUE(VerificaGrupoTrabalho(Maiusculas(grupo)));
  }
  EXPECT_FALSE(VerificaExistenciaGrupo("kovra_grupo_que_nao_ha"));
  EXPECT_FALSE(VerificaGrupoTrabalho("kovra_grupo_que_nao_ha"));
  EXPECT_FALSE(VerificaExistenciaGrupo(""));
}

TEST(Maquina, DomainAndFailureText) {
  const char* antigo = std::getenv("USERDOMAIN");
  // The old value is copied, because setenv may invalidate the pointer getenv returned. It is
  // restored at the end so other tests see the environment unchanged.
  const std::string guardado = antigo != nullptr ? antigo : "";
  setenv("USERDOMAIN", "DORN", 1);
  EXPECT_EQ(GetDominio(), "DORN");
  unsetenv("USERDOMAIN");
  EXPECT_EQ(GetDominio(), "");
  if (antigo != nullptr) setenv("USERDOMAIN", guardado.c_str(), 1);

  // Rendering each message as "<n>" shows the order: message, "\r", message 22, then the error
  // text.
  const auto texto = [](int n) { return "<" + std::to_string(n) + ">"; };
  EXPECT_EQ(TextoFalhaMaquina(texto, 31, "erro"), "<31>\r<22>erro");
}

}  // namespace
}  // namespace ferlun
