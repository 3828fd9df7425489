#include "protection/os_key_store.h"

#include <gtest/gtest.h>
#include <mbedtls/ecp.h>
#include <mbedtls/pk.h>
#include <mbedtls/rsa.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qxpr/environment.h"
#include "qxpr/random.h"
#include "qxpr/temp_dir_fixture.h"

namespace {

namespace fs = std::filesystem;
using Block = std::array<std::uint8_t, QX_KEYSTORE_BLOCK_SIZE>;

int Rng(void*, unsigned char* out, std::size_t length) {
  return QX_CryptoEntropy(nullptr, out, length);
}

// A private key of another kind than the store's, as PEM: RSA of 1024 bits, or an EC key.
std::string ForeignKeyPem(bool rsa) {
  mbedtls_pk_context pk;
  mbedtls_pk_init(&pk);
  const mbedtls_pk_type_t type = rsa ? MBEDTLS_PK_RSA : MBEDTLS_PK_ECKEY;
  int ret = mbedtls_pk_setup(&pk, mbedtls_pk_info_from_type(type));
  if (ret == 0 && rsa) ret = mbedtls_rsa_gen_key(mbedtls_pk_rsa(pk), Rng, nullptr, 1024, 65537);
  if (ret == 0 && !rsa) {
    ret = mbedtls_ecp_gen_key(MBEDTLS_ECP_DP_SECP256R1, mbedtls_pk_ec(pk), Rng, nullptr);
  }
  std::array<unsigned char, 4096> pem{};
  if (ret == 0) ret = mbedtls_pk_write_key_pem(&pk, pem.data(), pem.size());
  mbedtls_pk_free(&pk);
  return ret == 0 ? std::string(reinterpret_cast<const char*>(pem.data())) : std::string();
}

// Sets an environment variable for the life of a scope, then puts the old state back.
class EnvScope {
 public:
  EnvScope(const char* name, const char* value) : name_(name) {
    std::array<char, 4096> old{};
    if (QX_EnvGet(name, old.data(), old.size()) == QX_OK) old_ = old.data();
    QX_EnvSet(name, value);
  }
  ~EnvScope() { QX_EnvSet(name_, old_ ? old_->c_str() : nullptr); }
  EnvScope(const EnvScope&) = delete;
  EnvScope& operator=(const EnvScope&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class OsKeyStoreTest : public qxpr::testing::TempDirTest {
 protected:
  // The store "ks" of the test's folder, with its key made once per test.
  std::string MakeStore() {
    const std::string dir = At("ks");
    EXPECT_EQ(QX_KeyStoreCreate(dir.c_str(), QX_KEYSTORE_DATA_KEY), QX_OK);
    return dir;
  }
  static std::string KeyFile(const std::string& dir) { return dir + "/Kovra.Dados.pem"; }
};

TEST_F(OsKeyStoreTest, CreateMakesAPrivateKeyOnceAndNeverReplacesIt) {
  const std::string dir = At("a/b/ks");
  ASSERT_EQ(QX_KeyStoreCreate(dir.c_str(), QX_KEYSTORE_DATA_KEY), QX_OK);
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(KeyFile(dir)).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"Kovra.Dados.pem"});  // no temporary file left

  const std::string key = Read(KeyFile(dir));
  EXPECT_EQ(QX_KeyStoreCreate(dir.c_str(), QX_KEYSTORE_DATA_KEY), QX_EEXIST);
  EXPECT_EQ(Read(KeyFile(dir)), key);

  protection::KeyStoreKey opened;
  ASSERT_EQ(opened.Open(dir.c_str(), QX_KEYSTORE_DATA_KEY), QX_OK);
  QX_KEYSTORE_INFO info{};
  ASSERT_EQ(QX_KeyStoreInfo(opened.get(), &info), QX_OK);
  EXPECT_EQ(info.bits, QX_KEYSTORE_KEY_BITS);
  EXPECT_NE(info.fingerprint, decltype(info.fingerprint){});

