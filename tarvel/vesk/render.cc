#include "tarvel/vesk/render.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "tarvel/base/append.h"
#include "tarvel/base/quote.h"
#include "tarvel/base/terminal_text.h"
#include "tarvel/base/utf8.h"
#include "tarvel/base/word_scan.h"
#include "tarvel/json/value.h"
#include "tarvel/log/time.h"

namespace tarvel::vesk {
namespace {

// Every value is rendered straight into the line buffer: numbers go through a small stack
// buffer, so an attribute costs no allocation once the line buffer has grown.
template <class Number>
void appendNumber(std::string& buf, Number value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  buf.append(digits, result.ptr);
}

// The first byte from i on that a quoted string cannot copy as it stands: a control, DEL,
// a byte of a multi-byte sequence, '"' or a backslash; text.size() when there is none.
std::size_t nextSpecialInQuotes(std::string_view text, std::size_t i) {
  for (; text.size() - i >= 8; i += 8) {
    const std::uint64_t word = swar::LoadWord(text.data() + i);
    const std::uint64_t special = (word & swar::kHighBits) | swar::BytesBelow(word, 0x20) |
                                  swar::BytesEqual(word, 0x7f) | swar::BytesEqual(word, '"') |
                                  swar::BytesEqual(word, '\\');
    if (special != 0) return i + swar::FirstFlagged(special);
  }
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') return i;
  }
  return i;
}

// The length of the printable multi-byte character at text[i] (a byte of 0x80 or above),
// which AppendQuoted keeps as it stands, or 0 for anything it would escape.
std::size_t printableMultiByte(std::string_view text, std::size_t i) {
  return static_cast<std::size_t>(utf8::PrintableWidth(text.substr(i)));
}

// The quoted form of AppendQuoted. Printable text, the usual case for a value quoted for
// its blank or "=", quotes with only \" and \\ escaped, so it is copied here in runs
// instead of being decoded character by character (only the characters beyond ASCII are
// decoded, to see that they are printable); anything else goes to AppendQuoted after all.
void appendQuotedString(std::string& buf, std::string_view text) {
  const std::size_t start = buf.size();
  buf += '"';
  std::size_t copied = 0;
  for (std::size_t i = nextSpecialInQuotes(text, 0); i < text.size(); i = nextSpecialInQuotes(text, i + 1)) {
    const char c = text[i];
    if (c == '"' || c == '\\') {
      buf.append(text.substr(copied, i - copied)).append(1, '\\');
      copied = i;
      continue;
    }
    const std::size_t width = static_cast<unsigned char>(c) >= 0x80 ? printableMultiByte(text, i) : 0;
    if (width == 0) {  // a control, DEL, or a character beyond ASCII that is escaped
      buf.resize(start);
      AppendQuoted(buf, text);
      return;
    }
    i += width - 1;
  }
  buf.append(text.substr(copied));
  buf += '"';
}

// std::round for 0 <= x < 2^63, without the library call: the integral part is exact,
// and so is the fraction left after taking it away.
double roundNonNegative(double x) {
  const double whole = static_cast<double>(static_cast<std::int64_t>(x));
  return x - whole >= 0.5 ? whole + 1 : whole;
}

// AppendFloatText's form of value when it is a decimal of at most six places between
// 1e-4 and 1e6 (counts, ids, status codes, durations in milliseconds: most numbers in
// logs); false for any other value. There the form is plain notation of the shortest
// decimal that reads back as value, and that decimal is the one with the fewest places
// whose division m / 10^k gives value again: the division rounds correctly, as reading
// the decimal does, and below 1e6 doubles lie closer together than 10^-6, so a rounded
// m is the only candidate for each k. Integer arithmetic is far cheaper than the general
// search for the shortest digits.
bool appendShortDecimal(std::string& buf, double value) {
  constexpr double kPowers[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6};
  const double magnitude = std::abs(value);
  if (!(magnitude >= 1e-4 && magnitude < 1e6)) return false;  // NaN fails too
  for (int places = 0; places < 7; ++places) {
    const double scaled = roundNonNegative(magnitude * kPowers[places]);
    if (scaled / kPowers[places] != magnitude) continue;
    const auto digits = static_cast<std::int64_t>(scaled);
    const auto scale = static_cast<std::int64_t>(kPowers[places]);
    if (value < 0) buf += '-';
    appendNumber(buf, digits / scale);
    if (places > 0) {
      char fraction[8];
      std::int64_t rest = digits % scale;
      for (int i = places - 1; i >= 0; --i, rest /= 10) fraction[i] = static_cast<char>('0' + rest % 10);
      buf += '.';
      buf.append(fraction, static_cast<std::size_t>(places));
    }
    return true;
  }
  return false;
}

void appendFloat(std::string& buf, double value) {
  if (!appendShortDecimal(buf, value)) log::AppendFloatText(buf, value);
}

// Strings nested in lists and maps, and the text of errors and other objects, are shown
// bare, so they are made terminal-safe instead of quoted. The text of a nested value
// that vesk decoded is a JSON string: the usual case, checked without a copy.
void appendAny(std::string& buf, const log::LogValue& value) {
  if (const json::Value* json = value.AsJson(); json != nullptr && json->type() == json::Type::String) {
    AppendTerminalSafe(buf, json->AsString());
  } else if (json != nullptr) {
    const std::size_t start = buf.size();
    log::AppendJsonText(buf, *json);
    MakeTerminalSafe(buf, start);
  } else if (const log::LogObject* object = value.AsObject()) {
    AppendTerminalSafe(buf, object->Text());
  } else {
    buf += "<nil>";
  }
}

// Calls render with the attribute's value, resolved first when it is lazy. Only a lazy
// value is copied by resolving; everything else is rendered where it lies.
template <class Render>
void withResolved(const log::LogValue& value, Render render) {
  if (value.kind() == log::LogKind::Lazy) {
    render(value.Resolve());
  } else {
    render(value);
  }
}

// The text form of value, whose kind the caller has already looked up.
void writeValueOfKind(std::string& buf, const log::LogValue& value, log::LogKind kind) {
  switch (kind) {
    case log::LogKind::String: writeString(buf, value.AsString()); return;
    case log::LogKind::Int64: appendNumber(buf, value.AsInt64()); return;
    case log::LogKind::Uint64: appendNumber(buf, value.AsUint64()); return;
    case log::LogKind::Float64: appendFloat(buf, value.AsFloat64()); return;
    case log::LogKind::Bool: buf += value.AsBool() ? "true" : "false"; return;
    case log::LogKind::Duration: log::AppendDuration(buf, value.AsDurationNanos()); return;
    case log::LogKind::Time: log::AppendRfc3339Seconds(buf, value.AsTime()); return;
    case log::LogKind::Any: appendAny(buf, value); return;
    case log::LogKind::Group:
    case log::LogKind::Lazy: AppendTerminalSafe(buf, value.DisplayText()); return;
  }
}

// " key=" for a key or a group prefix that holds a character a terminal would obey.
[[gnu::noinline]] void appendUnsafeKey(std::string& buf, std::string_view prefix, std::string_view key, bool color) {
  buf += ' ';
  writeColor(buf, color, kBlue);
  if (!prefix.empty()) {
    AppendTerminalSafe(buf, prefix);
    buf += '.';
  }
  AppendTerminalSafe(buf, key);
  writeColor(buf, color, kReset);
  buf += '=';
}

void writeLeaf(std::string& buf, std::string_view prefix, std::string_view key, const log::LogValue& value,
               log::LogKind kind, bool color) {
  if (key.empty()) return;
  writeKey(buf, prefix, key, color);
  writeValueOfKind(buf, value, kind);
}

// path is the dotted group path so far; each group extends it in place and cuts it back
// afterwards, so nested groups share one string instead of building a prefix each.
void writeGroup(std::string& buf, std::string& path, std::string_view key, const log::LogValue& group, bool color) {
  const std::size_t outer = path.size();
  if (!path.empty()) path += '.';
  path += key;
  for (const log::LogAttr& member : group.AsGroup()) {
    withResolved(member.value, [&](const log::LogValue& value) {
      if (const log::LogKind kind = value.kind(); kind == log::LogKind::Group) {
        writeGroup(buf, path, member.key, value, color);
      } else {
        writeLeaf(buf, path, member.key, value, kind, color);
      }
    });
  }
  path.resize(outer);
}

}  // namespace

