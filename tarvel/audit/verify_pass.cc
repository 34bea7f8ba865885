#include "tarvel/audit/verify_pass.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <limits>
#include <span>

#include "tarvel/base/utf8.h"
#include "tarvel/crypto/hex.h"

namespace tarvel::audit::pass {
namespace {

using Fault = LineCheck::Fault;

Report failureReport(std::int64_t badSeq, std::string reason) {
  return Report{.Entries = 0, .Signed = false, .OK = false, .BadSeq = badSeq, .Reason = std::move(reason)};
}

// BadSeq holds the unsigned sequence number reinterpreted as signed.
Report failureAt(std::uint64_t seq, std::string reason) {
  return failureReport(static_cast<std::int64_t>(seq), std::move(reason));
}

Report notCanonical(std::uint64_t seq) { return failureAt(seq, "entry " + std::to_string(seq) + " is not in canonical form"); }

// Without a branch per digit: hex digits fall on either side of a guess at random.
bool isLowerHex(std::string_view text, std::size_t digits) {
  if (text.size() != digits) return false;
  bool lower = true;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    lower &= (static_cast<unsigned char>(byte - '0') < 10) | (static_cast<unsigned char>(byte - 'a') < 6);
  }
  return lower;
}

// The hash is recomputed with the line's own prev: the link makes sure that prev equals
// the previous entry's hash before this result counts.
void checkEntry(std::string_view trimmed, KeyRing& keys, std::uint64_t leaves, LineCheck& check) {
  if (auto parsed = ParseEntryInto(trimmed, check.entry); !parsed) {
    check.fault = Fault::NotAnEntry;
    check.detail = parsed.error().message();
    return;
  }
  const Entry& e = check.entry;
  check.seq = e.Seq;
  check.hasSig = !e.Sig.empty();
  auto prev = decodeHash(e.Prev);
  if (!prev) {
    check.fault = Fault::MalformedPrev;
    check.detail = prev.error().message();
    return;
  }
  check.prev = *prev;
  check.hash = entryHash(e.Seq, e.Time, e.Data, check.prev);
  auto stored = decodeHash(e.Hash);
  if (!stored) {
    check.fault = Fault::MalformedHash;
    check.detail = stored.error().message();
  } else if (*stored != check.hash) {
    check.fault = Fault::Modified;
  } else if (!keys.Empty()) {
    check.fault = keys.Check(e.Sig, check.hash, check.keyId);
  }
  // The leaf is hashed here, off the thread that links, for the lines that may link.
  if (check.fault == Fault::None && check.seq < leaves) check.leaf = MerkleLeafHash(check.hash);
}

// Starts the check of another line, keeping the memory of the entry's strings. Field by
// field: assigning a fresh LineCheck around the moved-out entry costs a few percent of an
// unsigned verification.
void reset(LineCheck& check) {
  check.blank = false;
  check.fault = Fault::None;
  check.detail.clear();
  check.seq = 0;
  check.prev = check.hash = check.leaf = Hash{};
  check.hasSig = false;
  check.keyId = 0;
  check.canonical = false;
}

// Whether the line is the writer's layout of e, whose fields are known to be in the
// writer's form: hex digits and a writer's time need no escaping, and data in the
// writer's form is inserted as it stands. The line is compared piece by piece where it
// lies, the data (up to the whole of a long line) included, rather than rebuilt.
bool isWriterLayout(std::string_view line, const Entry& e) {
  char seqDigits[24];
  const auto seqEnd = std::to_chars(std::begin(seqDigits), std::end(seqDigits), e.Seq).ptr;
  const std::string_view seq(seqDigits, static_cast<std::size_t>(seqEnd - seqDigits));
  const std::string_view head[] = {R"({"seq":)", seq,    R"(,"time":")", e.Time, R"(","prev":")", e.Prev,
                                   R"(","data":)", e.Data, R"(,"hash":")", e.Hash, "\""};
  const std::string_view signature[] = {R"(,"sig":")", e.Sig, "\""};
  const auto take = [&line](std::span<const std::string_view> parts) {
    for (std::string_view part : parts) {
      if (!line.starts_with(part)) return false;
      line.remove_prefix(part.size());
    }
    return true;
  };
  return take(head) && (e.Sig.empty() || take(signature)) && line == "}";
}

