#include "tarvel/crypto/hex.h"

#include <array>
#include <optional>

namespace tarvel::crypto {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

// The value of a hex digit in either case, or -1.
// A table instead of range tests: hashes are decoded for every entry verified, and the
// mix of digits and letters makes range tests mispredict.
constexpr std::array<std::int8_t, 256> kDigitValues = [] {
  std::array<std::int8_t, 256> values{};
  values.fill(-1);
  for (int c = '0'; c <= '9'; ++c) values[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) values[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) values[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - 'A' + 10);
  return values;
}();

int digitValue(char c) { return kDigitValues[static_cast<unsigned char>(c)]; }

void appendHexNumber(std::string& out, std::uint32_t value, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xf];
}

bool isContinuation(unsigned char c) { return (c & 0xc0) == 0x80; }

// The code point of the well-formed UTF-8 sequence at the start of text: no overlong
// forms, no surrogates, nothing above U+10FFFF.
std::optional<char32_t> leadingCodePoint(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0xc2 || lead > 0xf4) return std::nullopt;  // continuation, overlong or too large
  const std::size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
  constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (text.size() < length) return std::nullopt;
  char32_t rune = lead & (0x7f >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if (!isContinuation(byte(i))) return std::nullopt;
    rune = (rune << 6) | (byte(i) & 0x3f);
  }
  const bool surrogate = rune >= 0xd800 && rune <= 0xdfff;
  if (rune < kSmallest[length] || rune > 0x10ffff || surrogate) return std::nullopt;
  return rune;
}

// The offending character in double quotes with backslash escapes, so that an invisible
// or non-ASCII character still shows in the message: printable ASCII as itself, control
// characters as \n or \xNN, a UTF-8 sequence as its code point (\u00e9), a byte that
// starts no valid sequence as \xNN.
std::string quotedCharacter(std::string_view rest) {
  std::string out = "\"";
  const unsigned char c = static_cast<unsigned char>(rest.front());
  constexpr std::string_view kControlLetters = "abtnvfr";  // \a = 7 ... \r = 13
  if (c == '"' || c == '\\') {
    out += '\\';
    out += static_cast<char>(c);
  } else if (c >= 0x20 && c < 0x7f) {
    out += static_cast<char>(c);
  } else if (c >= 7 && c <= 13) {
    out += '\\';
    out += kControlLetters[c - 7];
  } else if (auto rune = c >= 0x80 ? leadingCodePoint(rest) : std::nullopt) {
    out += *rune > 0xffff ? "\\U" : "\\u";
    appendHexNumber(out, *rune, *rune > 0xffff ? 8 : 4);
  } else {
    out += "\\x";
    appendHexNumber(out, c, 2);
  }
  out += '"';
  return out;
}

// Character faults are looked for in the whole text before parity, so that a message
// names the actual fault rather than "odd" for text that is not hex at all.
[[nodiscard]] Status checkHex(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (digitValue(text[i]) < 0) {
      return Fail("invalid hex character " + quotedCharacter(text.substr(i)) + " at offset " +
                  std::to_string(i));
    }
  }
  if (text.size() % 2 != 0) return Fail("odd number of hex digits");
  return {};
}

// Decodes checked text into out, which holds text.size() / 2 bytes.
void decodeChecked(std::string_view text, std::span<std::uint8_t> out) {
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::uint8_t>(digitValue(text[2 * i]) << 4 | digitValue(text[2 * i + 1]));
  }
}

}  // namespace

std::string HexEncode(std::span<const std::uint8_t> bytes) {
  std::string out;
  AppendHex(out, bytes);
  return out;
}

void AppendHex(std::string& out, std::span<const std::uint8_t> bytes) {
  std::size_t at = out.size();
  out.resize(at + 2 * bytes.size());
  for (std::uint8_t b : bytes) {
    out[at++] = kDigits[b >> 4];
    out[at++] = kDigits[b & 0xf];
  }
}

Result<std::vector<std::uint8_t>> HexDecode(std::string_view text) {
  if (auto checked = checkHex(text); !checked) return Fail(checked.error());
  std::vector<std::uint8_t> out(text.size() / 2);
  decodeChecked(text, out);
  return out;
}

Result<std::size_t> HexDecodeInto(std::string_view text, std::span<std::uint8_t> out) {
  if (auto checked = checkHex(text); !checked) return Fail(checked.error());
  const std::size_t length = text.size() / 2;
  if (length == out.size()) decodeChecked(text, out);
  return length;
}

}  // namespace tarvel::crypto
