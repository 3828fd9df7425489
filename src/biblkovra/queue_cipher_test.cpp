/*
 * Checks the queue cipher from outside: fixed derivation and frame vectors under the key of bytes
 * 0 to 31, round trips over many lengths, how far one changed byte spreads, argument checks, and
 * the key-file path of BK_QueueCipherOpen under a temporary root. The Cipher wrapper owns a handle
 * from BK_QueueCipherFromKey and frees it when it leaves scope. The QueueKeyFile fixture makes
 * "config" before each test, and Probe turns a whole open into a 64-byte fingerprint so keys can
 * be compared across calls and forked processes.
 */
#include "biblkovra/queue_cipher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "qxpr/environment.h"
#include "qxpr/temp_dir_fixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads two hex digits per byte; a trailing odd digit is dropped because the loop needs i + 1 <
// size, so "abc" gives the single byte 0xab.
Bytes FromHex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// The key of the published vectors, with bytes 0, 1, ..., 31.
std::array<std::uint8_t, 32> CountingKey() {
  std::array<std::uint8_t, 32> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  return key;
}

class Cipher {
 public:
  explicit Cipher(const std::array<std::uint8_t, 32>& key) {
    EXPECT_EQ(BK_QueueCipherFromKey(&c_, key.data(), key.size()), QX_OK);
  }
  ~Cipher() { BK_QueueCipherFree(c_); }
  Cipher(const Cipher&) = delete;
  Cipher& operator=(const Cipher&) = delete;

  // The frame is taken by value and the changed copy returned, so the caller's original stays
  // available for comparison.
  Bytes Encipher(Bytes frame) const {
    EXPECT_EQ(BK_QueueCipherEncipher(c_, frame.data(), frame.size()), QX_OK);
    return frame;
  }
  Bytes Decipher(Bytes frame) const {
    EXPECT_EQ(BK_QueueCipherDecipher(c_, frame.data(), frame.size()), QX_OK);
    return frame;
  }
  const BK_QUEUECIPHER* get() const { return c_; }

 private:
  BK_QUEUECIPHER* c_ = nullptr;
};

// Byte i is i mod 256, so Pattern(3) is {0, 1, 2} and longer patterns wrap after 255.
Bytes Pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i);
  return b;
}

// The published vectors (docs/queues.md), computed by a separate implementation.
TEST(QueueCipher, PublishedVectors) {
  biblkovra::QueueRoundKeys keys{};
  const auto key = CountingKey();
  ASSERT_EQ(biblkovra::DeriveQueueRoundKeys(key, &keys), QX_OK);
  EXPECT_EQ(Bytes(keys.begin(), keys.end()),
            FromHex("401af269cfa1ef52dca703c24f73b40eb8e6d0329da5faa63ab7428741b63b59"
                    "254c3ffe669826ecce08e7e18f6bf5cebb1e4c2b2831f1d3221a14ab299752e8"
                    "652666bbe3fd3aafd0a19dc1ab944331d7ca5a3913c1c30da3b72bb988f22724"
                    "0030283b4269bb05d259a64f226fb86e0f5656d585da313ffe459d7001b870d9"));

  // Each pair is a plain frame and its expected enciphered hex. One byte gives a left part of 1 /
  // 2 = 0 bytes, so only the stream rounds touch it; 20 bytes split 10 and 10; 100 bytes cap the
  // left part at 32.
  const std::pair<Bytes, const char*> vectors[] = {
      // A route-number frame: route 95 (from header bytes 12-14 "095"), then the message.
      {FromHex("5f0000030101504456303030303130393507000000004c4f4a4130303031150054696d655374"
               "616d703a3137303030303030303000"),
       "e00b7d91599cec16adaf4ff974576da8bf7606c6a497377d350fd3c0e5ef46cf493552763158aa2b059927"
       "7da0616a30c039ef6fe7"},
      {Pattern(20), "6ad4800101923c8a2dc05a458d463644d9dc436b"},
      {Bytes{0x41}, "f9"},
      {Pattern(100),
       "121cca9e49d2e43d12220aa728d44b4729b0f8978556d211d7a42608b61b1d2576f67e968ad1d6e80ffd142fb0"
       "fe502ed023500b9526b2759a33c290c78c3324413051067fc02ecb46f992030f8dd741702910e2b8fa993704d7"
       "74f5407c619d7d39428a"},
  };
  const Cipher cipher(key);
  for (const auto& [plain, enciphered] : vectors) {
    // The streamed size names the failing vector.
    EXPECT_EQ(cipher.Encipher(plain), FromHex(enciphered)) << plain.size();
    EXPECT_EQ(cipher.Decipher(FromHex(enciphered)), plain);
  }
}

