// Helpers shared by the tests of the vesk program: a temporary folder per test and a
// way to run the whole program in memory.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/vesk/cli.h"
#include "tarvel/io/output.h"
#include "cmd/testing/temp_dir.h"
#include "tarvel/io/reader.h"

namespace tarvel::veskcmd {

using cmdtest::TempDir;

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct RunResult {
  int code;
  std::string out, err;
};

inline RunResult runVesk(std::vector<std::string> args, std::string_view input = "") {
  io::StringReader in(input);
  io::StringOutput out, err;
  const int code = run(in, out, err, args);
  return {code, out.text(), err.text()};
}

}  // namespace tarvel::veskcmd
