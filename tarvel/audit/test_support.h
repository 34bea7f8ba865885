// Helpers shared by the tests of the audit module: a fresh folder holding one log file per
// test, and valid chains built from the chain primitives rather than the handler.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tarvel/audit/chain.h"
#include "tarvel/crypto/hex.h"
#include "tarvel/io/file.h"
#include "tarvel/log/record.h"

namespace tarvel::audit::audittest {

// Entry lines (without line feeds) of a valid chain, independent of the handler under test.
struct ChainText {
  Hash prev = kGenesis;
  std::uint64_t seq = 0;

  std::string Next() {
    Entry e{.Seq = seq, .Time = "", .Prev = crypto::HexEncode(prev), .Data = "{\"n\":" + std::to_string(seq) + "}", .Hash = {}, .Sig = {}};
    prev = entryHash(e.Seq, e.Time, e.Data, prev);
    e.Hash = crypto::HexEncode(prev);
    ++seq;
    std::string line = EntryLine(e);
    line.pop_back();
    return line;
  }
  std::string Lines(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += Next() + "\n";
    return text;
  }
};

inline log::LogRecord record(std::string message) {
  log::LogRecord r;
  r.message = std::move(message);
  return r;
}

// A fresh folder per test, with path_ naming audit.log inside it; removed afterwards.
class LogDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "tarvel-audit-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    path_ = (dir_ / "audit.log").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void write(const std::string& content, std::ios::openmode mode = std::ios::trunc) const {
    std::ofstream(path_, std::ios::binary | std::ios::out | mode) << content;
  }
  std::string content() const { return io::ReadWholeFile(path_).value(); }

  std::filesystem::path dir_;
  std::string path_;
};

}  // namespace tarvel::audit::audittest