TEST(QueueCipher, EveryLengthRoundTrips) {
  const Cipher cipher(CountingKey());
  // Lengths 0 to 199 pass through every left-part size from 0 up to the cap of 32, reached at n =
  // 64.
  for (std::size_t n = 0; n < 200; ++n) {
    const Bytes plain = Pattern(n);
    const Bytes enciphered = cipher.Encipher(plain);
    ASSERT_EQ(enciphered.size(), n);
    // An empty frame stays empty, and a single byte has only 256 values, so neither is required to
    // differ.
    if (n >= 2) {
      EXPECT_NE(enciphered, plain) << n;
    }
    ASSERT_EQ(cipher.Decipher(enciphered), plain) << n;
  }
  // A 32768-byte right part runs ChaCha20 across many 64-byte blocks.
  const Bytes large = Pattern(32768);
  EXPECT_EQ(cipher.Decipher(cipher.Encipher(large)), large);
}

// A change of one byte anywhere, in either direction, changes the whole other side.
TEST(QueueCipher, OneByteChangesTheWholeFrame) {
  const Cipher cipher(CountingKey());
  const auto same_bytes = [](const Bytes& a, const Bytes& b) {
    std::size_t same = 0;
    for (std::size_t i = 0; i < a.size(); ++i) same += a[i] == b[i] ? 1 : 0;
    return same;
  };
  // Left parts are 15, 23 and 32 bytes; the change positions 0, n / 2 and n - 1 hit the left part
  // once and the right part twice.
  for (const std::size_t n : {30u, 47u, 1024u}) {
    const Bytes plain = Pattern(n);
    const Bytes enciphered = cipher.Encipher(plain);
    for (const std::size_t at : {std::size_t{0}, n / 2, n - 1}) {
      SCOPED_TRACE(testing::Message() << n << " at " << at);
      Bytes changed = plain;
      changed[at] ^= 0x01;
      // Chance alone matches about one byte in 256, so the limit n / 16 + 2 leaves room: for 1024
      // bytes about 4 matches are expected and 66 allowed.
      EXPECT_LE(same_bytes(cipher.Encipher(changed), enciphered), n / 16 + 2);
      Bytes forged = enciphered;
      forged[at] ^= 0x01;
      EXPECT_LE(same_bytes(cipher.Decipher(forged), plain), n / 16 + 2);
    }
  }
  auto other_key = CountingKey();
  other_key[31] ^= 1;
  const Cipher other(other_key);
  // A key that differs in its last bit must give unrelated output, again allowing for chance
  // matches.
  EXPECT_LE(same_bytes(other.Encipher(Pattern(1024)), cipher.Encipher(Pattern(1024))), 64u);
}

TEST(QueueCipher, Arguments) {
  const auto key = CountingKey();
  BK_QUEUECIPHER* c = nullptr;
  EXPECT_EQ(BK_QueueCipherFromKey(&c, key.data(), 31), QX_EINVAL);
  EXPECT_EQ(BK_QueueCipherFromKey(&c, nullptr, 32), QX_EINVAL);
  EXPECT_EQ(BK_QueueCipherFromKey(nullptr, key.data(), 32), QX_EINVAL);
  // Every refused call leaves the output pointer null.
  EXPECT_EQ(c, nullptr);
  const Cipher cipher(key);
  // The null cipher is refused even with a zero length, while a null frame of zero length is
  // accepted.
  EXPECT_EQ(BK_QueueCipherEncipher(nullptr, nullptr, 0), QX_EINVAL);
  EXPECT_EQ(BK_QueueCipherEncipher(cipher.get(), nullptr, 1), QX_EINVAL);
  EXPECT_EQ(BK_QueueCipherDecipher(cipher.get(), nullptr, 0), QX_OK);
  BK_QueueCipherFree(nullptr);
}

// ---- Key file ----------------------------------------------------------------------------

class QueueKeyFile : public qxpr::testing::TempDirTest {
 protected:
  // LoadKey creates only the key file, never its folder, so the folder must exist for a key to be
  // made.
  void SetUp() override {
    TempDirTest::SetUp();
    std::filesystem::create_directory(At("config"));
  }
  std::string KeyPath() const { return At("config/queue.key"); }

