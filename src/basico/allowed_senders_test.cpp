#include "basico/allowed_senders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "basico/root_dir_fixture.h"

namespace {

TEST(AllowedSenders, NamesAndNumbers) {
  struct Caso {
    const char* texto;
    bool grupo;
    QX_RESULT rc;
    std::uint32_t id;
  };
  const Caso casos[] = {
      {"0", false, QX_OK, 0},
      {"4242", true, QX_OK, 4242},
      {"root", false, QX_OK, 0},
      {"root", true, QX_OK, 0},
      {"", true, QX_ENOENT, 7},
      {"no-such-group-here", true, QX_ENOENT, 7},
      {"4294967295", false, QX_ENOENT, 7},   // (uid_t)-1 names nobody
      {"99999999999", true, QX_ENOENT, 7},   // out of range
      {"12a", true, QX_ENOENT, 7},           // neither a number nor a name
  };
  for (const Caso& c : casos) {
    std::uint32_t id = 7;
    EXPECT_EQ(basico::IdDoNome(c.texto, c.grupo, &id), c.rc) << c.texto;
    EXPECT_EQ(id, c.id) << c.texto;
  }
}

class AllowedSendersRoot : public basico::testing::RootDirTest {
 protected:
  void SetUp() override {
    RootDirTest::SetUp();
    std::filesystem::create_directory(At("config"));
  }
};

// The hub's own user always; the root's owner and group unless the settings name others; a
// setting naming nobody is refused and named.
TEST_F(AllowedSendersRoot, DefaultsComeFromTheRootAndSettingsReplaceThem) {
  struct stat st{};
  ASSERT_EQ(::stat(".", &st), 0);
  struct Caso {
    const char* ini;
    QX_RESULT rc;
    std::uint32_t usuario;
    std::uint32_t grupo;
    const char* ajuste;
  };
  const Caso casos[] = {
      {"", QX_OK, st.st_uid, st.st_gid, ""},
      {"[Mirvak]\nGrupoPermitido=4242\nUsuarioPermitido=4343\n", QX_OK, 4343, 4242, ""},
      {"[Mirvak]\nGrupoPermitido=root\n", QX_OK, st.st_uid, 0, ""},
      {"[Mirvak]\nGrupoPermitido=no-such-group-here\n", QX_ENOENT, 0, 0, "GrupoPermitido"},
      {"[Mirvak]\nUsuarioPermitido=no-such-user-here\n", QX_ENOENT, 0, 0, "UsuarioPermitido"},
  };
  int n = 0;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.ini);
    Put(At("config/kovracfg.ini"), c.ini);
    // Each case its own file contents: the settings cache goes by name and time.
    std::filesystem::last_write_time(At("config/kovracfg.ini"),
                                     std::filesystem::file_time_type::clock::now() +
                                         std::chrono::seconds(++n));
    QX_MSGQUEUE_SENDERS s{};
    const char* ajuste = "";
    ASSERT_EQ(basico::RemetentesPermitidos(".", &s, &ajuste), c.rc);
    EXPECT_STREQ(ajuste, c.ajuste);
    if (c.rc != QX_OK) continue;
    ASSERT_EQ(s.uid_count, 2u);
    EXPECT_EQ(s.uids[0], ::geteuid());
    EXPECT_EQ(s.uids[1], c.usuario);
    ASSERT_EQ(s.gid_count, 1u);
    EXPECT_EQ(s.gids[0], c.grupo);
  }
}

}  // namespace
