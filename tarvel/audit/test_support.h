// Helpers shared by the tests of the audit module: a fresh folder holding one log file per
// test, and valid chains built from the chain primitives rather than the handler.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tarvel/audit/chain.h"
#include "tarvel/audit/verify.h"
#include "tarvel/crypto/ed25519.h"
#include "tarvel/crypto/hex.h"
#include "tarvel/io/file.h"
#include "tarvel/log/record.h"

namespace tarvel::audit {

// Reports print as their fields in failure messages (found by argument-dependent lookup).
inline void PrintTo(const Report& r, std::ostream* out) {
  *out << "{Entries " << r.Entries << ", Signed " << r.Signed << ", OK " << r.OK << ", BadSeq " << r.BadSeq
       << ", Reason \"" << r.Reason << "\"}";
}

}  // namespace tarvel::audit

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

// Entry lines (without line feeds) of a valid chain with the given data, signed when key
// is set; key may change between entries, as in a key rotation.
struct ChainWriter {
  Hash prev = kGenesis;
  std::uint64_t seq = 0;
  std::optional<crypto::PrivateKey> key;

  std::string Next(std::string data) {
    Entry e{.Seq = seq++, .Time = "2026-01-01T00:00:00Z", .Prev = crypto::HexEncode(prev), .Data = data, .Hash = {}, .Sig = {}};
    Hash h = entryHash(e.Seq, e.Time, e.Data, prev);
    e.Hash = crypto::HexEncode(h);
    if (key) e.Sig = crypto::HexEncode(crypto::Sign(*key, h));
    prev = h;
    std::string line = EntryLine(e);
    line.pop_back();
    return line;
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
  // The files that repairs left beside the log, in name order.
  std::vector<std::string> tornFiles() const {
    std::vector<std::string> found;
    for (const auto& item : std::filesystem::directory_iterator(dir_)) {
      if (item.path().filename().string().starts_with("audit.log.torn-")) found.push_back(item.path().string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  std::filesystem::path dir_;
  std::string path_;
};

}  // namespace tarvel::audit::audittest