  // The enciphered form of a fixed frame under the key found through `root`, or the result.
  static std::string Probe(const char* root, QX_RESULT* rc) {
    BK_QUEUECIPHER* c = nullptr;
    *rc = BK_QueueCipherOpen(&c, root);
    // A failed open returns an empty string, which never equals a real 64-byte probe.
    if (*rc != QX_OK) return {};
    Bytes frame = Pattern(64);
    BK_QueueCipherEncipher(c, frame.data(), frame.size());
    BK_QueueCipherFree(c);
    return std::string(frame.begin(), frame.end());
  }
};

TEST_F(QueueKeyFile, TheFirstUserCreatesAPrivateKeyThatLaterUsersShare) {
  QX_RESULT rc = QX_OK;
  const std::string first = Probe(dir_.c_str(), &rc);
  ASSERT_EQ(rc, QX_OK);
  struct stat st {};
  ASSERT_EQ(::stat(KeyPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 32);
  // The mode is set with fchmod on the open file, so the process umask does not change it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Probe(dir_.c_str(), &rc), first);

  const std::string content = Read(KeyPath());
  std::array<std::uint8_t, 32> key{};
  std::copy(content.begin(), content.end(), key.begin());
  // The raw file content through BK_QueueCipherFromKey gives the same probe, so opening derives
  // the keys from the file's bytes alone.
  const Bytes same = Cipher(key).Encipher(Pattern(64));
  EXPECT_EQ(std::string(same.begin(), same.end()), first);

  // Without a root given, KOVRA_DIR names it.
  ASSERT_EQ(QX_EnvSet("KOVRA_DIR", dir_.c_str()), QX_OK);
  // A null root falls back to KOVRA_DIR.
  EXPECT_EQ(Probe(nullptr, &rc), first);
  // Nothing but the key is left behind.
  std::size_t entries = 0;
  // The staging folder and its file are removed after the link, leaving only queue.key.
  for (const auto& e : std::filesystem::directory_iterator(At("config"))) entries += e.exists();
  EXPECT_EQ(entries, 1u);
}

// Six forked children race to create the key and each writes its probe to one pipe; writes of 64
// bytes are below PIPE_BUF and stay whole.
TEST_F(QueueKeyFile, RacingProcessesAgreeOnOneKey) {
  constexpr int kProcesses = 6;
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      QX_RESULT rc = QX_OK;
      const std::string probe = Probe(dir_.c_str(), &rc);
      const bool ok = rc == QX_OK && probe.size() == 64 &&
                      ::write(pipe_fds[1], probe.data(), probe.size()) == 64;
      ::_exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  std::vector<std::string> probes;
  for (int i = 0; i < kProcesses; ++i) {
    std::string probe(64, '\0');
    ASSERT_EQ(::read(pipe_fds[0], probe.data(), probe.size()), 64);
    probes.push_back(probe);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Matching probes show that the processes that lost the link read back the winner's key.
  EXPECT_EQ(std::count(probes.begin(), probes.end(), probes[0]), kProcesses);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

TEST_F(QueueKeyFile, DamagedOrExposedKeysAreRefusedAndKept) {
  struct Case {
    std::string content;
    mode_t mode;
    QX_RESULT expected;
  };
  // Bits 0027 are refused: 0644 lets others read and 0620 lets the group write, while 0640 passes.
  const Case cases[] = {
      {std::string(31, 'k'), 0600, QX_EINTEGRITY}, {std::string(33, 'k'), 0600, QX_EINTEGRITY},
      {std::string(32, 'k'), 0644, QX_EACCES},     {std::string(32, 'k'), 0620, QX_EACCES},
      {std::string(32, 'k'), 0640, QX_OK},  // a group of the installation's users may read it
  };
  for (const Case& c : cases) {
    Put(KeyPath(), c.content);
    ASSERT_EQ(::chmod(KeyPath().c_str(), c.mode), 0);
    QX_RESULT rc = QX_OK;
    Probe(dir_.c_str(), &rc);
    EXPECT_EQ(rc, c.expected) << c.content.size() << " " << std::oct << c.mode;
    // A refused file is left exactly as it was.
    EXPECT_EQ(Read(KeyPath()), c.content);
  }
  std::filesystem::remove(KeyPath());
  // A folder at the key's path is expected to fail the regular-file check.
  std::filesystem::create_directory(KeyPath());
  QX_RESULT rc = QX_OK;
  Probe(dir_.c_str(), &rc);
  EXPECT_EQ(rc, QX_EINTEGRITY);

  // Without "config", reading finds no file and creating the key fails too, reported as QX_ENOENT.
  std::filesystem::remove_all(At("config"));
  Probe(dir_.c_str(), &rc);
  EXPECT_EQ(rc, QX_ENOENT);
}

}  // namespace
