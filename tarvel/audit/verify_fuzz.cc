// The verifier on any bytes, with and without a public key, and entry parsing line by
// line. A log that verifies with the key also verifies without it, with the same count;
// an entry that parses is written back as a line that reads as the same line again; and a
// line read by the fast path for the writer's own layout reads the same through the
// general reader, which a trailing blank forces. Strict verification only ever refuses
// more: a log that verifies strictly verifies without it, with the same count; and data
// in the writer's form is a fixed point of the writer's compaction.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "tarvel/audit/chain.h"
#include "tarvel/audit/strict_form.h"
#include "tarvel/audit/verify.h"
#include "tarvel/json/writer.h"
#include "tarvel/crypto/ed25519.h"
#include "tarvel/io/reader.h"

namespace {

using namespace tarvel;

void require(bool holds) {
  if (!holds) std::abort();
}

// The key of the signed seeds (tarvel/audit/testdata/independent.key: seed 00 01 ... 1f).
crypto::PublicKey seedKey() {
  std::uint8_t seed[crypto::kSeedSize];
  for (std::size_t i = 0; i < crypto::kSeedSize; ++i) seed[i] = static_cast<std::uint8_t>(i);
  return crypto::PrivateKey::FromSeed(seed).publicKey();
}

Result<audit::Report> verify(std::string_view log, const std::optional<crypto::PublicKey>& key) {
  io::StringReader in(log);
  return audit::Verify(in, key);
}

// Writing normalises a line once (compact data, canonical key order); after that the
// written line is a fixed point.
bool sameEntry(const audit::Entry& a, const audit::Entry& b) {
  return a.Seq == b.Seq && a.Time == b.Time && a.Prev == b.Prev && a.Data == b.Data && a.Hash == b.Hash &&
         a.Sig == b.Sig;
}

void checkEntryLine(std::string_view line) {
  auto entry = audit::ParseEntry(line);
  auto general = audit::ParseEntry(std::string(line) + " ");
  require(entry.has_value() == general.has_value());
  if (!entry) return;
  require(sameEntry(*entry, *general));
  const std::string written = audit::EntryLine(*entry);
  auto again = audit::ParseEntry(written.substr(0, written.size() - 1));
  require(again.has_value() && audit::EntryLine(*again) == written);
  static audit::DataFormChecker dataForm;
  if (dataForm.IsWriterData(entry->Data)) {
    std::string compacted;
    json::AppendRaw(compacted, entry->Data);
    require(compacted == entry->Data);
  }
}

Result<audit::Verification> verifyStrictly(std::string_view log) {
  io::StringReader in(log);
  audit::VerifyOptions options;
  options.Strict = true;
  options.Threads = 1;
  options.Tree = false;
  return audit::VerifyLog(in, options, [](audit::Entry&&) {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const crypto::PublicKey key = seedKey();
  const std::string_view log(reinterpret_cast<const char*>(data), size);
  auto chainOnly = verify(log, std::nullopt);
  auto signedToo = verify(log, key);
  require(chainOnly.has_value() == signedToo.has_value());
  if (signedToo && signedToo->OK) {
    require(chainOnly->OK && chainOnly->Entries == signedToo->Entries);
    require(signedToo->Signed == (signedToo->Entries > 0));
  }
  auto strictly = verifyStrictly(log);
  require(strictly.has_value() == chainOnly.has_value());
  if (strictly && strictly->report.OK) require(chainOnly->OK && chainOnly->Entries == strictly->report.Entries);
  for (std::size_t start = 0; start < log.size();) {
    const std::size_t end = std::min(log.find('\n', start), log.size());
    checkEntryLine(log.substr(start, end - start));
    start = end + 1;
  }
  return 0;
}
