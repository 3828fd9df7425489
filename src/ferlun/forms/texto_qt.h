// UTF-8 texts of the package to and from Qt's texts, for the screens.
#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace ferlun {

// `s` (UTF-8) as a QString.
inline QString Q(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// `s` as UTF-8.
inline std::string S(const QString& s) { return s.toUtf8().toStdString(); }

}  // namespace ferlun
