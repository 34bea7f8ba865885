// AppendJsonText for a value still encoded. Log lines carry nested objects and arrays
// that are only ever printed: walking their text once and writing as it goes costs far
// less than building a json::Value (a map node per member) to print and free at once.
// An object's members are written in key order. They are written as they come, each
// member's place in the output noted, and only an object whose keys are not already in
// strictly ascending order is then rearranged: a copy of its bytes in key order. So the
// text is read once, front to back, however deep it nests.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include "tarvel/base/append.h"
#include "tarvel/base/word_scan.h"
#include "tarvel/log/json_text.h"
#include "tarvel/log/value.h"

namespace tarvel::log {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDelimiter(char c) { return isSpace(c) || c == ',' || c == ':' || c == ']' || c == '}'; }

// Short member lists (the usual case) sort in place without the temporary buffer that
// std::stable_sort allocates; long ones must not cost quadratic time.
constexpr std::size_t kInsertionSortLimit = 16;

// One member of an object being written: its key (in the text, or decoded into the
// writer's decodedKeys), the key's first bytes for ordering (swar::OrderPrefix) and where
// its value was written in the output.
struct Member {
  std::string_view key;
  std::uint64_t prefix = 0;
  std::size_t start = 0;
  std::size_t end = 0;

  friend bool operator<(const Member& a, const Member& b) {
    return a.prefix != b.prefix ? a.prefix < b.prefix : a.key < b.key;
  }
  bool sameKey(const Member& other) const { return prefix == other.prefix && key == other.key; }
};

// Keys that had to be decoded (escapes, bytes beyond ASCII: rare in logs) for the value
// being written; a list, so that adding a key never moves the others.
using DecodedKeys = std::list<std::string>;

// What AppendJsonText keeps from call to call, so that most values need no allocation.
struct Scratch {
  std::vector<Member> members;  // the members of the objects open, outermost first
  DecodedKeys decodedKeys;
  std::string moved;  // an object's output while it is rearranged in key order

  // Ready for the next value; what one huge value grew is let go.
  void clear() {
    members.clear();
    if (members.capacity() > 1024) members.shrink_to_fit();
    decodedKeys.clear();
    moved.clear();
    if (moved.capacity() > 64 * 1024) moved.shrink_to_fit();
  }
};

Error tooDeep() { return Error("JSON nesting is deeper than " + std::to_string(json::kMaxDepth) + " levels"); }

// Plain ASCII without escapes is used as it is; anything else is decoded (invalid UTF-8
// becoming U+FFFD), exactly as json::Parse decodes it.
void appendContent(std::string& out, std::string_view literal, bool plain) {
  if (plain) {
    out += literal.substr(1, literal.size() - 2);
  } else {
    json::AppendUnquoted(out, literal);
  }
}

// Walks text that the reader has already validated, so nothing is checked here but the
// two things json::Parse refuses in valid JSON: numbers beyond the range of a double and
// nesting deeper than json::kMaxDepth. Members of the objects being written are kept on
// one stack, so that a line's objects share one allocation.
class TextWriter {
 public:
  TextWriter(std::string& out, std::string_view text, Scratch& scratch)
      : out_(out), text_(text), members_(scratch.members), decodedKeys_(scratch.decodedKeys), moved_(scratch.moved) {}

  // Writes the value that starts at pos_ and moves pos_ past it.
  Status value(int depth) {
    switch (text_[pos_]) {
      case '"': {
        bool plain;
        const std::size_t start = std::exchange(pos_, json::StringLiteralEnd(text_, pos_, plain));
        appendContent(out_, text_.substr(start, pos_ - start), plain);
        return {};
      }
      case '[': return depth < json::kMaxDepth ? array(depth + 1) : Fail(tooDeep());
      case '{': return depth < json::kMaxDepth ? object(depth + 1) : Fail(tooDeep());
      case 'n': return literal("<nil>", 4);
      case 't': return literal("true", 4);
      case 'f': return literal("false", 5);
      default: return number();
    }
  }

 private:
  Status literal(std::string_view shown, std::size_t length) {
    out_ += shown;
    pos_ += length;
    return {};
  }

