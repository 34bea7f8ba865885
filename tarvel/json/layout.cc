// The indented layout of JSON text (writer.h), written to a string within a bound, or
// escaped as the content of a JSON string.
#include <algorithm>
#include <string>
#include <string_view>

#include "tarvel/json/internal/escaping.h"
#include "tarvel/json/writer.h"

namespace tarvel::json {
namespace {

using namespace internal;  // the shared escaping rules

// Writes what it is given escaped as the content of a JSON string, into another output.
// The layout writers hand it whole literals and single ASCII bytes, so no character is
// ever split between two calls.
template <class Out>
class Escaping {
 public:
  explicit Escaping(Out& out) : out_(out) {}
  // Most single bytes of a layout (brackets, blanks, digits) need no escape: they are
  // copied without going through the escaper's scan.
  void operator+=(char c) {
    if (copiedAsIs(c)) {
      out_ += c;
    } else {
      appendEscaped(out_, std::string_view(&c, 1));
    }
  }
  void operator+=(std::string_view text) { append(text); }
  void append(std::string_view text) {
    if (text.size() <= 2 && std::all_of(text.begin(), text.end(), copiedAsIs)) {
      out_ += text;  // an indent
    } else {
      appendEscaped(out_, text);
    }
  }
  bool overflowed() const { return out_.overflowed(); }

 private:
  static bool copiedAsIs(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\' && !isHtmlSpecial(c);
  }

  Out& out_;
};

// Copies the string literal that starts at validJson[start] as it stands; returns the
// index just past it.
template <class Out>
std::size_t copyLiteral(Out& out, std::string_view validJson, std::size_t start) {
  const std::size_t length = literalLength(validJson.substr(start));
  out.append(validJson.substr(start, length));
  return start + length;
}

// Copies the container that starts at validJson[start] without the white space between
// its tokens; returns the index just past its end.
template <class Out>
std::size_t appendCompact(Out& out, std::string_view validJson, std::size_t start) {
  std::size_t depth = 0;
  std::size_t i = start;
  while (i < validJson.size() && !out.overflowed()) {
    const char c = validJson[i];
    if (c == '"') {
      i = copyLiteral(out, validJson, i);
      continue;
    }
    ++i;
    if (isSpace(c)) continue;
    out += c;
    if (c == '{' || c == '[') ++depth;
    if ((c == '}' || c == ']') && --depth == 0) break;
  }
  return i;
}

// The layout of Indent, written to out until it overflows.
template <class Out>
void appendIndented(Out& out, std::string_view validJson, const IndentLayout& layout) {
  int depth = layout.level;
  const auto newLine = [&] {
    out += '\n';
    for (int level = 0; level < depth; ++level) out += layout.indent;
  };
  std::size_t i = 0;
  while (i < validJson.size() && !out.overflowed()) {
    const char c = validJson[i];
    if (c == '"') {
      i = copyLiteral(out, validJson, i);
      continue;
    }
    if ((c == '{' || c == '[') && depth >= layout.flatFrom) {
      i = appendCompact(out, validJson, i);
      continue;
    }
    ++i;
    if (isSpace(c)) continue;
    if (c == '{' || c == '[') {
      out += c;
      while (i < validJson.size() && isSpace(validJson[i])) ++i;
      if (i < validJson.size() && validJson[i] == (c == '{' ? '}' : ']')) {
        out += validJson[i++];  // an empty container stays on one line
        continue;
      }
      ++depth;
      newLine();
    } else if (c == '}' || c == ']') {
      --depth;
      newLine();
      out += c;
    } else if (c == ',') {
      out += c;
      newLine();
    } else if (c == ':') {
      out += ": ";
    } else {
      out += c;
    }
  }
}

}  // namespace

std::string Indent(std::string_view validJson, std::string_view indent) {
  std::string out;
  Bounded unbounded(out, out.max_size());
  appendIndented(unbounded, validJson, IndentLayout{.indent = indent});
  return out;
}

bool AppendIndented(std::string& out, std::string_view validJson, const IndentLayout& layout, std::size_t maxBytes) {
  Bounded bounded(out, maxBytes);
  if (layout.escaped) {
    Escaping escaping(bounded);
    appendIndented(escaping, validJson, layout);
  } else {
    appendIndented(bounded, validJson, layout);
  }
  if (!bounded.overflowed()) return true;
  bounded.discard();
  return false;
}

}  // namespace tarvel::json
