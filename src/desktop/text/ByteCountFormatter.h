#pragma once

#include <QString>
#include <cstdint>

namespace quilo {

// A size as file managers show it: decimal units (1 kB = 1000 bytes), one
// decimal below ten units ("4.9 GB", "460 MB", "12 bytes").
QString formatFileBytes(std::int64_t bytes);

}  // namespace quilo