// Most lines begin and end in a byte that is ASCII and not white space ('{' and '}'), so
// no rune of white space can lie at either end.
std::string_view trimmed(std::string_view line) {
  const auto solid = [](char c) { return c > ' ' && static_cast<unsigned char>(c) < 0x80; };
  if (!line.empty() && solid(line.front()) && solid(line.back())) return line;
  return utf8::TrimSpace(line);
}

}  // namespace

std::uint64_t LeavesWanted(const VerifyOptions& options) {
  if (options.Tree) return std::numeric_limits<std::uint64_t>::max();
  return options.Extends ? options.Extends->Size : 0;
}

KeyRotation RotationOf(std::span<const crypto::PublicKey> keys) {
  KeyRotation rotation;
  for (std::size_t place = 0; place < keys.size(); ++place) {
    const auto known = std::find(rotation.distinct.begin(), rotation.distinct.end(), keys[place]);
    if (known == rotation.distinct.end()) {
      rotation.distinct.push_back(keys[place]);
      rotation.places.push_back({place});
    } else {
      rotation.places[static_cast<std::size_t>(known - rotation.distinct.begin())].push_back(place);
    }
  }
  return rotation;
}

Fault KeyRing::Check(std::string_view sigHex, const Hash& hash, std::uint32_t& keyId) {
  if (sigHex.empty()) return Fault::Unsigned;
  crypto::Signature sig;
  auto size = crypto::HexDecodeInto(sigHex, sig);
  if (!size || *size != sig.size()) return Fault::MalformedSig;
  for (std::size_t tried = 0; tried < keys_.size(); ++tried) {
    const std::size_t i = tried == 0 ? last_ : (tried <= last_ ? tried - 1 : tried);
    if (crypto::VerifySignature(keys_[i], hash, sig)) {
      last_ = i;
      keyId = static_cast<std::uint32_t>(i);
      return Fault::None;
    }
  }
  return Fault::BadSig;
}

void LineChecker::Check(std::string_view line, bool exact, LineCheck& check) {
  reset(check);
  const std::string_view text = trimmed(line);
  // Blank lines are not entries, but they are counted; the writer never writes one.
  check.blank = text.empty();
  if (check.blank) return;
  checkEntry(text, keys_, leaves_, check);
  if (strict_ && check.fault != Fault::NotAnEntry) check.canonical = exact && isCanonical(line, check.entry);
}

// The writer's bytes for the entry's fields. The entry keeps its hex fields as read, so
// their form is checked apart: lowercase, and a signature of the right length even when
// no key looks at it. Time and data must be what the writer makes of their meaning.
bool LineChecker::isCanonical(std::string_view line, const Entry& e) {
  if (!isLowerHex(e.Prev, 2 * sizeof(Hash)) || !isLowerHex(e.Hash, 2 * sizeof(Hash))) return false;
  if (!e.Sig.empty() && !isLowerHex(e.Sig, 2 * crypto::kSignatureSize)) return false;
  if (!IsWriterTime(e.Time) || e.Data.empty() || !dataForm_.IsWriterData(e.Data)) return false;
  return isWriterLayout(line, e);
}

Pass::Pass(const VerifyOptions& options)
    : options_(options), rotation_(RotationOf(options.PublicKeys)), leaves_(LeavesWanted(options)) {
  if (options_.Extends && options_.Extends->Size == 0) extendsRoot_ = EmptyTreeRoot();
}

Pass::Step Pass::Link(const LineCheck& check, std::int64_t lineNo) {
  if (check.blank) return options_.Strict ? stop(notCanonical(expectedSeq_)) : Step::Blank;
  if (auto failure = link(check, lineNo)) return stop(std::move(*failure));
  if (options_.Strict && !check.canonical) return stop(notCanonical(check.seq));
  if (!rotation_.distinct.empty()) keyPlace_ = *keyPlaceFor(check);
  prevHash_ = check.hash;
  signed_ = signed_ || check.hasSig;
  ++expectedSeq_;
  // The tree holds every entry linked so far until it has all it is wanted for.
  if (tree_.Size() < leaves_) {
    tree_.AppendLeafHash(check.leaf);
    if (options_.Extends && tree_.Size() == options_.Extends->Size) extendsRoot_ = tree_.Root();
  }
  return Step::Verified;
}

