// AppendJsonText for a value still encoded. Log lines carry nested objects and arrays
// that are only ever printed: walking their text once and writing as it goes costs far
// less than building a json::Value (a map node per member) to print and free at once.
#include <algorithm>
#include <cstring>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include "tarvel/base/append.h"
#include "tarvel/log/value.h"

namespace tarvel::log {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDelimiter(char c) { return isSpace(c) || c == ',' || c == ':' || c == ']' || c == '}'; }

// Short member lists (the usual case) sort in place without the temporary buffer that
// std::stable_sort allocates; long ones must not cost quadratic time.
constexpr std::size_t kInsertionSortLimit = 16;

// One member of an object being written: its key (in the text, or decoded into the
// writer's decodedKeys) and its value, still encoded.
struct Member {
  std::string_view key;
  json::RawValue value;
};

// Keys that had to be decoded (escapes, bytes beyond ASCII: rare in logs) for the value
// being written; a list, so that adding a key never moves the others.
using DecodedKeys = std::list<std::string>;

// Whether a plain JSON integer (no fraction or exponent) prints as its own digits:
// below 1e6 AppendFloatText uses plain notation, and every integer of up to six digits
// is a double exactly. Most numbers nested in logs are such ids and counts.
bool printsAsItself(std::string_view number) {
  const std::size_t sign = number.front() == '-' ? 1 : 0;
  const std::size_t digits = number.size() - sign;
  return digits >= 1 && digits <= 6 &&
         std::all_of(number.begin() + static_cast<std::ptrdiff_t>(sign), number.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// Walks text that the reader has already validated, so nothing is checked here but the
// two things json::Parse refuses in valid JSON: numbers beyond the range of a double and
// nesting deeper than json::kMaxDepth. Members of the objects being written are kept on
// one stack, so that a line's objects share one allocation.
class TextWriter {
 public:
  TextWriter(std::string& out, std::vector<Member>& members, DecodedKeys& decodedKeys)
      : out_(out), members_(members), decodedKeys_(decodedKeys) {}

  Status value(json::RawValue value, int depth) {
    switch (value.type) {
      case json::Type::Null: out_ += "<nil>"; return {};
      case json::Type::Bool: out_ += value.text.front() == 't' ? "true" : "false"; return {};
      case json::Type::Number: return number(value);
      case json::Type::String: appendContent(out_, value.text); return {};
      case json::Type::Array: return array(value.text, depth + 1);
      case json::Type::Object: return object(value.text, depth + 1);
    }
    return {};
  }

 private:
  static Error tooDeep() {
    return Error("JSON nesting is deeper than " + std::to_string(json::kMaxDepth) + " levels");
  }

  // Plain ASCII without escapes is used as it is; anything else is decoded (invalid UTF-8
  // becoming U+FFFD), exactly as json::Parse decodes it.
  static bool plain(std::string_view body) {
    return std::all_of(body.begin(), body.end(), [](char c) { return c != '\\' && static_cast<unsigned char>(c) < 0x80; });
  }
  static void appendContent(std::string& out, std::string_view literal) {
    const std::string_view body = literal.substr(1, literal.size() - 2);
    if (plain(body)) {
      out += body;
    } else {
      json::AppendUnquoted(out, literal);
    }
  }

  Status number(json::RawValue value) {
    if (printsAsItself(value.text)) {
      out_ += value.text;
      return {};
    }
    auto n = json::DecodeDouble(value);
    if (!n) return Fail(n.error());
    AppendFloatText(out_, *n);
    return {};
  }

  void skipSpace(std::string_view text, std::size_t& pos) {
    while (pos < text.size() && isSpace(text[pos])) ++pos;
  }

  // The value that starts at pos (after white space), and pos moved past it.
  json::RawValue next(std::string_view text, std::size_t& pos) {
    skipSpace(text, pos);
    const std::size_t start = pos;
    const char first = text[pos];
    json::Type type;
    if (first == '"') {
      pos = stringEnd(text, pos);
      type = json::Type::String;
    } else if (first == '{' || first == '[') {
      pos = containerEnd(text, pos);
      type = first == '{' ? json::Type::Object : json::Type::Array;
    } else {
      while (pos < text.size() && !isDelimiter(text[pos])) ++pos;
      type = first == 'n' ? json::Type::Null : first == 't' || first == 'f' ? json::Type::Bool : json::Type::Number;
    }
    return {text.substr(start, pos - start), type};
  }

  // Just past the string literal that starts at pos: its closing quote is the first one
  // not escaped.
  static std::size_t stringEnd(std::string_view text, std::size_t pos) {
    for (std::size_t i = pos + 1;; ++i) {
      const char* quote = static_cast<const char*>(std::memchr(text.data() + i, '"', text.size() - i));
      i = static_cast<std::size_t>(quote - text.data());
      std::size_t backslashes = 0;
      while (text[i - 1 - backslashes] == '\\') ++backslashes;
      if (backslashes % 2 == 0) return i + 1;
    }
  }

  // Just past the array or object that starts at pos.
  static std::size_t containerEnd(std::string_view text, std::size_t pos) {
    std::size_t open = 0;
    for (;; ++pos) {
      switch (text[pos]) {
        case '"': pos = stringEnd(text, pos) - 1; break;
        case '{':
        case '[': ++open; break;
        case '}':
        case ']':
          if (--open == 0) return pos + 1;
          break;
        default: break;
      }
    }
  }

  // After a value inside a container: true when a comma (and so another value) follows.
  bool more(std::string_view text, std::size_t& pos) {
    skipSpace(text, pos);
    return text[pos++] == ',';
  }

  Status array(std::string_view text, int depth) {
    if (depth > json::kMaxDepth) return Fail(tooDeep());
    out_ += '[';
    std::size_t pos = 1;
    skipSpace(text, pos);
    if (text[pos] != ']') {
      bool first = true;
      do {
        if (!std::exchange(first, false)) out_ += ' ';
        if (auto written = value(next(text, pos), depth); !written) return written;
      } while (more(text, pos));
    }
    out_ += ']';
    return {};
  }

  // Members in ascending byte order of their keys; of repeated keys the last one wins.
  Status object(std::string_view text, int depth) {
    if (depth > json::kMaxDepth) return Fail(tooDeep());
    const std::size_t base = members_.size();
    collect(text);
    sortMembers(base);
    out_ += "map[";
    Status status = writeMembers(base, depth);
    members_.resize(base);
    out_ += ']';
    return status;
  }

  void collect(std::string_view text) {
    std::size_t pos = 1;
    skipSpace(text, pos);
    if (text[pos] == '}') return;
    do {
      const json::RawValue key = next(text, pos);
      skipSpace(text, pos);
      ++pos;  // the colon
      Member& member = members_.emplace_back();
      const std::string_view body = key.text.substr(1, key.text.size() - 2);
      if (plain(body)) {
        member.key = body;
      } else {
        std::string& decoded = decodedKeys_.emplace_back();
        json::AppendUnquoted(decoded, key.text);
        member.key = decoded;
      }
      member.value = next(text, pos);
    } while (more(text, pos));
  }

  std::string_view keyOf(std::size_t i) const { return members_[i].key; }

  void sortMembers(std::size_t base) {
    // Keys mostly differ in their first byte: decide that without a call to compare.
    const auto less = [](const Member& a, const Member& b) {
      if (!a.key.empty() && !b.key.empty() && a.key.front() != b.key.front()) {
        return static_cast<unsigned char>(a.key.front()) < static_cast<unsigned char>(b.key.front());
      }
      return a.key < b.key;
    };
    const auto first = members_.begin() + static_cast<std::ptrdiff_t>(base);
    if (members_.size() - base > kInsertionSortLimit) {
      std::stable_sort(first, members_.end(), less);
      return;
    }
    for (auto i = first + (first != members_.end() ? 1 : 0); i < members_.end(); ++i) {
      for (auto j = i; j > first && less(*j, *(j - 1)); --j) std::iter_swap(j, j - 1);
    }
  }

  // A member superseded by a later one with the same key is not written, but a number
  // beyond the range of a double in it still fails the whole value, as in json::Parse.
  Status writeMembers(std::size_t base, int depth) {
    bool first = true;
    for (std::size_t i = base; i < members_.size(); ++i) {
      const json::RawValue member = members_[i].value;
      if (i + 1 < members_.size() && keyOf(i + 1) == keyOf(i)) {
        std::string discarded;
        std::vector<Member> discardedMembers;
        TextWriter check(discarded, discardedMembers, decodedKeys_);
        if (auto checked = check.value(member, depth); !checked) return checked;
        continue;
      }
      if (std::exchange(first, false)) {
        AppendAll(out_, keyOf(i), ':');
      } else {
        AppendAll(out_, ' ', keyOf(i), ':');
      }
      if (auto written = value(member, depth); !written) return written;
    }
    return {};
  }

  std::string& out_;
  std::vector<Member>& members_;
  DecodedKeys& decodedKeys_;
};

}  // namespace

Status AppendJsonText(std::string& out, json::RawValue value) {
  // Kept from call to call: most values need no allocation for their members.
  thread_local std::vector<Member> members;
  thread_local DecodedKeys decodedKeys;
  members.clear();
  if (members.capacity() > 1024) members.shrink_to_fit();
  Status status = TextWriter(out, members, decodedKeys).value(value, 0);
  decodedKeys.clear();
  return status;
}

}  // namespace tarvel::log
