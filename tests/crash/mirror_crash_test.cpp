// The mirror's diversion and merge against every state a power cut could leave. Records are
// mirrored durably to the export file, then (its lock held by another program) diverted to the
// temporary file, then, the lock given back, merged into the export file, while every call is
// recorded. In every crash state drawn from the recording, each record whose write had
// returned before the cut is in the export file or in the temporary file (which the next start
// merges); a merged temporary file whose deletion was lost may bring its records back twice
// (counted and printed), never lose them.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crash/crash_states.h"
#include "crash/fs_recorder.h"
#include "nbibllog/mirror_test_fixture.h"
#include "qxpr/pcg32.h"

namespace {

using nbibllog::mirror_testing::MirrorFixture;

std::uint64_t LeNumero(const char* nome, std::uint64_t padrao) {
  const char* v = std::getenv(nome);
  return v != nullptr && *v != '\0' ? std::strtoull(v, nullptr, 10) : padrao;
}

// The contents of the file of `state` whose path ends with `fim` ("" when there is none).
std::string Arquivo(const crash::FsState& state, const std::string& fim, bool* existe) {
  for (const auto& [path, content] : state.files) {
    if (path.size() >= fim.size() && path.compare(path.size() - fim.size(), fim.size(), fim) == 0) {
      *existe = true;
      return content;
    }
  }
  *existe = false;
  return {};
}

class EspelhoQueda : public MirrorFixture {
 protected:
  // The names of the whole records of `bytes` (through a file, as Names reads them).
  std::vector<std::string> Nomes(const std::string& bytes) {
    const std::string path = At("nomes.tmp");
    Put(path, bytes);
    return Names(path);
  }
};

TEST_F(EspelhoQueda, DivertedAndMergedRecordsSurviveEveryCrashState) {
  Start();
  std::vector<std::string> retornados;
  std::vector<std::size_t> marcas;
  std::vector<crash::FsOp> ops;
  {
    crash::FsRecorder gravador;
    const auto escreve = [&](const std::string& nome) {
      if (Write(nome, 1, true) != QX_OK) return;
      retornados.push_back(nome);
      marcas.push_back(gravador.Mark());
    };
    for (int i = 0; i < 3; ++i) escreve("antes" + std::to_string(i));
    // Another program holds the export file's lock: the records go to the temporary file.
    const int outro = ::open(ExportFile().c_str(), O_RDWR);
    ASSERT_GE(outro, 0);
    struct flock trava{};
    trava.l_type = F_WRLCK;
    trava.l_whence = SEEK_SET;
    trava.l_len = 1;
    ASSERT_EQ(::fcntl(outro, F_OFD_SETLK, &trava), 0);
    for (int i = 0; i < 3; ++i) escreve("desviado" + std::to_string(i));
    EXPECT_NE(mirror_->diversion(), nbibllog::kMirrorNormal);  // diverted (or ready to merge)
    ::close(outro);
    ASSERT_TRUE(Await(nbibllog::kMirrorReadyToMerge));
    // Merged by the first of these (or, should the merge meet the lock again, diverted once
    // more: the records are checked wherever they are).
    for (int i = 0; i < 3; ++i) escreve("depois" + std::to_string(i));
    ops = gravador.Ops();
  }
  ASSERT_EQ(retornados.size(), 9u);

  const std::uint64_t semente = LeNumero("KOVRA_CRASH_SEED", static_cast<std::uint64_t>(::getpid()) * 31 + 7);
  const std::uint64_t estados = LeNumero("KOVRA_CRASH_STATES", 150);
  QX_PCG32 rng{};
  QX_Pcg32Seed(&rng, semente);
  const std::string exportacao = ExportFile().substr(ExportFile().find("espelho.log/"));
  const std::string temporario = TempFile().substr(TempFile().find("tmp/espelho/"));
  std::size_t dobrados = 0;
  for (std::uint64_t n = 0; n < estados; ++n) {
    const auto corte = QX_Pcg32Below(&rng, static_cast<std::uint32_t>(ops.size() + 1));
    const crash::FsState estado = crash::BuildState(ops, corte, &rng);
    bool ha_exportacao = false;
    bool ha_temporario = false;
    std::map<std::string, int> vistos;
    for (const std::string& nome : Nomes(Arquivo(estado, exportacao, &ha_exportacao))) ++vistos[nome];
    for (const std::string& nome : Nomes(Arquivo(estado, temporario, &ha_temporario))) ++vistos[nome];
    for (std::size_t i = 0; i < retornados.size(); ++i) {
      if (marcas[i] > corte) break;
      if (vistos[retornados[i]] == 0) {
        ADD_FAILURE() << "seed " << semente << ", state " << n << " (" << estado.how << "): "
                      << retornados[i] << " had been written, it is in no file";
        return;
      }
      if (vistos[retornados[i]] > 1) ++dobrados;
    }
  }
  std::printf("mirror: %llu crash states checked, seed %llu; records found twice: %zu\n",
              static_cast<unsigned long long>(estados), static_cast<unsigned long long>(semente),
              dobrados);
}

}  // namespace
