// The installation the log benchmarks run in: a temporary root with one company file, the
// process working from it, the hub's log defined; and a hub record to insert.
#pragma once

#include <stdlib.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "basico/kovra_path.h"
#include "nbibllog/hub_definition.h"
#include "nbibllog/log.h"
#include "siteconf/company_file.h"

namespace kovra_bench {

// conflog.ini text that numbers a day's file up to a million records (the day mode stops at
// 90 000), for benchmarks that fill a day with hundreds of thousands of records.
inline constexpr char kMillionRecordDay[] = "[LogFlex]\nHabilitaModo1M=1\n";

// kovra.ini text that turns the mirror off.
inline constexpr char kMirrorOff[] = "[EspelhoLog]\nGeraEspelhoLog=0\n";

// Makes the installation under "$TMPDIR/<prefix>XXXXXX" (TMPDIR unset: /tmp) with
// `kovra_ini` as config/kovra.ini and `conflog_ini` as config/conflog.ini (none when empty) and
// defines the log; the folder is removed when the process ends. False when any step fails.
inline bool MakeLogInstallation(const char* prefix, const std::string& kovra_ini = "",
                                const std::string& conflog_ini = "") {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp") + "/" +
                     prefix + "XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) return false;
  const std::filesystem::path root(tmpl);
  // The installation goes with the process: a run writes hundreds of megabytes of day files.
  static struct Removal {
    std::filesystem::path root;
    ~Removal() {
      std::error_code ec;
      if (!root.empty()) std::filesystem::remove_all(root, ec);
    }
  } removal;
  removal.root = root;
  std::filesystem::create_directories(root / "config");
  std::filesystem::create_directories(root / "log");
  if (!kovra_ini.empty()) std::ofstream(root / "config" / "kovra.ini") << kovra_ini;
  if (!conflog_ini.empty()) std::ofstream(root / "config" / "conflog.ini") << conflog_ini;
  if (BK_EmpresaCnfCria((root / "config").c_str(), "LOJA0001", nullptr, true) != QX_OK ||
      BK_KovraPathChdir(tmpl.c_str()) != QX_OK) {
    return false;
  }
  const QX_LogDefinicao d = nbibllog::HubLogDefinition();
  return QX_LogDefineEstrutura(nullptr, &d, sizeof d) == QX_OK;
}

// A hub record of LOJA0001 at terminal PDV00001, with a card number in its scrambled field.
struct HubRecords {
  std::array<std::uint8_t, nbibllog::kHubMainSize> main{};
  std::array<std::uint8_t, nbibllog::kHubExtensionSize> extension{};
  HubRecords() {
    std::memcpy(main.data() + nbibllog::kHubTerminalAt, "PDV00001", 8);
    std::memcpy(main.data() + nbibllog::kHubCompanyAt, "LOJA0001", 8);
    main[nbibllog::kHubRecordTypeAt] = nbibllog::kHubLogType & 0xFF;
    main[nbibllog::kHubRecordTypeAt + 1] = nbibllog::kHubLogType >> 8;
    std::memcpy(main.data() + nbibllog::kHubCardAt, "4111111111111111", 16);
    std::memset(extension.data(), 'e', extension.size());
  }
};

// Inserts `count` records into today's log through the log's own insert, record i (from 0)
// being `HubRecords` as changed by `shape(i, records)` (the same buffers for every record: a
// shape that changes a field sets it for every record). The log must be defined. False at the
// first insert that fails.
template <typename Shape>
bool InsertHubRecords(int count, Shape shape) {
  HubRecords r;
  char nsu[7];
  const QX_LogPreenche fill[] = {{2, nsu}};
  for (int i = 0; i < count; ++i) {
    shape(i, r);
    if (QX_LogInsereCacheV(nullptr, "LOJA0001", "PDV00001", r.main.data(), r.extension.data(),
                           nullptr, 0, fill) != QX_OK) {
      return false;
    }
  }
  return true;
}

}  // namespace kovra_bench
