#include "tarvel/crypto/pem.h"

#include <algorithm>
#include <array>
#include <utility>

namespace tarvel::crypto {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::size_t kLineLength = 64;                     // Base64 characters per line
constexpr std::size_t kBytesPerLine = kLineLength / 4 * 3;  // 48
constexpr std::string_view kBeginPrefix = "-----BEGIN ";
constexpr std::string_view kEndPrefix = "-----END ";
constexpr std::string_view kDashes = "-----";

constexpr std::int8_t kInvalid = -1;
constexpr std::int8_t kPad = 64;
constexpr std::array<std::int8_t, 256> kSextets = [] {
  std::array<std::int8_t, 256> table{};
  table.fill(kInvalid);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  }
  table['='] = kPad;
  return table;
}();

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimRight(std::string_view text) {
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Appends the Base64 of up to three bytes held in the top of group: chars of 2, 3 or 4
// for 1, 2 or 3 bytes, padded with '=' to four characters.
void appendQuad(std::string& out, std::uint32_t group, int chars) {
  for (int k = 0; k < 4; ++k) out += k < chars ? kAlphabet[(group >> (18 - 6 * k)) & 63] : '=';
}

void appendBase64(std::string& out, std::span<const std::uint8_t> bytes) {
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < n; ++k) group |= std::uint32_t{bytes[i + k]} << (16 - 8 * k);
    appendQuad(out, group, static_cast<int>(n) + 1);
  }
}

std::size_t base64Length(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

enum class Spaces { Rejected, Skipped };

// Decodes Base64 as it is fed, so a PEM body is read line by line without first being
// gathered into a buffer of its own: the body may be a key. Strict, so that each byte
// string has exactly one accepted text: whole groups of four, '=' only as the padding
// of the last group, and the bits the padding leaves over all zero.
class Base64Reader {
 public:
  Base64Reader(Spaces spaces, std::size_t sizeHint) : spaces_(spaces) {
    out_.reserve(sizeHint / 4 * 3);
  }
  ~Base64Reader() { Wipe(group_.data(), group_.size()); }
  Base64Reader(const Base64Reader&) = delete;
  Base64Reader& operator=(const Base64Reader&) = delete;

  // False as soon as the text cannot be valid Base64.
  bool Add(std::string_view text) {
    for (char c : text) {
      if (spaces_ == Spaces::Skipped && isSpace(c)) continue;
      const std::int8_t value = kSextets[static_cast<unsigned char>(c)];
      if (value == kInvalid || ended_) return false;
      group_[filled_++] = value;
      if (filled_ == group_.size() && !takeGroup()) return false;
    }
    return true;
  }

  // The bytes, when the text ended on a group boundary.
  std::optional<SecureBytes> Finish() {
    if (filled_ != 0) return std::nullopt;
    return std::move(out_);
  }

 private:
  bool takeGroup() {
    filled_ = 0;
    const auto [a, b, c, d] = group_;
    if (a == kPad || b == kPad || (c == kPad && d != kPad)) return false;
    const int bytes = c == kPad ? 1 : d == kPad ? 2 : 3;
    const auto bits = [](std::int8_t v) { return v == kPad ? 0u : static_cast<std::uint32_t>(v); };
    const std::uint32_t group = bits(a) << 18 | bits(b) << 12 | bits(c) << 6 | bits(d);
    if ((group & (0xffffffu >> (8 * bytes))) != 0) return false;
    for (int k = 0; k < bytes; ++k) {
      out_.push_back(static_cast<std::uint8_t>(group >> (16 - 8 * k)));
    }
    ended_ = bytes < 3;
    return true;
  }

  Spaces spaces_;
  SecureBytes out_;
  std::array<std::int8_t, 4> group_{};
  std::size_t filled_ = 0;
  bool ended_ = false;  // a padded group ends the data
};

// The lines of a text from a position on, without their line feeds. Trailing white space,
// the carriage return of CRLF files among it, is dropped, so that files edited on other
// systems read the same.
class Lines {
 public:
  Lines(std::string_view text, std::size_t pos) : text_(text), pos_(pos) {}
  bool done() const { return pos_ >= text_.size(); }
  std::string_view Next() {
    const std::size_t end = std::min(text_.find('\n', pos_), text_.size());
    const std::string_view line = text_.substr(pos_, end - pos_);
    pos_ = std::min(end + 1, text_.size());
    return trimRight(line);
  }

 private:
  std::string_view text_;
  std::size_t pos_;
};

bool isHeaderLine(std::string_view line) {
  return line.find(':') != std::string_view::npos && !line.starts_with(kDashes);
}

// Header lines carry nothing this reader needs. When present they must be closed by a
// blank line; otherwise a block with a stray colon would have its first lines dropped.
bool skipHeaders(Lines& lines) {
  bool sawHeader = false;
  while (!lines.done()) {
    Lines ahead = lines;
    if (!isHeaderLine(ahead.Next())) break;
    lines = ahead;
    sawHeader = true;
  }
  return !sawHeader || (!lines.done() && lines.Next().empty());
}

bool isEndLine(std::string_view line, std::string_view label) {
  return line.size() == kEndPrefix.size() + label.size() + kDashes.size() &&
         line.starts_with(kEndPrefix) && line.ends_with(kDashes) &&
         line.substr(kEndPrefix.size(), label.size()) == label;
}

// The block whose begin line starts at begin, when it is well formed throughout.
std::optional<PemBlock> parseBlock(std::string_view text, std::size_t begin) {
  Lines lines(text, begin);
  const std::string_view beginLine = lines.Next();
  if (beginLine.size() < kBeginPrefix.size() + kDashes.size() || !beginLine.ends_with(kDashes)) {
    return std::nullopt;
  }
  const std::string_view label = beginLine.substr(
      kBeginPrefix.size(), beginLine.size() - kBeginPrefix.size() - kDashes.size());
  if (!skipHeaders(lines)) return std::nullopt;
  Base64Reader body(Spaces::Skipped, 0);
  while (!lines.done()) {
    const std::string_view line = lines.Next();
    // No Base64 line starts with a dash, so this is the end line or the block is broken.
    if (line.starts_with(kDashes)) {
      if (!isEndLine(line, label)) return std::nullopt;
      auto bytes = body.Finish();
      if (!bytes) return std::nullopt;
      return PemBlock{std::string(label), std::move(*bytes)};
    }
    if (!body.Add(line)) return std::nullopt;
  }
  return std::nullopt;
}

// The next begin marker at or after from that starts a line.
std::size_t findBeginLine(std::string_view text, std::size_t from) {
  for (std::size_t at = text.find(kBeginPrefix, from); at != std::string_view::npos;
       at = text.find(kBeginPrefix, at + 1)) {
    if (at == 0 || text[at - 1] == '\n') return at;
  }
  return std::string_view::npos;
}

}  // namespace

