// For the host's tests: an installation root in a fresh temporary folder holding the package
// and the keyed SQLite library in aplic.win, removed when the test ends.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace cfkovra::teste {

class RaizTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string modelo = (std::filesystem::temp_directory_path() / "cfkovra_XXXXXX").string();
    ASSERT_NE(mkdtemp(modelo.data()), nullptr);
    raiz_ = modelo;
    std::filesystem::create_directories(raiz_ / "aplic.win");
    std::filesystem::create_directories(raiz_ / "config");
    std::filesystem::copy_file(FERLUN_SO, raiz_ / "aplic.win" / "libferlun.so");
    std::filesystem::copy_file(KOVSQLITE3, raiz_ / "aplic.win" / "libsqlite3.so");
  }
  void TearDown() override {
    std::error_code ignorado;
    std::filesystem::remove_all(raiz_, ignorado);
  }

  // Writes `texto` into the file `relativo` under the root, making its folders.
  void Grava(const std::string& relativo, const std::string& texto) {
    const std::filesystem::path p = raiz_ / relativo;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << texto;
  }

  // The text of the file `relativo` under the root ("" when missing).
  std::string Le(const std::string& relativo) const {
    std::ifstream entrada(raiz_ / relativo, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(entrada), {});
  }

  std::filesystem::path raiz_;
};

}  // namespace cfkovra::teste