  // An existing directory keeps the mode its owner gave it.
  const std::string shared = At("shared");
  fs::create_directories(shared);
  fs::permissions(shared, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  ASSERT_EQ(QX_KeyStoreCreate(shared.c_str(), QX_KEYSTORE_DATA_KEY), QX_OK);
  EXPECT_EQ(fs::status(shared).permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

TEST_F(OsKeyStoreTest, TheDirectoryInEffectFollowsTheEnvironment) {
  struct Case {
    const char* keystore_dir;  // null: unset
    const char* kovra_dir;
    const char* expected;
  };
  for (const Case& c : {Case{"/x/ks", "/r", "/x/ks"}, Case{"", "/r", "/r/keystore"},
                        Case{nullptr, "/r/", "/r/keystore"}, Case{nullptr, "", "/Kovra/keystore"},
                        Case{nullptr, nullptr, "/Kovra/keystore"}}) {
    EnvScope ks(QX_KEYSTORE_DIR_ENV, c.keystore_dir);
    EnvScope root("KOVRA_DIR", c.kovra_dir);
    std::array<char, 256> dir{};
    ASSERT_EQ(QX_KeyStoreDir(dir.data(), dir.size()), QX_OK);
    EXPECT_STREQ(dir.data(), c.expected);
  }
  std::array<char, 8> small{};
  EnvScope ks(QX_KEYSTORE_DIR_ENV, "/a/long/directory");
  EXPECT_EQ(QX_KeyStoreDir(small.data(), small.size()), QX_ENAMETOOLONG);
  EXPECT_EQ(QX_KeyStoreDir(nullptr, 10), QX_EINVAL);
}

TEST_F(OsKeyStoreTest, KeyNamesMapToOneFileInsideTheDirectory) {
  std::array<char, 256> path{};
  ASSERT_EQ(QX_KeyStoreKeyPath("/ks", "Kovra\\Dados", path.data(), path.size()), QX_OK);
  EXPECT_STREQ(path.data(), "/ks/Kovra.Dados.pem");
  ASSERT_EQ(QX_KeyStoreKeyPath("/ks", "a-b_9", path.data(), path.size()), QX_OK);
  EXPECT_STREQ(path.data(), "/ks/a-b_9.pem");
  for (const char* bad :
       {"", "\\Kovra", "Kovra\\", "Kovra\\\\Dados", "../Dados", "a/b", "a.b", "a b"}) {
    EXPECT_EQ(QX_KeyStoreKeyPath("/ks", bad, path.data(), path.size()), QX_EINVAL) << bad;
  }
  std::array<char, 10> small{};
  EXPECT_EQ(QX_KeyStoreKeyPath("/ks", "Kovra\\Dados", small.data(), small.size()), QX_ENAMETOOLONG);
}

TEST_F(OsKeyStoreTest, OpenTellsWhyAKeyIsNotUsable) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nullopt: no file
    QX_RESULT expected;
  };
  const std::vector<Case> cases = {
      {"missing", std::nullopt, QX_ENOENT},
      {"empty", std::string(), QX_EBADMSG},
      {"not a key", std::string("-----BEGIN RSA PRIVATE KEY-----\nAAAA\n"), QX_EBADMSG},
      {"too large", std::string(QX_KEYSTORE_MAX_KEY_FILE + 1, 'k'), QX_EFBIG},
      {"RSA of 1024 bits", ForeignKeyPem(true), QX_EOPNOTSUPP},
      {"EC key", ForeignKeyPem(false), QX_EOPNOTSUPP},
  };
  const std::string dir = At("ks");
  fs::create_directories(dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(KeyFile(dir));
    if (c.content) Put(KeyFile(dir), *c.content);
    QX_KEYSTORE_KEY key{};
    EXPECT_EQ(QX_KeyStoreOpen(&key, dir.c_str(), QX_KEYSTORE_DATA_KEY), c.expected);
    EXPECT_NE(key.marker, QX_KEYSTORE_MARKER);
  }
}

TEST_F(OsKeyStoreTest, OpenTakesTheKeyInDerToo) {
  const std::string dir = MakeStore();
  mbedtls_pk_context pk;
  mbedtls_pk_init(&pk);
  const std::string pem = Read(KeyFile(dir));
  ASSERT_EQ(mbedtls_pk_parse_key(&pk, reinterpret_cast<const unsigned char*>(pem.c_str()),
                                 pem.size() + 1, nullptr, 0),
            0);
  std::array<unsigned char, 4096> der{};
  const int length = mbedtls_pk_write_key_der(&pk, der.data(), der.size());
  mbedtls_pk_free(&pk);
  ASSERT_GT(length, 0);
  Put(KeyFile(dir), std::string(reinterpret_cast<const char*>(der.data() + der.size() - length),
                                static_cast<std::size_t>(length)));
  protection::KeyStoreKey key;
  EXPECT_EQ(key.Open(dir.c_str(), QX_KEYSTORE_DATA_KEY), QX_OK);
}

TEST_F(OsKeyStoreTest, WrapsAndUnwrapsWithOaep) {
  const std::string dir = MakeStore();
  protection::KeyStoreKey key;
  ASSERT_EQ(key.Open(dir.c_str(), QX_KEYSTORE_DATA_KEY), QX_OK);
  std::array<std::uint8_t, QX_KEYSTORE_MAX_PLAIN + 1> plain{};
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 7);