std::string PemEncode(std::string_view type, std::span<const std::uint8_t> bytes) {
  const std::size_t encoded = base64Length(bytes.size());
  const std::size_t lineFeeds = (encoded + kLineLength - 1) / kLineLength;
  std::string out;
  // Reserved in full so the text, which may encode a key, is never copied by a growing
  // buffer into memory that is freed unwiped.
  out.reserve(kBeginPrefix.size() + kEndPrefix.size() + 2 * (type.size() + kDashes.size() + 1) +
              encoded + lineFeeds);
  out.append(kBeginPrefix).append(type).append(kDashes) += '\n';
  for (std::size_t i = 0; i < bytes.size(); i += kBytesPerLine) {
    appendBase64(out, bytes.subspan(i, std::min(kBytesPerLine, bytes.size() - i)));
    out += '\n';
  }
  out.append(kEndPrefix).append(type).append(kDashes) += '\n';
  return out;
}

std::optional<PemBlock> PemDecodeFirst(std::string_view text) {
  for (std::size_t at = findBeginLine(text, 0); at != std::string_view::npos;
       at = findBeginLine(text, at + 1)) {
    if (auto block = parseBlock(text, at)) return block;
  }
  return std::nullopt;
}

std::string Base64Encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(base64Length(bytes.size()));
  appendBase64(out, bytes);
  return out;
}

std::optional<SecureBytes> Base64Decode(std::string_view text) {
  Base64Reader reader(Spaces::Rejected, text.size());
  if (!reader.Add(text)) return std::nullopt;
  return reader.Finish();
}

}  // namespace tarvel::crypto
