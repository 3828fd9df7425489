// Day files of arbitrary bytes under the transaction log: headers, sizes and records as an
// attacker or a broken disk may leave them.
//
// Input: a byte giving the share of the rest that goes to the LOG file (the remainder is the EXT
// file), then the bytes. Each input writes the hub's day files for today in the global named
// placement, defines the log again (which drops the cached file states), walks the company's day
// backwards, reads a few NSUs, inserts a record and reads it back. Nothing may crash or touch memory outside its buffers (the
// sanitizers watch that); the results themselves are free.
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "basico/kovra_path.h"
#include "nbibllog/hub_definition.h"
#include "nbibllog/log.h"
#include "nbibllog/log_search.h"
#include "siteconf/company_file.h"

namespace {

constexpr int kMain = 214;
constexpr int kExtension = 521;
constexpr int kType = 329;



std::string g_log, g_ext;

void Write(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/kovra-fuzz-log-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) std::abort();
  const std::filesystem::path root(tmpl);
  std::filesystem::create_directories(root / "config");
  std::filesystem::create_directories(root / "log");
  // One file for every company, and no group or company placement for new files either.
  std::ofstream(root / "config/conflog.ini")
      << "[LogFlex]\nHabilitaModoTronco=0\nHabilitaModo500K=0\n";
  if (BK_EmpresaCnfCria((root / "config").c_str(), "LOJA0001", nullptr, true) != QX_OK ||
      BK_KovraPathChdir(tmpl) != QX_OK) {
    std::abort();
  }
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char mmdd[8];
  std::snprintf(mmdd, sizeof mmdd, "%02d%02d", local.tm_mon + 1, local.tm_mday);
  g_log = std::string("log/LOG_") + mmdd + ".dat";
  g_ext = std::string("log/EXT_") + mmdd + ".329";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t rest = size - 1;
  const std::size_t log_bytes = rest * data[0] / 255;
  Write(g_log, data + 1, log_bytes);
  Write(g_ext, data + 1 + log_bytes, rest - log_bytes);
  const QX_LogDefinicao d = nbibllog::HubLogDefinition();
  if (QX_LogDefineEstrutura(nullptr, &d, sizeof d) != QX_OK) std::abort();

  std::array<std::uint8_t, kMain> main{};
  std::array<std::uint8_t, kExtension> ext{};
  QX_LogBusca* search = nullptr;
  if (QX_LogIniciaBusca(nullptr, &search, "LOJA0001", nullptr, nullptr, nullptr,
                        QX_LOG_BUSCA_TRAS, 0) == QX_OK) {
    for (int i = 0; i < 8 && QX_LogLeBusca(nullptr, search, main.data(), ext.data()) == QX_OK; ++i) {
    }
    QX_LogFinalizaBusca(&search);
  }
  for (const char* nsu : {"000001", "000002", "010001", "999999", "12345x"}) {
    QX_LogLeCache(nullptr, "LOJA0001", "PDV00001", main.data(), ext.data(), nsu, nullptr);
  }
  std::memcpy(main.data(), "PDV00001", 8);
  std::memcpy(main.data() + 185, "LOJA0001", 9);
  main[210] = kType & 0xFF;
  main[211] = kType >> 8;
  char nsu[7] = "";
  const QX_LogPreenche fill[] = {{2, nsu}};
  if (QX_LogInsereCacheV(nullptr, "LOJA0001", "PDV00001", main.data(), ext.data(), nullptr, 0,
                         fill) == QX_OK) {
    QX_LogLeCache(nullptr, "LOJA0001", "PDV00001", main.data(), ext.data(), nsu, nullptr);
  }
  return 0;
}
