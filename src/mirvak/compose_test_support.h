// Helpers of the composition tests: message bytes as strings, a terminal request builder, and
// a fixture with a real audit in a fresh installation root, to read what the composers leave
// in it (audit texts, masked dumps).
#pragma once

#include <climits>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "basico/root_dir_fixture.h"
#include "basico/audit.h"
#include "basico/kovra_path.h"
#include "basico/trace_sink.h"
#include "qxpr/current_dir.h"
#include "qxpr/temp_dir_fixture.h"

namespace mirvak::teste {

inline std::span<const std::uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

inline std::string Texto(std::span<const std::uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// A 30-byte header: value bytes 01 02, `tipo`, `subtipo`, terminal "TERM0001", route "007",
// request number `numero`, bytes 16-19 "rsvd", company "EMPR0001", and `corpo_tam` as the body
// length.
inline std::string Cabecalho(std::uint8_t tipo, std::uint8_t subtipo, std::uint8_t numero,
                             std::uint16_t corpo_tam) {
  std::string h = "\x01\x02";
  h += static_cast<char>(tipo);
  h += static_cast<char>(subtipo);
  h += "TERM0001007";
  h += static_cast<char>(numero);
  h += "rsvdEMPR0001";
  h += static_cast<char>(corpo_tam & 0xFF);
  h += static_cast<char>(corpo_tam >> 8);
  return h;
}

// A message: the header above with `corpo` and its length.
inline std::string Mensagem(std::uint8_t tipo, std::uint8_t subtipo, const std::string& corpo,
                            std::uint8_t numero = 9) {
  return Cabecalho(tipo, subtipo, numero, static_cast<std::uint16_t>(corpo.size())) + corpo;
}

struct RegistroAudit {
  int kind;
  std::string data;
};

// The test's folder is the installation root, with the audit "329" open and the framework's
// trace sink installed.
class AuditTeste : public basico::testing::RootDirTest {
 protected:
  void SetUp() override {
    RootDirTest::SetUp();
    ASSERT_EQ(QX_TraceSinkInstala(0, 20, 0, nullptr, nullptr), QX_OK);
    QX_AuditAbre(nullptr, nullptr, "329", "teste", QX_AUDIT_TEXTO_TODO);
  }
  void TearDown() override {
    QX_AuditMascaraLimpa();
    QX_AuditFecha();
    QX_TraceSinkRemove();
    RootDirTest::TearDown();
  }

  // Every record of the audit files after their head records.
  std::vector<RegistroAudit> Registros() const {
    std::vector<RegistroAudit> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(At("audit"), ec)) {
      const std::string bytes = Read(e.path().string());
      std::size_t pos = 0;
      basico::AuditRecordView r;
      bool cabeca = true;
      while (basico::AuditLeRegistro(Bytes(bytes), &pos, &r) == QX_OK) {
        if (!cabeca) out.push_back({r.kind, Texto(r.data)});
        cabeca = false;
      }
    }
    return out;
  }
};

}  // namespace mirvak::teste
