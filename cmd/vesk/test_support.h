// Helpers shared by the tests of the vesk program: a temporary folder per test and a
// way to run the whole program in memory.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/vesk/cli.h"
#include "cmd/vesk/output.h"
#include "tarvel/io/reader.h"

namespace tarvel::veskcmd {

// A fresh folder under the test's temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::path(testing::TempDir()) / "vesk-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string path(std::string_view name) const { return (path_ / name).string(); }
  std::string write(std::string_view name, std::string_view content) const {
    const std::string file = path(name);
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }

 private:
  std::filesystem::path path_;
};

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
  StringOutput out, err;
  const int code = run(in, out, err, args);
  return {code, out.text(), err.text()};
}

}  // namespace tarvel::veskcmd
