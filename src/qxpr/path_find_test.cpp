// The rule for names given in a fixed spelling: exact first, else the one match ignoring case,
// two matches without the exact one an error naming both, a missing name in the given spelling.
#include "qxpr/path_find.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qxpr/fault_sweep.h"
#include "qxpr/temp_dir_fixture.h"

namespace {

namespace fs = std::filesystem;

// Drives qxpr::FindPath and its C form QX_PathFind against real folders made under the fixture's
// temporary folder, where At() names a path there and Put() writes a file. The table of spellings
// runs first, each case in a folder of its own. Then come the trace for an ambiguous name, the
// caller's buffer and argument checks, and the company-code helpers. Results are compared as whole
// paths, the base plus '/' plus the spelling expected, so a wrong casing or separator in the
// result fails the test.
class PathFindTest : public qxpr::testing::TempDirTest {
 protected:
  // Makes the files (and their folders) named by `paths` under the test's folder.
  void Make(const std::vector<std::string>& paths) {
    for (const std::string& p : paths) {
      // Makes the folders on the way before Put writes the file; create_directories accepts
      // folders that already exist.
      fs::create_directories(fs::path(At(p)).parent_path());
      Put(At(p), "x");
    }
  }
};

TEST_F(PathFindTest, SpellingsOnDiskAgainstTheNameGiven) {
  struct Case {
    const char* what;
    std::vector<std::string> on_disk;
    const char* given;
    QX_RESULT rc;
    const char* found;  // relative to the test's folder; "" for none
  };
  // A missing name still yields a path: levels found take their spelling on disk and the rest keep
  // the given one, e.g. loja0003 from disk with Dorn.ini as given. The backslash case's literal
  // reads config, two backslashes, '.', '/', DORN.ini; separators and empty or '.' levels
  // collapse, leaving one case-insensitive match.
  const Case cases[] = {
      {"exact", {"config/empresas/LOJA0003/dorn.ini"}, "config/empresas/LOJA0003/dorn.ini", QX_OK,
       "config/empresas/LOJA0003/dorn.ini"},
      {"file in another case", {"config/empresas/LOJA0003/Dorn.ini"},
       "config/empresas/LOJA0003/dorn.ini", QX_OK, "config/empresas/LOJA0003/Dorn.ini"},
      {"folder in another case", {"config/empresas/loja0003/dorn.ini"},
       "config/empresas/LOJA0003/dorn.ini", QX_OK, "config/empresas/loja0003/dorn.ini"},
      {"every level in another case", {"Config/EMPRESAS/Loja0003/DORN.INI"},
       "config/empresas/LOJA0003/dorn.ini", QX_OK, "Config/EMPRESAS/Loja0003/DORN.INI"},
      {"two spellings, the exact one wins", {"c/Dorn.ini", "c/dorn.ini", "c/DORN.INI"}, "c/dorn.ini",
       QX_OK, "c/dorn.ini"},
      {"two spellings, none exact", {"c/Dorn.ini", "c/DORN.INI"}, "c/dorn.ini", QX_ENOTUNIQ, ""},
      {"two folders, none exact", {"c/Loja0003/a", "c/loja0003/a"}, "c/LOJA0003/a", QX_ENOTUNIQ,
       ""},
      {"missing file keeps the given spelling", {"config/empresas/loja0003/x"},
       "config/empresas/LOJA0003/Dorn.ini", QX_ENOENT, "config/empresas/loja0003/Dorn.ini"},
      {"missing folder keeps the given spelling", {"config/a"}, "config/empresas/LOJA0003/dorn.ini",
       QX_ENOENT, "config/empresas/LOJA0003/dorn.ini"},
      {"'\\' and empty components", {"config/dorn.ini"}, "config\\\\./DORN.ini", QX_OK,
       "config/dorn.ini"},
      {"a name never climbs", {"config/dorn.ini"}, "config/../config/dorn.ini", QX_EINVAL, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // case1, case2, ...: one case's files never add a second spelling to another's.
    const std::string folder = "case" + std::to_string(++n);
    const std::string base = At(folder);
    fs::create_directories(base);
    for (const std::string& p : c.on_disk) Make({folder + "/" + p});
    QX_RESULT rc = QX_OK;
    const std::string found = qxpr::FindPath(base, c.given, &rc);
    EXPECT_EQ(rc, c.rc);
    // An empty `found` means the call is expected to return an empty string.
    EXPECT_EQ(found, *c.found == '\0' ? "" : base + "/" + c.found);
  }
}

TEST_F(PathFindTest, TwoSpellingsAreNamedInTheTrace) {
  Make({"c/Dorn.ini", "c/DORN.INI"});
  qxpr::AnyTraceTexts traces;
  // The texts gathered so far are taken and discarded, so the later Take() sees only this lookup's
  // traces.
  qxpr::AnyTraceTexts::Take();
  char out[512];
  EXPECT_EQ(QX_PathFind(dir_.c_str(), "c/dorn.ini", out, sizeof out), QX_ENOTUNIQ);
  EXPECT_STREQ(out, "");
  const std::vector<std::string> texts = qxpr::AnyTraceTexts::Take();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("'Dorn.ini'"), std::string::npos) << texts[0];
  EXPECT_NE(texts[0].find("'DORN.INI'"), std::string::npos) << texts[0];
  EXPECT_NE(texts[0].find("'dorn.ini'"), std::string::npos) << texts[0];
}

TEST_F(PathFindTest, BufferAndArguments) {
  Make({"c/dorn.ini"});
  char small[8];
  // The full path needs more than 8 bytes, so the call fails and leaves an empty string instead of
  // a cut path.
  EXPECT_EQ(QX_PathFind(dir_.c_str(), "c/dorn.ini", small, sizeof small), QX_ENAMETOOLONG);
  EXPECT_STREQ(small, "");
  char out[512];
  EXPECT_EQ(QX_PathFind(nullptr, "x", out, sizeof out), QX_EINVAL);
  EXPECT_EQ(QX_PathFind(dir_.c_str(), nullptr, out, sizeof out), QX_EINVAL);
  EXPECT_EQ(QX_PathFind(dir_.c_str(), "x", nullptr, 0), QX_EINVAL);
  ASSERT_EQ(QX_PathFind(dir_.c_str(), "C/Dorn.INI", out, sizeof out), QX_OK);
  EXPECT_EQ(std::string(out), dir_ + "/c/dorn.ini");
  // No name at all: the base, found or missing.
  EXPECT_EQ(QX_PathFind(dir_.c_str(), "./", out, sizeof out), QX_OK);
  EXPECT_EQ(std::string(out), dir_);
  // At("nada") is never made, so the base comes back as given with QX_ENOENT.
  EXPECT_EQ(QX_PathFind(At("nada").c_str(), "", out, sizeof out), QX_ENOENT);
  EXPECT_EQ(std::string(out), At("nada"));
}

TEST(CompanyCode, CanonicalFormAndWhatMayBecomeAPath) {
  EXPECT_EQ(qxpr::CanonicalCompanyCode("loja0003"), "LOJA0003");
  EXPECT_EQ(qxpr::CanonicalCompanyCode("Ab1é"), "AB1é");
  for (const char* good : {"LOJA0003", "loja0003", "12345678"}) EXPECT_TRUE(qxpr::IsCompanyCode(good)) << good;
  // Each rejected code differs from a good one by its length or by holding '/', '.', a space, '\\'
  // or '-'.
  for (const char* bad : {"", "LOJA000", "LOJA00031", "LOJA/003", "LOJA.003", "..LOJA03", "LOJA 003",
                          "LOJA\\003", "LOJA-003"}) {
    EXPECT_FALSE(qxpr::IsCompanyCode(bad)) << bad;
  }
}

}  // namespace
