// Whole-file replacement (a temporary file written and synced, then renamed over the file)
// against every state a power cut could leave: the INI writer (QX_InifileWriteString) and
// QX_FileReplace with QX_REPLACE_SYNC (the company files, the configuration package's files).
// Each case replaces a file of more than one page several times while every call is recorded;
// in every crash state drawn from the recording the file must hold one whole version (the one
// before or one written), never a mix, a short file or nothing, and never one older than the
// last replacement that had returned before the cut (the folder is synced after the rename).
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "crash/crash_states.h"
#include "crash/fs_recorder.h"
#include "qxpr/file_replace.h"
#include "qxpr/inifile.h"
#include "qxpr/pcg32.h"
#include "qxpr/temp_dir_fixture.h"

namespace {

constexpr int kVersoes = 6;

std::uint64_t LeNumero(const char* nome, std::uint64_t padrao) {
  const char* v = std::getenv(nome);
  return v != nullptr && *v != '\0' ? std::strtoull(v, nullptr, 10) : padrao;
}

// Makes what `path` holds, and its name, stable.
void Sincroniza(const std::string& path) {
  for (const std::string& p : {path, path.substr(0, path.find_last_of('/'))}) {
    const int fd = ::open(p.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::fsync(fd), 0);
    ::close(fd);
  }
}

// An INI of more than one page: 200 keys, then the one the writes change.
std::string IniInicial() {
  std::string s = "[Fixas]\n";
  for (int i = 0; i < 200; ++i) s += "chave" + std::to_string(i) + "=valor fixo numero " + std::to_string(i) + "\n";
  return s + "[Muda]\nversao=0\n";
}

struct Caso {
  const char* nome;
  std::string inicial;
  std::function<bool(const std::string& path, int versao)> escreve;
};

class Substituicao : public qxpr::testing::TempDirTest {
 protected:
  // Runs `c`, then checks the drawn states; the failures are added to the test.
  void Verifica(const Caso& c) {
    const std::string path = At(std::string(c.nome) + ".dat");
    Put(path, c.inicial);
    Sincroniza(path);
    const std::vector<crash::FileBefore> antes = {crash::Snapshot(path)};
    std::vector<std::string> versoes = {c.inicial};
    std::vector<std::size_t> retornos;  // calls recorded when each replacement returned
    std::vector<crash::FsOp> ops;
    {
      crash::FsRecorder gravador;
      for (int v = 1; v <= kVersoes; ++v) {
        ASSERT_TRUE(c.escreve(path, v)) << c.nome << " " << v;
        retornos.push_back(gravador.Mark());
        versoes.push_back(Read(path));
      }
      ops = gravador.Ops();
    }
    const std::uint64_t semente = LeNumero("KOVRA_CRASH_SEED", static_cast<std::uint64_t>(::getpid()) * 7919 + 17);
    const std::uint64_t estados = LeNumero("KOVRA_CRASH_STATES", 150);
    QX_PCG32 rng{};
    QX_Pcg32Seed(&rng, semente);
    for (std::uint64_t n = 0; n < estados; ++n) {
      const auto corte = QX_Pcg32Below(&rng, static_cast<std::uint32_t>(ops.size() + 1));
      const crash::FsState estado = crash::BuildState(ops, corte, &rng, antes);
      const auto it = estado.files.find(path);
      int achada = -1;
      for (std::size_t v = 0; it != estado.files.end() && v < versoes.size(); ++v)
        if (versoes[v] == it->second) achada = static_cast<int>(v);
      if (achada < 0) {
        ADD_FAILURE() << c.nome << ": seed " << semente << ", state " << n << " (" << estado.how
                      << "): " << (it == estado.files.end() ? "no file" : "not a whole version");
        return;
      }
      int retornada = 0;
      for (std::size_t v = 0; v < retornos.size(); ++v)
        if (retornos[v] <= corte) retornada = static_cast<int>(v) + 1;
      if (achada < retornada) {
        ADD_FAILURE() << c.nome << ": seed " << semente << ", state " << n << " (" << estado.how
                      << "): version " << achada << " after version " << retornada
                      << " had returned";
        return;
      }
    }
    std::printf("%s: %llu crash states checked, seed %llu\n", c.nome,
                static_cast<unsigned long long>(estados), static_cast<unsigned long long>(semente));
  }
};

TEST_F(Substituicao, AReplacedFileIsAlwaysOneWholeVersion) {
  const Caso casos[] = {
      {"ini", IniInicial(),
       [](const std::string& path, int v) {
         return QX_InifileWriteString("Muda", "versao", std::to_string(v).c_str(),
                                      path.c_str()) != 0;
       }},
      {"substitui", std::string(6000, '0'),
       [](const std::string& path, int v) {
         const std::string bytes(6000 + v * 100, static_cast<char>('0' + v));
         return QX_FileReplace(path.c_str(),
                               {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()},
                               QX_REPLACE_SYNC) == QX_OK;
       }},
  };
  for (const Caso& c : casos) Verifica(c);
}

}  // namespace
