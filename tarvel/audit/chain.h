// The audit entry and the hash chain. An audit log is a text file of JSON lines, one
// Entry each; every entry carries a SHA-256 hash over a domain tag, its sequence number,
// the previous entry's hash, its time and its data, so that editing, deleting, inserting
// or reordering any line breaks the chain from that line on. The byte formats of the
// line and of the hash input are documented in docs/audit-log-format.md.
// Everything here is pure and thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "tarvel/base/error.h"
#include "tarvel/crypto/sha256.h"

namespace tarvel::audit {

// Names the hash scheme and its version; the writer and every verifier use the same one.
inline constexpr std::string_view kDomainTag = "tarvel-audit-v1";
static_assert(kDomainTag.size() == 15);

using Hash = crypto::Digest;

// The previous hash of the first entry of every log: 32 zero bytes.
inline constexpr Hash kGenesis{};

// The longest line of a log, not counting its line feed: the verifier reads no longer
// line, so the writer refuses an entry whose line would be longer.
inline constexpr std::size_t kMaxEntryLineBytes = 4 * 1024 * 1024 - 1;

// One line of an audit log, fields in the order of the keys in a written line.
struct Entry {
  std::uint64_t Seq = 0;
  std::string Time;  // UTC RFC 3339 as the writer made it, or empty; opaque to the chain
  std::string Prev;  // hex of the previous entry's hash
  std::string Data;  // the exact bytes of the JSON data value; never re-encoded
  std::string Hash;  // hex of this entry's hash
  std::string Sig;   // hex of the Ed25519 signature of the hash bytes, or empty
};

// The 32-byte entry hash of the given content, chained to prev.
Hash entryHash(std::uint64_t seq, std::string_view time, std::string_view data, const Hash& prev);

// Feeds one length-framed field to the digest: its length as 8 bytes big-endian, then
// its bytes. The framing keeps two different field splits from hashing alike.
void writeField(crypto::Sha256& sink, std::span<const std::uint8_t> field);

// Decodes a 64-digit hex hash (either case). Errors: the hex decoder's, or
// "hash is not 32 bytes".
[[nodiscard]] Result<Hash> decodeHash(std::string_view hex);

// Reads one line into an Entry: a JSON object, keys matched without regard to case,
// unknown keys ignored, "seq" a plain non-negative integer, "data" any JSON value kept
// as its exact text. The error is the JSON reader's.
[[nodiscard]] Result<Entry> ParseEntry(std::string_view line);
// ParseEntry into entry, whose strings keep their memory, for a reader of many lines. On
// an error entry holds part of the line.
[[nodiscard]] Status ParseEntryInto(std::string_view line, Entry& entry);

// Appends the entry as compact JSON in key order, "sig" left out when empty, without a
// line feed. Data is inserted byte for byte (null when it is empty).
void AppendEntryJson(std::string& out, const Entry& entry);

// The whole line for the entry: its JSON and one line feed.
std::string EntryLine(const Entry& entry);

}  // namespace tarvel::audit
