// For the X tests: a demo installation root in a fresh temporary folder (three companies,
// group GRP001 of the first two, groups enabled for network 229, the package and its libraries
// in aplic.win; tools/cfkovra/demo_instalacao.sh), removed when the test ends, and readers of
// the files the hub reads.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace tela_x {

class RaizDemo : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string modelo = (std::filesystem::temp_directory_path() / "tela_x_XXXXXX").string();
    ASSERT_NE(mkdtemp(modelo.data()), nullptr);
    raiz_ = modelo;
    const std::string comando = std::string("'") + DEMO_INSTALACAO + "' '" + PASTA_BUILD +
                                "' '" + raiz_.string() + "' >/dev/null";
    ASSERT_EQ(std::system(comando.c_str()), 0) << comando;
    setenv("KOVRA_DIR", raiz_.c_str(), 1);
    setenv("KOVRA_EVENTLOG", (raiz_ / "eventos.log").c_str(), 1);
  }

  void TearDown() override {
    std::error_code ignorado;
    std::filesystem::remove_all(raiz_, ignorado);
  }

  // The text of the file `relativo` under the root ("" when missing).
  std::string Le(const std::string& relativo) const {
    std::ifstream entrada(raiz_ / relativo, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(entrada), {});
  }

  // Writes `texto` as the file `relativo` under the root (its folder must exist).
  void Grava(const std::string& relativo, const std::string& texto) const {
    std::ofstream(raiz_ / relativo, std::ios::binary) << texto;
  }

  // The company's Dorn file as the screen writes it.
  std::string Dorn(const std::string& empresa) const {
    return Le("config/empresas/" + empresa + "/dorn.ini");
  }

  // Runs `kovctl <argumentos>` (already quoted as needed) and returns its standard output
  // without the last line break.
  static std::string Kovctl(const std::string& argumentos) {
    const std::string comando = std::string("'") + KOVCTL + "' " + argumentos;
    std::string saida;
    FILE* p = popen(comando.c_str(), "r");
    if (p == nullptr) return "<popen>";
    char buffer[256];
    while (fgets(buffer, sizeof buffer, p) != nullptr) saida += buffer;
    pclose(p);
    while (!saida.empty() && (saida.back() == '\n' || saida.back() == '\r')) saida.pop_back();
    return saida;
  }

  // What `kovctl estab <root> 229 <empresa>` prints: the code the hub reads.
  std::string Estab(const std::string& empresa) const {
    return Kovctl("estab '" + raiz_.string() + "' 229 " + empresa);
  }

  std::filesystem::path raiz_;
};

}  // namespace tela_x
