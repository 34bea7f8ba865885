// The short call-site text of a record: the last directory and the file name, ":" and
// the line ("server/main.go:12"), or empty when the record has no call site.
#pragma once

#include <string>
#include <string_view>

#include "tarvel/log/record.h"

namespace tarvel::vesk {

std::string recordSource(const log::LogRecord& record);

// The part of a "/"-separated path that recordSource shows: the last directory and the
// file name ("/home/u/proj/server/main.go" gives "server/main.go", "server/main.go" gives
// "main.go"); a path without a "/" past its first byte ("main.go", "/main.go") is kept.
std::string_view shortSourcePath(std::string_view path);

}  // namespace tarvel::vesk
