#pragma once

#include "desktop/model/StoreTypes.h"

#include <functional>

namespace quilo {

enum class LogCategory;
class ModelContext;

// Saves the context; a refused save (rolled back by the context) is logged
// under `category` with `failureLine` and returned.
[[nodiscard]] StoreResult<void> saveOrLog(ModelContext& context, LogCategory category, const char* failureLine);

// Makes `change` on the context and saves it on its own: when changes someone
// else left pending fail the save, they are dropped and `change` is made and
// saved again alone. A failed save leaves nothing pending.
[[nodiscard]] StoreResult<void> saveApart(ModelContext& context, const std::function<void(ModelContext&)>& change);

}  // namespace quilo
