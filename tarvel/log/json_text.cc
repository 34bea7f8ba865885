// AppendJsonText for a value still encoded. Log lines carry nested objects and arrays
// that are only ever printed: walking their text once and writing as it goes costs far
// less than building a json::Value (a map node per member) to print and free at once.
// An object's members are written in key order, so each member's value must be found
// before any is written; finding where a nested container ends by reading it would, at
// every level, cost a value's size times its depth. So one pass first notes where every
// container ends, and the writer steps over a container in one step: each byte is read
// a few times, however deep it lies.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <list>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tarvel/base/append.h"
#include "tarvel/base/word_scan.h"
#include "tarvel/log/value.h"

namespace tarvel::log {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDelimiter(char c) { return isSpace(c) || c == ',' || c == ':' || c == ']' || c == '}'; }

// Short member lists (the usual case) sort in place without the temporary buffer that
// std::stable_sort allocates; long ones must not cost quadratic time.
constexpr std::size_t kInsertionSortLimit = 16;

// One member of an object being written: its key (in the text, or decoded into the
// writer's decodedKeys) and its value, still encoded, with its number among the
// containers when it is one.
struct Member {
  std::string_view key;
  json::RawValue value;
  std::size_t container = 0;
};

// Where one array or object of the value being written ends: the offset just past its
// closing bracket, and the number of containers that open before that, which is the
// number of the first container after it. Containers are numbered in the order they open.
struct ContainerEnd {
  std::size_t end = 0;
  std::size_t next = 0;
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

// Just past the string literal that starts at pos: its closing quote is the first one
// not escaped.
std::size_t stringEnd(std::string_view text, std::size_t pos) {
  for (std::size_t i = pos + 1;; ++i) {
    const char* quote = static_cast<const char*>(std::memchr(text.data() + i, '"', text.size() - i));
    i = static_cast<std::size_t>(quote - text.data());
    std::size_t backslashes = 0;
    while (text[i - 1 - backslashes] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return i + 1;
  }
}

// The first quote or bracket from pos on, or text.size(): the bytes that open or close
// strings and containers. Everything between them is passed over eight bytes at a time.
std::size_t nextStructural(std::string_view text, std::size_t pos) {
  const auto candidates = [](std::uint64_t word) {
    const std::uint64_t folded = word | (swar::kOnes * 0x20);  // '[' becomes '{', ']' becomes '}'
    return swar::BytesEqual(word, '"') | swar::BytesEqual(folded, '{') | swar::BytesEqual(folded, '}');
  };
  return swar::FindFirst(text, pos, candidates, [&](std::size_t i) {
    const char c = text[i];
    return c == '"' || c == '[' || c == ']' || c == '{' || c == '}';
  });
}

Error tooDeep() { return Error("JSON nesting is deeper than " + std::to_string(json::kMaxDepth) + " levels"); }

// Notes where every array and object of text (a valid JSON value) ends, numbered in the
// order they open, in one pass; fails on nesting deeper than json::kMaxDepth. open holds
// the numbers of the containers not yet closed.
Status findContainerEnds(std::string_view text, std::vector<ContainerEnd>& ends, std::vector<std::size_t>& open) {
  ends.clear();
  open.clear();
  for (std::size_t pos = nextStructural(text, 0); pos < text.size(); pos = nextStructural(text, pos + 1)) {
    switch (text[pos]) {
      case '"':
        pos = stringEnd(text, pos) - 1;
        break;
      case '[':
      case '{':
        if (open.size() == static_cast<std::size_t>(json::kMaxDepth)) return Fail(tooDeep());
        open.push_back(ends.size());
        ends.emplace_back();
        break;
      default:
        ends[open.back()] = {pos + 1, ends.size()};
        open.pop_back();
        break;
    }
  }
  return {};
}

// One value inside the value being written and, for an array or object, its number
// among the containers.
struct Item {
  json::RawValue value;
  std::size_t container = 0;
};

// Walks text that the reader has already validated, so nothing is checked here but
// numbers beyond the range of a double, which json::Parse refuses in valid JSON (the
// nesting depth is checked by findContainerEnds). Members of the objects being written
// are kept on one stack, so that a line's objects share one allocation.
class TextWriter {
 public:
  TextWriter(std::string& out, std::string_view whole, std::span<const ContainerEnd> ends,
             std::vector<Member>& members, DecodedKeys& decodedKeys)
      : out_(out), whole_(whole), ends_(ends), members_(members), decodedKeys_(decodedKeys) {}

  Status value(Item item) {
    switch (item.value.type) {
      case json::Type::Null: out_ += "<nil>"; return {};
      case json::Type::Bool: out_ += item.value.text.front() == 't' ? "true" : "false"; return {};
      case json::Type::Number: return number(item.value);
      case json::Type::String: appendContent(out_, item.value.text); return {};
      case json::Type::Array: return array(item);
      case json::Type::Object: return object(item);
    }
    return {};
  }

 private:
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

  // The value that starts at pos (after white space) in text, a container's text; pos is
  // moved past it. container is the number of the next container to open from pos on:
  // a nested container is stepped over through its noted end, without reading it.
  Item next(std::string_view text, std::size_t& pos, std::size_t& container) {
    skipSpace(text, pos);
    const std::size_t start = pos;
    const char first = text[pos];
    Item item;
    if (first == '"') {
      pos = stringEnd(text, pos);
      item.value.type = json::Type::String;
    } else if (first == '{' || first == '[') {
      item.container = container;
      pos = ends_[container].end - static_cast<std::size_t>(text.data() - whole_.data());
      container = ends_[container].next;
      item.value.type = first == '{' ? json::Type::Object : json::Type::Array;
    } else {
      while (pos < text.size() && !isDelimiter(text[pos])) ++pos;
      item.value.type = first == 'n' ? json::Type::Null : first == 't' || first == 'f' ? json::Type::Bool : json::Type::Number;
    }
    item.value.text = text.substr(start, pos - start);
    return item;
  }

  // After a value inside a container: true when a comma (and so another value) follows.
  bool more(std::string_view text, std::size_t& pos) {
    skipSpace(text, pos);
    return text[pos++] == ',';
  }

  Status array(Item list) {
    const std::string_view text = list.value.text;
    out_ += '[';
    std::size_t pos = 1, container = list.container + 1;
    skipSpace(text, pos);
    if (text[pos] != ']') {
      bool first = true;
      do {
        if (!std::exchange(first, false)) out_ += ' ';
        if (auto written = value(next(text, pos, container)); !written) return written;
      } while (more(text, pos));
    }
    out_ += ']';
    return {};
  }

  // Members in ascending byte order of their keys; of repeated keys the last one wins.
  Status object(Item map) {
    const std::size_t base = members_.size();
    collect(map);
    sortMembers(base);
    out_ += "map[";
    Status status = writeMembers(base);
    members_.resize(base);
    out_ += ']';
    return status;
  }

  void collect(Item map) {
    const std::string_view text = map.value.text;
    std::size_t pos = 1, container = map.container + 1;
    skipSpace(text, pos);
    if (text[pos] == '}') return;
    do {
      const Item key = next(text, pos, container);
      skipSpace(text, pos);
      ++pos;  // the colon
      Member& member = members_.emplace_back();
      const std::string_view body = key.value.text.substr(1, key.value.text.size() - 2);
      if (plain(body)) {
        member.key = body;
      } else {
        std::string& decoded = decodedKeys_.emplace_back();
        json::AppendUnquoted(decoded, key.value.text);
        member.key = decoded;
      }
      const Item value = next(text, pos, container);
      member.value = value.value;
      member.container = value.container;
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
  Status writeMembers(std::size_t base) {
    bool first = true;
    for (std::size_t i = base; i < members_.size(); ++i) {
      const Item member{members_[i].value, members_[i].container};
      if (i + 1 < members_.size() && keyOf(i + 1) == keyOf(i)) {
        std::string discarded;
        if (auto checked = TextWriter(discarded, whole_, ends_, members_, decodedKeys_).value(member); !checked) {
          return checked;
        }
        continue;
      }
      if (std::exchange(first, false)) {
        AppendAll(out_, keyOf(i), ':');
      } else {
        AppendAll(out_, ' ', keyOf(i), ':');
      }
      if (auto written = value(member); !written) return written;
    }
    return {};
  }

  std::string& out_;
  std::string_view whole_;              // the text of the value being written
  std::span<const ContainerEnd> ends_;  // where each of its containers ends
  std::vector<Member>& members_;
  DecodedKeys& decodedKeys_;
};

// Empties a list kept from call to call, letting go of what one huge value grew.
template <class List>
void clearForNextValue(List& list) {
  list.clear();
  if (list.capacity() > 1024) list.shrink_to_fit();
}

}  // namespace

Status AppendJsonText(std::string& out, json::RawValue value) {
  // Kept from call to call: most values need no allocation for their members.
  thread_local std::vector<Member> members;
  thread_local DecodedKeys decodedKeys;
  thread_local std::vector<ContainerEnd> ends;
  thread_local std::vector<std::size_t> open;
  Status status;
  if (value.type == json::Type::Array || value.type == json::Type::Object) {
    status = findContainerEnds(value.text, ends, open);
  }
  if (status) status = TextWriter(out, value.text, ends, members, decodedKeys).value({value, 0});
  clearForNextValue(members);
  clearForNextValue(ends);
  clearForNextValue(open);
  decodedKeys.clear();
  return status;
}

}  // namespace tarvel::log