// The failure of the link to the entry before and of the line's own checks, if any.
std::optional<Report> Pass::link(const LineCheck& check, std::int64_t lineNo) {
  // The usual case, decided before any message is made.
  const bool keyInUse = rotation_.distinct.empty() || check.fault != Fault::None || keyPlaceFor(check);
  if (check.fault == Fault::None && check.seq == expectedSeq_ && check.prev == prevHash_ && keyInUse) {
    return std::nullopt;
  }
  const std::string n = std::to_string(check.seq);
  if (check.fault == Fault::NotAnEntry) {
    return failureAt(expectedSeq_, "line " + std::to_string(lineNo) + " is not a valid entry: " + check.detail);
  }
  if (check.seq != expectedSeq_) {
    return failureAt(check.seq, "sequence out of order at line " + std::to_string(lineNo) + ": expected seq " +
                                    std::to_string(expectedSeq_) + ", got " + n);
  }
  if (check.fault == Fault::MalformedPrev) {
    return failureAt(check.seq, "entry " + n + " has a malformed prev hash: " + check.detail);
  }
  if (check.prev != prevHash_) {
    return failureAt(check.seq, "broken chain at entry " + n +
                                    ": prev hash does not match the previous entry (a line was edited, deleted, "
                                    "reordered, or inserted)");
  }
  if (auto reason = entryFault(check, n)) return failureAt(check.seq, *reason);
  if (!keyInUse) return failureAt(check.seq, "entry " + n + " is signed by a retired key");
  return std::nullopt;
}

// The first place at or after the rotation's where the key that verified the entry was
// given, or none when it was given only before: once an entry verifies under a key, no
// later one may verify under a key given before it, so a key rotated out cannot sign on.
// Taking the first such place keeps every later place open for the entries after it.
std::optional<std::size_t> Pass::keyPlaceFor(const LineCheck& check) const {
  const std::vector<std::size_t>& places = rotation_.places[check.keyId];
  const auto place = std::lower_bound(places.begin(), places.end(), keyPlace_);
  if (place == places.end()) return std::nullopt;
  return *place;
}

std::optional<std::string> Pass::entryFault(const LineCheck& check, const std::string& n) const {
  switch (check.fault) {
    case Fault::MalformedHash:
      return "entry " + n + " has a malformed hash: " + check.detail;
    case Fault::Modified:
      return "entry " + n + " was modified: recomputed hash does not match";
    case Fault::Unsigned:
      return "entry " + n + " is not signed but a public key was provided";
    case Fault::MalformedSig:
      return "entry " + n + " has a malformed signature";
    case Fault::BadSig:
      return "entry " + n + " signature does not verify against " +
             (options_.PublicKeys.size() > 1 ? "any of the given keys" : "the given key");
    default:
      return std::nullopt;
  }
}

Pass::Step Pass::stop(Report failure) {
  failure_ = std::move(failure);
  return Step::Stopped;
}

Report Pass::intact() const {
  return Report{.Entries = static_cast<std::int64_t>(expectedSeq_), .Signed = signed_, .OK = true, .BadSeq = -1, .Reason = {}};
}

Verification Pass::Finish() const {
  return Verification{.report = failure_ ? *failure_ : againstExtends(),
                      .tree = options_.Tree ? tree_.Head() : TreeHead{},
                      .head = prevHash_};
}

// Checked only once the whole log has linked: a broken chain or signature anywhere is the
// stronger finding, and names its entry.
Report Pass::againstExtends() const {
  if (!options_.Extends) return intact();
  const std::uint64_t covered = options_.Extends->Size;
  if (expectedSeq_ < covered) {
    return failureAt(expectedSeq_, "log truncated: checkpoint covers " + std::to_string(covered) + " entries, log has " +
                                       std::to_string(expectedSeq_));
  }
  if (extendsRoot_ != options_.Extends->Root) {
    // One root cannot tell which of the entries differs, so the message names them all.
    return failureAt(covered - 1, "log diverges from checkpoint: entries 0 to " + std::to_string(covered - 1) +
                                      " do not hash to its root");
  }
  return intact();
}

}  // namespace tarvel::audit::pass
