// AppendJsonText for a value still encoded. Log lines carry nested objects and arrays
// that are only ever printed: walking their text once and writing as it goes costs far
// less than building a json::Value (a map node per member) to print and free at once.
// An object's members are written in key order, so each member's value must be found
// before any is written, and finding where a nested container ends by reading it would,
// at every level, cost a value's size times its depth: ContainerFinder bounds that cost.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <list>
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

bool opens(char bracket) { return bracket == '[' || bracket == '{'; }

// Calls visit(pos) for each bracket of text from pos on (pos is a quote or a bracket),
// passing over strings, until visit returns false; returns where it stopped, or
// text.size() when the text ran out first.
template <class Visit>
std::size_t forEachBracket(std::string_view text, std::size_t pos, Visit visit) {
  for (; pos < text.size(); pos = nextStructural(text, pos + 1)) {
    if (text[pos] == '"') {
      pos = stringEnd(text, pos) - 1;
    } else if (!visit(pos)) {
      return pos;
    }
  }
  return text.size();
}

// Notes where every array and object of text (a valid JSON value) ends, numbered in the
// order they open, in one pass. While a container is open, its entry's next holds the
// number of the container around it, so the open containers form a stack without a
// list of their own.
void findContainerEnds(std::string_view text, std::vector<ContainerEnd>& ends) {
  ends.clear();
  std::size_t innermost = 0;  // the number of the innermost open container
  forEachBracket(text, nextStructural(text, 0), [&](std::size_t pos) {
    if (opens(text[pos])) {
      ends.push_back({0, innermost});
      innermost = ends.size() - 1;
    } else {
      const std::size_t closed = std::exchange(innermost, ends[innermost].next);
      ends[closed] = {pos + 1, ends.size()};
    }
    return true;
  });
}

// Finds where the nested containers of one value end, so that the writer can step over
// them. A container is stepped over at every level above it, so reading it to its end
// each time would cost its size times its depth; instead, the first time a container
// must be stepped over, one pass notes where every container of the value ends, and
// stepping over costs nothing more. A value without nested containers (the usual case)
// is never scanned; no byte of any other is scanned more than once, however deep it lies.
class ContainerFinder {
 public:
  ContainerFinder(std::string_view whole, std::vector<ContainerEnd>& ends) : whole_(whole), ends_(ends) {}

  // Just past the container whose number is cursor, as an offset into the whole value;
  // cursor becomes the number of the first container after it. Out of line: values mostly
  // hold strings and numbers, and the writer's loops stay small without it.
  [[gnu::noinline]] std::size_t end(std::size_t& cursor) {
    if (!indexed_) {
      findContainerEnds(whole_, ends_);
      indexed_ = true;
    }
    const ContainerEnd found = ends_[cursor];
    cursor = found.next;
    return found.end;
  }

 private:
  std::string_view whole_;
  std::vector<ContainerEnd>& ends_;
  bool indexed_ = false;
};

// One value inside the value being written and, for an array or object, its number
// among the containers.
struct Item {
  json::RawValue value;
  std::size_t container = 0;
};

// Walks text that the reader has already validated, so nothing is checked here but the
// two things json::Parse refuses in valid JSON: numbers beyond the range of a double and
// nesting deeper than json::kMaxDepth. Members of the objects being written are kept on
// one stack, so that a line's objects share one allocation.
class TextWriter {
 public:
  TextWriter(std::string& out, std::string_view whole, ContainerFinder& containers, std::vector<Member>& members,
             DecodedKeys& decodedKeys)
      : out_(out), whole_(whole), containers_(containers), members_(members), decodedKeys_(decodedKeys) {}

  Status value(Item item, int depth) {
    switch (item.value.type) {
      case json::Type::Null: out_ += "<nil>"; return {};
      case json::Type::Bool: out_ += item.value.text.front() == 't' ? "true" : "false"; return {};
      case json::Type::Number: return number(item.value);
      case json::Type::String: appendContent(out_, item.value.text); return {};
      case json::Type::Array: return depth < json::kMaxDepth ? array(item, depth + 1) : Fail(tooDeep());
      case json::Type::Object: return depth < json::kMaxDepth ? object(item, depth + 1) : Fail(tooDeep());
    }
    return {};
  }

 private:
  // Plain ASCII without escapes is used as it is; anything else is decoded (invalid UTF-8
  // becoming U+FFFD), exactly as json::Parse decodes it.
  static bool plain(std::string_view body) {
    const auto stops = [](std::uint64_t word) { return (word & swar::kHighBits) | swar::BytesEqual(word, '\\'); };
    return !swar::AnyFlagged(body, stops, ' ');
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
  // moved past it. container is the number of the next container to open from pos on.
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
      const auto offset = static_cast<std::size_t>(text.data() - whole_.data());
      pos = containers_.end(container) - offset;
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

  Status array(Item list, int depth) {
    const std::string_view text = list.value.text;
    out_ += '[';
    std::size_t pos = 1, container = list.container + 1;
    skipSpace(text, pos);
    if (text[pos] != ']') {
      bool first = true;
      do {
        if (!std::exchange(first, false)) out_ += ' ';
        if (auto written = value(next(text, pos, container), depth); !written) return written;
      } while (more(text, pos));
    }
    out_ += ']';
    return {};
  }

  // Members in ascending byte order of their keys; of repeated keys the last one wins.
  Status object(Item map, int depth) {
    const std::size_t base = members_.size();
    collect(map);
    sortMembers(base);
    out_ += "map[";
    Status status = writeMembers(base, depth);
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
  Status writeMembers(std::size_t base, int depth) {
    bool first = true;
    for (std::size_t i = base; i < members_.size(); ++i) {
      const Item member{members_[i].value, members_[i].container};
      if (i + 1 < members_.size() && keyOf(i + 1) == keyOf(i)) {
        std::string discarded;
        if (auto checked = TextWriter(discarded, whole_, containers_, members_, decodedKeys_).value(member, depth);
            !checked) {
          return checked;
        }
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
  std::string_view whole_;         // the text of the value being written
  ContainerFinder& containers_;  // where its containers end
  std::vector<Member>& members_;
  DecodedKeys& decodedKeys_;
};

// What AppendJsonText keeps from call to call, so that most values need no allocation.
struct Scratch {
  std::vector<Member> members;
  DecodedKeys decodedKeys;
  std::vector<ContainerEnd> ends;

  // Ready for the next value; what one huge value grew is let go.
  void clear() {
    clearList(members);
    clearList(ends);
    decodedKeys.clear();
  }

 private:
  template <class List>
  static void clearList(List& list) {
    list.clear();
    if (list.capacity() > 1024) list.shrink_to_fit();
  }
};

}  // namespace

Status AppendJsonText(std::string& out, json::RawValue value) {
  thread_local Scratch scratch;
  ContainerFinder containers(value.text, scratch.ends);
  Status status = TextWriter(out, value.text, containers, scratch.members, scratch.decodedKeys).value({value, 0}, 0);
  scratch.clear();
  return status;
}

}  // namespace tarvel::log
