// The -j flag that replay and verify share: how many threads do the per-line work.
#pragma once

#include <functional>
#include <string_view>

#include "tarvel/base/error.h"

namespace tarvel::veskcmd {

// Parses a thread count into threads: a whole number from 1 up; anything else (0, a
// negative number, an empty value) is a usage error. The flag's default (0) stands for
// the CPUs this process may run on.
std::function<Status(std::string_view)> threadCount(unsigned& threads);

}  // namespace tarvel::veskcmd
