#include "tarvel/audit/chain.h"

#include <algorithm>
#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tarvel/crypto/hex.h"
#include "tarvel/json/reader.h"
#include "tarvel/json/writer.h"

namespace tarvel::audit {
namespace {

std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::array<std::uint8_t, 8> bigEndian(std::uint64_t v) {
  std::array<std::uint8_t, 8> out;
  for (int i = 7; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v);
    v >>= 8;
  }
  return out;
}

constexpr std::array<std::string_view, 6> kEntryFields = {"seq", "time", "prev", "data", "hash", "sig"};

// Collects length-framed fields and feeds them to the digest in as few calls as it can:
// each call into OpenSSL buffers the partial block anew, and an entry has ten pieces (five
// lengths, five fields). A field longer than the buffer goes to the digest directly.
class FramedInput {
 public:
  explicit FramedInput(crypto::Sha256& sink) : sink_(sink) {}
  void Add(std::span<const std::uint8_t> field) {
    append(bigEndian(field.size()));
    append(field);
  }
  void Flush() {
    sink_.Update(std::span(buffer_).first(used_));
    used_ = 0;
  }

 private:
  void append(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > buffer_.size() - used_) {
      Flush();
      if (bytes.size() > buffer_.size()) return sink_.Update(bytes);
    }
    std::ranges::copy(bytes, buffer_.begin() + static_cast<std::ptrdiff_t>(used_));
    used_ += bytes.size();
  }

  crypto::Sha256& sink_;
  std::array<std::uint8_t, 1024> buffer_;
  std::size_t used_ = 0;
};

// The hex decoder's result for the usual case, 64 hex digits (either case), in one pass;
// false for anything else, which the general decoder then reads (and words its error).
// Every line has two hashes to decode, so they go sixteen digits at a time where the
// processor has SSE2 (every x86-64 one does).
#if defined(__SSE2__)
bool decodeWholeHash(std::string_view hex, Hash& hash) {
  if (hex.size() != 2 * hash.size()) return false;
  const auto below = [](__m128i x, char limit) {  // x < limit, unsigned, bytewise
    return _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(static_cast<char>(limit - 1))), x);
  };
  int valid = 0xffff;
  for (std::size_t k = 0; k < 4; ++k) {
    const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hex.data() + 16 * k));
    const __m128i digit = _mm_sub_epi8(text, _mm_set1_epi8('0'));
    // Setting 0x20 makes A-F a-f and maps no byte outside them onto a-f.
    const __m128i letter = _mm_sub_epi8(_mm_or_si128(text, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
    const __m128i isDigit = below(digit, 10), isLetter = below(letter, 6);
    valid &= _mm_movemask_epi8(_mm_or_si128(isDigit, isLetter));
    const __m128i value = _mm_or_si128(_mm_and_si128(isDigit, digit),
                                       _mm_and_si128(isLetter, _mm_add_epi8(letter, _mm_set1_epi8(10))));
    // Each 16-bit lane holds a byte's high digit (low half) and low digit (high half).
    const __m128i pairs = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(value, _mm_set1_epi16(0xff)), 4),
                                       _mm_srli_epi16(value, 8));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(hash.data() + 8 * k), _mm_packus_epi16(pairs, pairs));
  }
  return valid == 0xffff;
}
#else
// The value of each hex digit (either case), 0xff for every other byte.
constexpr std::array<std::uint8_t, 256> kHexValues = [] {
  std::array<std::uint8_t, 256> values{};
  values.fill(0xff);
  for (int i = 0; i < 10; ++i) values['0' + i] = static_cast<std::uint8_t>(i);
  for (int i = 0; i < 6; ++i) values['a' + i] = values['A' + i] = static_cast<std::uint8_t>(10 + i);
  return values;
}();

