// Text between the console's std::string values and Qt's QString.
#pragma once

#include <QString>

#include <string>

namespace ombrel {

inline QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace ombrel