  Status number() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && !isDelimiter(text_[pos_])) ++pos_;
    return AppendNumberText(out_, text_.substr(start, pos_ - start));
  }

  void skipSpace() {
    while (pos_ < text_.size() && isSpace(text_[pos_])) ++pos_;
  }

  // Past the opening bracket and any white space: true when the container is empty (and
  // then past its closing bracket too).
  bool openEmpty(char closing) {
    ++pos_;
    skipSpace();
    if (text_[pos_] != closing) return false;
    ++pos_;
    return true;
  }

  // After a value inside a container: true when a comma (and so another value) follows.
  bool more() {
    skipSpace();
    const bool comma = text_[pos_++] == ',';
    if (comma) skipSpace();
    return comma;
  }

  Status array(int depth) {
    out_ += '[';
    if (!openEmpty(']')) {
      bool first = true;
      do {
        if (!std::exchange(first, false)) out_ += ' ';
        if (auto written = value(depth); !written) return written;
      } while (more());
    }
    out_ += ']';
    return {};
  }

  // Members in ascending byte order of their keys; of repeated keys the last one wins.
  Status object(int depth) {
    out_ += "map[";
    const std::size_t region = out_.size(), base = members_.size();
    if (!openEmpty('}')) {
      do {
        if (auto written = member(base, depth); !written) return written;
      } while (more());
    }
    arrange(base, region);
    members_.resize(base);
    out_ += ']';
    return {};
  }

  // Writes " key:value" (no blank before the first) and notes where the value lies.
  Status member(std::size_t base, int depth) {
    const std::string_view key = this->key();
    skipSpace();
    ++pos_;  // the colon
    skipSpace();
    if (members_.size() > base) out_ += ' ';
    AppendAll(out_, key, ':');
    const std::size_t start = out_.size();
    if (auto written = value(depth); !written) return written;
    members_.push_back({key, swar::OrderPrefix(key), start, out_.size()});
    return {};
  }

  // The key that starts at pos_, moving pos_ past it.
  std::string_view key() {
    bool plain;
    const std::size_t start = std::exchange(pos_, json::StringLiteralEnd(text_, pos_, plain));
    const std::string_view literal = text_.substr(start, pos_ - start);
    if (plain) return literal.substr(1, literal.size() - 2);
    std::string& decoded = decodedKeys_.emplace_back();
    json::AppendUnquoted(decoded, literal);
    return decoded;
  }

  // Rewrites the members from base on, written from region on, in ascending key order
  // with superseded ones left out; nothing to do when their keys already ascend strictly.
  void arrange(std::size_t base, std::size_t region) {
    const auto first = members_.begin() + static_cast<std::ptrdiff_t>(base);
    if (std::adjacent_find(first, members_.end(), [](const Member& a, const Member& b) { return !(a < b); }) ==
        members_.end()) {
      return;
    }
    sortMembers(first, std::less<Member>());
    moved_.assign(out_, region);
    out_.resize(region);
    bool firstShown = true;
    for (auto i = first; i != members_.end(); ++i) {
      if (i + 1 != members_.end() && (i + 1)->sameKey(*i)) continue;
      if (!std::exchange(firstShown, false)) out_ += ' ';
      AppendAll(out_, i->key, ':', std::string_view(moved_).substr(i->start - region, i->end - i->start));
    }
  }

  template <class Less>
  void sortMembers(std::vector<Member>::iterator first, Less less) {
    if (members_.end() - first > static_cast<std::ptrdiff_t>(kInsertionSortLimit)) {
      std::stable_sort(first, members_.end(), less);
      return;
    }
    for (auto i = first + 1; i < members_.end(); ++i) {
      for (auto j = i; j > first && less(*j, *(j - 1)); --j) std::iter_swap(j, j - 1);
    }
  }

  std::string& out_;
  std::string_view text_;  // the whole value being written
  std::size_t pos_ = 0;
  std::vector<Member>& members_;
  DecodedKeys& decodedKeys_;
  std::string& moved_;
};

}  // namespace

Status AppendJsonText(std::string& out, json::RawValue value) {
  thread_local Scratch scratch;
  Status status = TextWriter(out, value.text, scratch).value(0);
  scratch.clear();
  return status;
}

}  // namespace tarvel::log