namespace {

// An attribute whose value is lazy or a group. Kept out of line, so that writeAttr stays
// small for the leaves that make up nearly every line.
[[gnu::noinline]] void writeResolvedAttr(std::string& buf, std::string_view prefix, const log::LogAttr& attr,
                                         bool color) {
  withResolved(attr.value, [&](const log::LogValue& value) {
    if (const log::LogKind kind = value.kind(); kind != log::LogKind::Group) {
      writeLeaf(buf, prefix, attr.key, value, kind, color);
      return;
    }
    std::string path(prefix);
    writeGroup(buf, path, attr.key, value, color);
  });
}

}  // namespace

void writeAttr(std::string& buf, std::string_view prefix, const log::LogAttr& attr, bool color) {
  // Most attributes are leaves that need no resolving: their kind is looked up once.
  if (const log::LogKind kind = attr.value.kind(); kind != log::LogKind::Lazy && kind != log::LogKind::Group) {
    writeLeaf(buf, prefix, attr.key, attr.value, kind, color);
    return;
  }
  writeResolvedAttr(buf, prefix, attr, color);
}

void writeValue(std::string& buf, const log::LogValue& value) { writeValueOfKind(buf, value, value.kind()); }

void writeKey(std::string& buf, std::string_view prefix, std::string_view key, bool color) {
  if (!IsTerminalSafe(key) || (!prefix.empty() && !IsTerminalSafe(prefix))) {
    appendUnsafeKey(buf, prefix, key, color);
  } else if (!prefix.empty()) {
    AppendAll(buf, ' ', color ? kBlue : "", prefix, '.', key, color ? kReset : "", '=');
  } else if (color) {
    AppendAll(buf, ' ', kBlue, key, kReset, '=');
  } else {
    AppendAll(buf, ' ', key, '=');
  }
}