  for (const std::size_t length : {std::size_t{0}, std::size_t{48}, QX_KEYSTORE_MAX_PLAIN}) {
    SCOPED_TRACE(length);
    Block first{};
    Block second{};
    ASSERT_EQ(QX_KeyStoreEncrypt(key.get(), plain.data(), length, first.data(), first.size()),
              QX_OK);
    ASSERT_EQ(QX_KeyStoreEncrypt(key.get(), plain.data(), length, second.data(), second.size()),
              QX_OK);
    EXPECT_NE(first, second);  // OAEP draws a fresh seed every time
    std::array<std::uint8_t, QX_KEYSTORE_MAX_PLAIN> back{};
    std::size_t back_length = 999;
    ASSERT_EQ(QX_KeyStoreDecrypt(key.get(), first.data(), first.size(), back.data(), back.size(),
                                 &back_length),
              QX_OK);
    ASSERT_EQ(back_length, length);
    EXPECT_TRUE(std::equal(back.begin(), back.begin() + length, plain.begin()));
  }
}

TEST_F(OsKeyStoreTest, RefusesBadWrapAndUnwrapRequests) {
  const std::string dir = MakeStore();
  const std::string other = At("other");
  ASSERT_EQ(QX_KeyStoreCreate(other.c_str(), QX_KEYSTORE_DATA_KEY), QX_OK);
  protection::KeyStoreKey key;
  protection::KeyStoreKey foreign;
  ASSERT_EQ(key.Open(dir.c_str(), QX_KEYSTORE_DATA_KEY), QX_OK);
  ASSERT_EQ(foreign.Open(other.c_str(), QX_KEYSTORE_DATA_KEY), QX_OK);
  std::array<std::uint8_t, QX_KEYSTORE_MAX_PLAIN + 1> plain{};
  Block block{};
  std::array<std::uint8_t, 48> out{};
  std::size_t out_length = 0;

  EXPECT_EQ(QX_KeyStoreEncrypt(key.get(), plain.data(), plain.size(), block.data(), block.size()),
            QX_ERANGE);
  EXPECT_EQ(QX_KeyStoreEncrypt(key.get(), plain.data(), 48, block.data(), block.size() - 1),
            QX_ERANGE);
  ASSERT_EQ(QX_KeyStoreEncrypt(key.get(), plain.data(), 48, block.data(), block.size()), QX_OK);

  EXPECT_EQ(QX_KeyStoreDecrypt(foreign.get(), block.data(), block.size(), out.data(), out.size(),
                               &out_length),
            QX_EINTEGRITY);
  EXPECT_EQ(QX_KeyStoreDecrypt(key.get(), block.data(), block.size() - 1, out.data(), out.size(),
                               &out_length),
            QX_EMSGSIZE);
  EXPECT_EQ(QX_KeyStoreDecrypt(key.get(), block.data(), block.size(), out.data(), 47, &out_length),
            QX_ERANGE);
  Block damaged = block;
  damaged[200] ^= 0x01;
  EXPECT_EQ(QX_KeyStoreDecrypt(key.get(), damaged.data(), damaged.size(), out.data(), out.size(),
                               &out_length),
            QX_EINTEGRITY);
  EXPECT_EQ(QX_KeyStoreDecrypt(key.get(), block.data(), block.size(), out.data(), out.size(),
                               &out_length),
            QX_OK);

  QX_KEYSTORE_KEY closed{};
  EXPECT_EQ(QX_KeyStoreEncrypt(&closed, plain.data(), 1, block.data(), block.size()), QX_EINVAL);
  EXPECT_EQ(
      QX_KeyStoreDecrypt(&closed, block.data(), block.size(), out.data(), out.size(), &out_length),
      QX_EINVAL);
  EXPECT_EQ(QX_KeyStoreOpen(key.get(), dir.c_str(), QX_KEYSTORE_DATA_KEY), QX_EINVAL);  // open
}

TEST_F(OsKeyStoreTest, KeyFilesAreReadWholeAndReplacedWhole) {
  const std::string path = At("K.bin");
  std::array<std::uint8_t, 16> out{};
  EXPECT_EQ(protection::ReadKeyFile(path.c_str(), out), QX_ENOENT);

  const std::array<std::uint8_t, 16> bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  ASSERT_EQ(protection::WriteKeyFile(path.c_str(), bytes, false), QX_OK);
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_EQ(protection::ReadKeyFile(path.c_str(), out), QX_OK);
  EXPECT_EQ(out, bytes);

  EXPECT_EQ(protection::WriteKeyFile(path.c_str(), std::span(bytes).first(3), false), QX_EEXIST);
  ASSERT_EQ(protection::WriteKeyFile(path.c_str(), std::span(bytes).first(15), true), QX_OK);
  EXPECT_EQ(protection::ReadKeyFile(path.c_str(), out), QX_EMSGSIZE);
  EXPECT_EQ(out, decltype(out){});  // nothing of a partial read is left behind
  Put(path, std::string(17, 'x'));
  EXPECT_EQ(protection::ReadKeyFile(path.c_str(), out), QX_EMSGSIZE);

  // A write that cannot happen leaves nothing behind.
  const std::string blocked = At("file/K.bin");
  Put(At("file"), "");
  EXPECT_NE(protection::WriteKeyFile(blocked.c_str(), bytes, true), QX_OK);
}

TEST(SecretBytesTest, WipesItsBytesWhenItEnds) {
  alignas(protection::SecretBytes<32>) unsigned char storage[sizeof(protection::SecretBytes<32>)];
  auto* secret = std::construct_at(reinterpret_cast<protection::SecretBytes<32>*>(storage));
  for (std::size_t i = 0; i < secret->size(); ++i) secret->data()[i] = 0xA5;
  std::destroy_at(secret);
  EXPECT_EQ(std::count(std::begin(storage), std::end(storage), 0), sizeof storage);
}

}  // namespace
