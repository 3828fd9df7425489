// The daily sequence of configuration resets, kept scrambled in value InfoConfig of the
// package's registry key as Encripta(hash + ";" + data + ";" + n), hash being the MD5 of
// data + ";" + n, so that a changed value is noticed.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "ferlun/database/data_hoje.h"

namespace ferlun {

// Name of the value in the registry key.
inline constexpr std::string_view kValorInfoConfig = "InfoConfig";

// Stores date `data` ("dd/mm/yyyy") and number `n` under the installation root `raiz`. False
// when the key cannot be opened or the value cannot be written.
bool SetSequencialResetCfg(const std::filesystem::path& raiz, std::string_view data, int n);

// Reads the sequence under `raiz`: `data` and `n` as stored (none stored: today and 0), then n
// becomes 1 when the date is not today (from `hoje`), else n + 1. Returns false, leaving the
// outputs unspecified, when the key cannot be opened or the stored value does not match its
// hash (changed outside the package).
bool GetSequencialResetCfg(const std::filesystem::path& raiz, const FonteDataHoje& hoje,
                           std::string& data, int& n);

}  // namespace ferlun
