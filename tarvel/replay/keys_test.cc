#include "tarvel/replay/keys.h"

#include <gtest/gtest.h>

namespace tarvel::replay {
namespace {
}  // namespace
}  // namespace tarvel::replay
