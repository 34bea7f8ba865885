// Level names as people type them and as logs write them.
#pragma once

#include <string_view>

#include "tarvel/base/error.h"
#include "tarvel/log/level.h"

namespace tarvel::vesk {

// After trimming white space and lowering the case: "" (INFO), "debug", "dbg", "trace"
// (DEBUG), "info", "warn", "warning" (WARN), "error", "err", "fatal" (ERROR). Anything
// else is the error `vesk: unknown level "TEXT"` with the text as it was given. Offset
// forms such as INFO+2 and numbers are not level names.
[[nodiscard]] Result<log::LogLevel> LevelFromString(std::string_view text);

}  // namespace tarvel::vesk