bool decodeWholeHash(std::string_view hex, Hash& hash) {
  if (hex.size() != 2 * hash.size()) return false;
  unsigned invalid = 0;
  for (std::size_t i = 0; i < hash.size(); ++i) {
    const std::uint8_t high = kHexValues[static_cast<unsigned char>(hex[2 * i])];
    const std::uint8_t low = kHexValues[static_cast<unsigned char>(hex[2 * i + 1])];
    invalid |= high | low;
    hash[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return invalid < 0x10;
}
#endif

// The writer's own layout, read without the general reader: keys in order, no white
// space, seq a plain decimal of at most 19 digits, strings of printable ASCII without
// escapes, hash and sig of their hex lengths. The head up to "data" is read from the
// front, hash and sig from the back, and what lies between must validate as one JSON
// value. A valid value ends where it ends, whatever follows it, so the general reader
// finds the same members in every line read here; every other line (false) goes to it.
class WriterLayout {
 public:
  explicit WriterLayout(std::string_view line) : rest_(line) {}

  bool Read(Entry& entry) {
    if (!take("{\"seq\":") || !seq(entry.Seq) || !take(",\"time\":\"") || !string(entry.Time) ||
        !take(",\"prev\":\"") || !string(entry.Prev) || !take(",\"data\":")) {
      return false;
    }
    if (!tail(entry)) return false;
    auto data = json::Validate(rest_);
    if (!data) return false;
    entry.Data.assign(data->text);
    return true;
  }

 private:
  static constexpr std::size_t kHashDigits = 2 * sizeof(Hash);
  static constexpr std::size_t kSigDigits = 128;

  // ASCII without a control byte, a quote or a backslash: what a JSON string holds as it
  // stands. Hashes are most of it, so it goes sixteen bytes at a time where it can.
  static bool plain(std::string_view text) {
    std::size_t i = 0;
    unsigned other = 0;
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(' '), quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
    for (; text.size() - i >= 16; i += 16) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
      // Compared as signed, bytes of 0x80 and above lie below the space with the controls.
      const __m128i stop = _mm_or_si128(_mm_cmplt_epi8(chunk, space),
                                        _mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)));
      other |= static_cast<unsigned>(_mm_movemask_epi8(stop));
    }
#endif
    for (; i < text.size(); ++i) {
      const auto byte = static_cast<unsigned char>(text[i]);
      other |= static_cast<unsigned>(byte < 0x20 || byte >= 0x80 || byte == '"' || byte == '\\');
    }
    return other == 0;
  }

  bool take(std::string_view prefix) {
    if (!rest_.starts_with(prefix)) return false;
    rest_.remove_prefix(prefix.size());
    return true;
  }

  bool seq(std::uint64_t& value) {
    std::size_t n = 0;
    while (n < rest_.size() && n < 20 && rest_[n] >= '0' && rest_[n] <= '9') ++n;
    if (n == 0 || n > 19 || (n > 1 && rest_[0] == '0')) return false;
    value = 0;
    for (char c : rest_.substr(0, n)) value = 10 * value + static_cast<std::uint64_t>(c - '0');
    rest_.remove_prefix(n);
    return true;
  }

  // A string's content and its closing quote.
  bool string(std::string& out) {
    const std::size_t quote = rest_.find('"');
    if (quote == std::string_view::npos || !plain(rest_.substr(0, quote))) return false;
    out.assign(rest_.substr(0, quote));
    rest_.remove_prefix(quote + 1);
    return true;
  }

  // ,"hash":"H"} or ,"hash":"H","sig":"S"} at the end; rest_ keeps what lies before.
  bool tail(Entry& entry) {
    constexpr std::string_view kHash = ",\"hash\":\"", kSig = "\",\"sig\":\"", kEnd = "\"}";
    if (!rest_.ends_with(kEnd)) return false;
    rest_.remove_suffix(kEnd.size());
    std::string_view sig;
    if (rest_.size() > kSigDigits + kSig.size() &&
        rest_.substr(rest_.size() - kSigDigits - kSig.size(), kSig.size()) == kSig) {
      sig = rest_.substr(rest_.size() - kSigDigits);
      rest_.remove_suffix(kSigDigits + kSig.size());
    }
    if (rest_.size() < kHashDigits + kHash.size()) return false;
    const std::string_view hash = rest_.substr(rest_.size() - kHashDigits);
    rest_.remove_suffix(kHashDigits);
    if (!rest_.ends_with(kHash) || !plain(hash) || !plain(sig)) return false;
    rest_.remove_suffix(kHash.size());
    entry.Hash.assign(hash);
    entry.Sig.assign(sig);
    return true;
  }

  std::string_view rest_;
};

// Every line the writer did not lay out, read member by member.
Status parseAnyLayout(std::string_view line, Entry& entry) {
  entry.Seq = 0;
  entry.Data.clear();
  std::string* const strings[] = {nullptr, &entry.Time, &entry.Prev, nullptr, &entry.Hash, &entry.Sig};
  for (std::string* field : strings) {
    if (field != nullptr) field->clear();
  }
  auto setField = [&entry, &strings](std::size_t field, json::RawValue value) -> Status {
    if (field == 3) {
      entry.Data.assign(value.text);
      return {};
    }
    if (field != 0) return json::DecodeStringInto(value, *strings[field]);
    auto seq = json::DecodeUint64(value);
    if (!seq) return Fail(seq.error());
    entry.Seq = *seq;
    return {};
  };
  return json::DecodeObject(line, kEntryFields, setField);
}

}  // namespace

void writeField(crypto::Sha256& sink, std::span<const std::uint8_t> field) {
  sink.Update(bigEndian(field.size()));
  sink.Update(field);
}

Hash entryHash(std::uint64_t seq, std::string_view time, std::string_view data, const Hash& prev) {
  // One digest context per thread: verification hashes millions of short inputs, and
  // creating an OpenSSL context for each would cost more than the hashing itself.
  thread_local crypto::Sha256 sha;
  FramedInput input(sha);
  input.Add(bytesOf(kDomainTag));
  input.Add(bigEndian(seq));
  input.Add(prev);
  input.Add(bytesOf(time));
  input.Add(bytesOf(data));
  input.Flush();
  return sha.Finish();
}

Result<Hash> decodeHash(std::string_view hex) {
  Hash hash{};
  if (decodeWholeHash(hex, hash)) return hash;
  auto size = crypto::HexDecodeInto(hex, hash);
  if (!size) return Fail(size.error());
  if (*size != hash.size()) return Fail("hash is not 32 bytes");
  return hash;
}

Result<Entry> ParseEntry(std::string_view line) {
  Entry entry;
  if (auto parsed = ParseEntryInto(line, entry); !parsed) return Fail(parsed.error());
  return entry;
}

Status ParseEntryInto(std::string_view line, Entry& entry) {
  if (WriterLayout(line).Read(entry)) return {};
  return parseAnyLayout(line, entry);
}

void AppendEntryJson(std::string& out, const Entry& entry) {
  json::Writer w(out);
  w.BeginObject();
  w.Key("seq").Uint(entry.Seq);
  w.Key("time").String(entry.Time);
  w.Key("prev").String(entry.Prev);
  w.Key("data");
  if (entry.Data.empty()) {
    w.Null();
  } else {
    w.Raw(entry.Data);
  }
  w.Key("hash").String(entry.Hash);
  if (!entry.Sig.empty()) w.Key("sig").String(entry.Sig);
  w.EndObject();
}

std::string EntryLine(const Entry& entry) {
  std::string line;
  line.reserve(entry.Data.size() + entry.Time.size() + entry.Sig.size() + 200);
  AppendEntryJson(line, entry);
  line += '\n';
  return line;
}

}  // namespace tarvel::audit
