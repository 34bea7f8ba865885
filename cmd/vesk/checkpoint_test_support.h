// Fixtures for the tests of checkpoints through vesk: key pairs in files, audit logs
// written by the audit handler, and the checkpoint's bytes worked out here from their
// definitions (the Merkle tree of RFC 6962, the key ID of a signed note), so that the
// program cannot agree with itself.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/vesk/test_support.h"
#include "tarvel/audit/handler.h"
#include "tarvel/audit/keys.h"
#include "tarvel/crypto/hex.h"
#include "tarvel/crypto/pem.h"
#include "tarvel/crypto/sha256.h"
#include "tarvel/log/handler.h"

namespace tarvel::veskcmd {

inline constexpr std::string_view kOrigin = "example.com/app-audit";

// A key pair and the two files that hold it.
struct KeyFiles {
  audit::KeyPair pair;
  std::string key, pub;
};

inline KeyFiles writeKeyFiles(const TempDir& dir, std::string_view name) {
  KeyFiles files{.pair = audit::GenerateKey().value(), .key = {}, .pub = {}};
  files.key = dir.write(std::string(name) + ".key", audit::MarshalPrivateKeyPEM(files.pair.privateKey.bytes()).value());
  files.pub = dir.write(std::string(name) + ".pub", audit::MarshalPublicKeyPEM(files.pair.publicKey).value());
  return files;
}

// The text of an audit log of count entries ("LABEL i"), signed when signer is given,
// continuing from seq and prev (hex) when given.
inline std::string auditLog(int count, std::string_view label, const crypto::PrivateKey* signer = nullptr,
                            std::uint64_t seq = 0, std::string prev = {}) {
  io::StringWriter text;
  std::optional<crypto::PrivateKey> key;
  if (signer != nullptr) key = *signer;
  auto handler = audit::NewHandler(text, {.Signer = key, .Level = {}, .Seq = seq, .Prev = std::move(prev)});
  EXPECT_TRUE(handler);
  if (!handler) return "";
  log::Logger logger(*handler);
  for (int i = 0; i < count; ++i) {
    EXPECT_TRUE(logger.Info(std::string(label) + " " + std::to_string(i), {log::Int("i", i), log::Str("user", "bob")}));
  }
  return text.text();
}

// The first count lines of text.
inline std::string firstLines(std::string_view text, int count) {
  std::size_t end = 0;
  for (int i = 0; i < count; ++i) end = text.find('\n', end) + 1;
  return std::string(text.substr(0, end));
}

// The hex value of the member name in an entry line.
inline std::string memberOf(std::string_view line, std::string_view name) {
  const std::string key = "\"" + std::string(name) + "\":\"";
  const std::size_t start = line.find(key) + key.size();
  return std::string(line.substr(start, line.find('"', start) - start));
}

inline std::string bytesOf(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// RFC 6962's Merkle tree hash, written out from its recursive definition.
inline std::string referenceRoot(std::span<const std::string> leaves) {
  if (leaves.empty()) return bytesOf(crypto::Sha256Of(std::string_view()));
  if (leaves.size() == 1) return bytesOf(crypto::Sha256Of(std::string(1, '\0') + leaves[0]));
  std::size_t left = 1;
  while (left * 2 < leaves.size()) left *= 2;
  return bytesOf(
      crypto::Sha256Of("\x01" + referenceRoot(leaves.first(left)) + referenceRoot(leaves.subspan(left))));
}

// The three lines a checkpoint of the log text states, from the entries' own hashes.
inline std::string referenceCheckpointText(std::string_view origin, std::string_view log) {
  std::vector<std::string> leaves;
  for (std::size_t at = 0; at < log.size(); at = log.find('\n', at) + 1) {
    leaves.push_back(bytesOf(crypto::HexDecode(memberOf(log.substr(at, log.find('\n', at) - at), "hash")).value()));
  }
  const std::string root = referenceRoot(leaves);
  return std::string(origin) + "\n" + std::to_string(leaves.size()) + "\n" +
         crypto::Base64Encode(std::span(reinterpret_cast<const std::uint8_t*>(root.data()), root.size())) + "\n";
}

// The first 4 bytes of SHA-256(name || 0x0A || 0x01 || key), the note's key ID.
inline std::string referenceKeyId(std::string_view name, const crypto::PublicKey& key) {
  return bytesOf(crypto::Sha256Of(std::string(name) + "\n\x01" + bytesOf(key))).substr(0, 4);
}

// A note split at its last blank line: the text, and the key ID and signature of its
// only signature line under name.
struct SplitNote {
  std::string text, keyId, signature;
};

inline std::optional<SplitNote> splitNote(std::string_view note, std::string_view name) {
  const std::size_t blank = note.rfind("\n\n");
  const std::string prefix = "\xE2\x80\x94 " + std::string(name) + " ";
  if (blank == std::string_view::npos || !note.substr(blank + 2).starts_with(prefix) || !note.ends_with('\n')) {
    return std::nullopt;
  }
  const std::string_view encoded = note.substr(blank + 2 + prefix.size(), note.size() - blank - 3 - prefix.size());
  const auto decoded = crypto::Base64Decode(encoded);
  if (!decoded || decoded->size() != 4 + crypto::kSignatureSize) return std::nullopt;
  const std::string bytes = bytesOf(*decoded);
  return SplitNote{std::string(note.substr(0, blank + 1)), bytes.substr(0, 4), bytes.substr(4)};
}

// Logs of one writer with key K1 (8 entries, the same log cut to 5 and to 4, and one with
// entry 2 edited), an empty log, and the attacker's key K2.
class CheckpointLogs : public testing::Test {
 protected:
  // The checkpoint of log that vesk prints with flags, kept in a file of its own.
  std::string checkpointFile(const std::string& name, const std::string& log, std::vector<std::string> flags = {}) {
    flags.insert(flags.begin(), "checkpoint");
    flags.insert(flags.end(), {"-origin", std::string(kOrigin), log});
    const RunResult r = runVesk(flags);
    EXPECT_EQ(r.code, 0) << r.err;
    return dir_.write(name, r.out);
  }

  TempDir dir_;
  KeyFiles k1_ = writeKeyFiles(dir_, "k1"), k2_ = writeKeyFiles(dir_, "k2");
  std::string text8_ = auditLog(8, "event", &k1_.pair.privateKey);
  std::string log8_ = dir_.write("eight.log", text8_);
  std::string log5_ = dir_.write("five.log", firstLines(text8_, 5));
  std::string log4_ = dir_.write("four.log", firstLines(text8_, 4));
  std::string empty_ = dir_.write("empty.log", "");
  std::string edited_ = [this] {
    std::string text = text8_;
    text.replace(text.find("event 2"), 7, "event X");
    return dir_.write("edited.log", text);
  }();
};

}  // namespace tarvel::veskcmd
