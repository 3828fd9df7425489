/*
 * Tests QX_FileTemp in a fresh folder per test. It covers the shape of drawn names for both kinds
 * of `where`, redrawing while a name exists and giving up when all exist, and refusal of bad
 * arguments before anything is created. It also checks the alphabet RandomChars draws from.
 */
#include "qxpr/temp_dir_fixture.h"
#include "qxpr/temp_file.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "qxpr/random_chars.h"

namespace {

class TempFileTest : public qxpr::testing::TempDirTest {
 protected:
  // Counts the entries of the test folder, to show whether a call created a file.
  std::size_t Entries() const {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir_),
                                                  std::filesystem::directory_iterator()));
  }
};

TEST_F(TempFileTest, NamesArePrefixRandomCharactersAndSuffix) {
  struct Case {
    std::string where;
    std::uint32_t how;
    int count;
    std::size_t drawn;
  };
  // Each case, with or without a trailing separator and with '/' or '\\' before the neighbour's
  // name, must yield exactly the test folder, '/', then the leaf.
  const Case cases[] = {
      {dir_, QX_TEMP_IN_DIRECTORY, 0, 5},
      {dir_ + "/", QX_TEMP_IN_DIRECTORY, 8, 8},
      {dir_ + "/conf.ini", QX_TEMP_NEIGHBOUR, 0, 5},
      {dir_ + "\\conf.ini", QX_TEMP_NEIGHBOUR, 1, 1},
  };
  for (const Case& c : cases) {
    qxpr::File f;
    std::array<char, 512> name{};
    ASSERT_EQ(QX_FileTemp(f.get(), c.where.c_str(), c.how, "ini", c.count, ".tmp", nullptr,
                          name.data(), name.size()),
              QX_OK)
        << c.where;
    const std::regex pattern(dir_ + "/ini[_0-9A-Za-z]{" + std::to_string(c.drawn) + "}\\.tmp");
    EXPECT_TRUE(std::regex_match(name.data(), pattern)) << name.data();
    // The returned handle must be readable and writable, and the file named in `name` must be the
    // one it wrote to.
    ASSERT_EQ(QX_FileWrite(f.get(), "abc", 3, nullptr), QX_OK);
    std::array<char, 4> back{};
    std::int64_t got = 0;
    ASSERT_EQ(QX_FileReadAt(f.get(), 0, back.data(), 3, &got), QX_OK);
    EXPECT_EQ(got, 3);
    EXPECT_EQ(std::filesystem::file_size(name.data()), 3u);
  }
}

TEST_F(TempFileTest, DrawsAgainWhileTheNameExists) {
  // With one random character, 62 of the 63 possible names are taken.
  for (char c : qxpr::kRandomNameChars.substr(1)) {
    // Every character but the first of kRandomNameChars is taken; the expected result below
    // requires that first one to be '_'.
    std::ofstream(dir_ + "/t" + c + ".x") << "taken";
  }
  qxpr::File f;
  std::array<char, 512> name{};
  ASSERT_EQ(QX_FileTemp(f.get(), dir_.c_str(), QX_TEMP_IN_DIRECTORY, "t", 1, ".x", nullptr,
                        name.data(), name.size()),
            QX_OK);
  EXPECT_EQ(std::string(name.data()), dir_ + "/t_.x");
  EXPECT_EQ(std::filesystem::file_size(name.data()), 0u);

  // Now every name is taken: the search gives up after its bounded number of draws.
  qxpr::File none;
  // With all names taken, each draw fails with QX_EEXIST, so the call runs the full bound of draws
  // and returns that error.
  EXPECT_EQ(QX_FileTemp(none.get(), dir_.c_str(), QX_TEMP_IN_DIRECTORY, "t", 1, ".x", nullptr,
                        name.data(), name.size()),
            QX_EEXIST);
  EXPECT_FALSE(none.is_open());
}

TEST_F(TempFileTest, RefusesBadArgumentsWithoutCreatingAnything) {
  qxpr::File f;
  std::array<char, 512> name{};
  const char* d = dir_.c_str();
  // A size of dir + 8 is two bytes short, so the call fails before any file is made.
  EXPECT_EQ(QX_FileTemp(f.get(), d, QX_TEMP_IN_DIRECTORY, "p", 0, ".s", nullptr, name.data(),
                        dir_.size() + 8),
            QX_ENAMETOOLONG);  // needs dir + "/p" + 5 + ".s" + NUL = dir + 10
  EXPECT_EQ(
      QX_FileTemp(f.get(), d, QX_TEMP_IN_DIRECTORY, "p", -1, "", nullptr, name.data(), name.size()),
      QX_EINVAL);
  EXPECT_EQ(QX_FileTemp(f.get(), d, 2, "p", 0, "", nullptr, name.data(), name.size()), QX_EINVAL);
  EXPECT_EQ(QX_FileTemp(nullptr, d, 0, "p", 0, "", nullptr, name.data(), name.size()), QX_EINVAL);
  EXPECT_EQ(QX_FileTemp(f.get(), nullptr, 0, "p", 0, "", nullptr, name.data(), name.size()),
            QX_EINVAL);
  EXPECT_EQ(QX_FileTemp(f.get(), d, 0, nullptr, 0, "", nullptr, name.data(), name.size()),
            QX_EINVAL);
  EXPECT_EQ(QX_FileTemp(f.get(), d, 0, "p", 0, nullptr, nullptr, name.data(), name.size()),
            QX_EINVAL);
  // A count of 1 << 20 cannot fit the leaf buffer, so the length check fails before joining.
  EXPECT_EQ(QX_FileTemp(f.get(), d, 0, "p", 1 << 20, "", nullptr, name.data(), name.size()),
            QX_ENAMETOOLONG);
  EXPECT_EQ(Entries(), 0u);
  EXPECT_FALSE(f.is_open());

  // A missing directory makes the open fail with QX_ENOENT, which ends the loop after one draw.
  EXPECT_EQ(QX_FileTemp(f.get(), (dir_ + "/missing").c_str(), 0, "p", 0, "", nullptr, name.data(),
                        name.size()),
            QX_ENOENT);
  // A null name with size 0 skips the copy of the path but still creates the file counted next.
  EXPECT_EQ(QX_FileTemp(f.get(), d, 0, "p", 0, "", nullptr, nullptr, 0), QX_OK);
  EXPECT_EQ(Entries(), 1u);
}

TEST(RandomCharsTest, DrawsEveryCharacterOfTheAlphabetAndNothingElse) {
  // 63 * 200 draws make it very likely that each of the 63 characters appears; the std::set orders
  // them by byte value for the comparison.
  std::string drawn(63 * 200, '\0');
  ASSERT_EQ(qxpr::RandomChars(drawn), QX_OK);
  const std::set<char> seen(drawn.begin(), drawn.end());
  EXPECT_EQ(std::string(seen.begin(), seen.end()),
            "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz");
  std::string other(drawn.size(), '\0');
  ASSERT_EQ(qxpr::RandomChars(other), QX_OK);
  EXPECT_NE(drawn, other);
  EXPECT_EQ(qxpr::RandomChars({}), QX_OK);
}

}  // namespace