void writeString(std::string& buf, std::string_view text) {
  if (needsQuoting(text)) {
    appendQuotedString(buf, text);
  } else {
    buf += text;
  }
}

bool needsQuoting(std::string_view text) {
  if (text.empty()) return true;
  // Every byte of a multi-byte UTF-8 sequence, and every invalid byte (read as U+FFFD),
  // is 0x80 or above, so only single ASCII bytes can be a space, a control, DEL, "=" or
  // '"'. Of the rest only C1 controls and bidi characters count: they start with 0xC2
  // or 0xE2, and only after those bytes is the sequence looked at. Most values are
  // printable ASCII without a blank, "=" or '"', settled by the first, rough test; most
  // of the others hold a blank, settled by the second.
  const auto rough = [](std::uint64_t word) {
    return swar::BytesOutsideAscii(word, 0x21) | swar::BytesEqual(word, '=') | swar::BytesEqual(word, '"');
  };
  if (!swar::AnyFlagged(text, rough, 'a')) return false;
  const auto ascii = [](std::uint64_t word) {
    return swar::BytesBelow(word, 0x21) | swar::BytesEqual(word, '=') | swar::BytesEqual(word, '"') |
           swar::BytesEqual(word, 0x7f);
  };
  if (swar::AnyFlagged(text, ascii, 'a')) return true;
  const auto leadBytes = [](std::uint64_t word) {
    return swar::BytesEqual(word, '\xC2') | swar::BytesEqual(word, '\xE2');
  };
  const auto commandAt = [&](std::size_t i) { return TerminalCommandWidth(text, i) != 0; };
  return swar::FindFirst(text, 0, leadBytes, commandAt) != text.size();
}

}  // namespace tarvel::vesk
