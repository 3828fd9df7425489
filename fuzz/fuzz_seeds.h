// Seeds for a target whose inputs have a shape the fuzzer would take long to find from
// nothing: written, from the target's LLVMFuzzerInitialize, into the corpus folder named on
// the command line when that folder is empty, so a first run starts from them and later runs
// from what was kept. Nothing is written for a run without a corpus folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace kovra_fuzz {

using Semente = std::vector<std::uint8_t>;

// Writes each of `sementes` as "<folder>/semente-N" into the first argument of `argv` that
// is not an option ("-name=value") when it is an empty folder. Call it before anything changes
// the working directory (the folder may be given relative to it). Returns how many were
// written; a file that cannot be written is left out.
inline int SemeiaCorpus(int argc, char** argv, const std::vector<Semente>& sementes) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.empty() || arg.front() == '-') continue;
    std::error_code ec;
    const std::filesystem::path pasta(arg);
    if (!std::filesystem::is_directory(pasta, ec) ||
        !std::filesystem::is_empty(pasta, ec) || ec) {
      return 0;
    }
    int escritas = 0;
    for (std::size_t k = 0; k < sementes.size(); ++k) {
      std::ofstream f(pasta / ("semente-" + std::to_string(k)), std::ios::binary);
      f.write(reinterpret_cast<const char*>(sementes[k].data()),
              static_cast<std::streamsize>(sementes[k].size()));
      if (f.good()) ++escritas;
    }
    return escritas;
  }
  return 0;
}

}  // namespace kovra_fuzz
