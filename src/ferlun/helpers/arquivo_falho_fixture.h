// For tests: files that cannot be read whole, for the package's readers.
//
// A folder; a file whose reads fail (a link to /proc/self/mem, whose read from its start gives
// EIO); and a file of more than one read whose second read fails, as a file on a share that
// goes away part way through (made to fail through the runtime's file-call table).
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "qxpr/fault_injection.h"

namespace ferlun::teste {

enum class FalhaLeitura { kPasta, kIlegivel, kSomeNoMeio };

inline constexpr FalhaLeitura kFalhasLeitura[] = {FalhaLeitura::kPasta, FalhaLeitura::kIlegivel,
                                                  FalhaLeitura::kSomeNoMeio};

inline const char* NomeFalha(FalhaLeitura f) {
  switch (f) {
    case FalhaLeitura::kPasta: return "a folder";
    case FalhaLeitura::kIlegivel: return "reads fail";
    case FalhaLeitura::kSomeNoMeio: return "second read fails";
  }
  return "";
}

// Makes `caminho` (its folder created) a file that fails as `falha` says. For kSomeNoMeio the
// file starts with the line "1" and the returned injector, while it lives, makes this thread's
// second read of the file fail with EIO; null for the other kinds.
inline std::unique_ptr<qxpr::FaultInjector> PreparaArquivoFalho(const std::string& caminho,
                                                                FalhaLeitura falha) {
  namespace fs = std::filesystem;
  fs::create_directories(fs::path(caminho).parent_path());
  switch (falha) {
    case FalhaLeitura::kPasta:
      fs::create_directory(caminho);
      return nullptr;
    case FalhaLeitura::kIlegivel:
      fs::create_symlink("/proc/self/mem", caminho);
      return nullptr;
    case FalhaLeitura::kSomeNoMeio: break;
  }
  {
    std::FILE* f = std::fopen(caminho.c_str(), "wb");
    const std::string conteudo = "1\n" + std::string(200 * 1024, 'k') + "\nchave=\n";
    std::fwrite(conteudo.data(), 1, conteudo.size(), f);
    std::fclose(f);
  }
  auto faults = std::make_unique<qxpr::FaultInjector>(qxpr::FaultInjector::Threads::kThisThread);
  faults->Arm(2, qxpr::InjectedFault::kEio, qxpr::EntryBit(qxpr::SyscallEntry::kRead), caminho);
  return faults;
}

}  // namespace ferlun::teste
