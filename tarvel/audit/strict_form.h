// The writer's own form of an entry's time and data, which strict verification demands.
// The hash covers the data's bytes, so a line that another program wrote with the same
// meaning in other bytes (unsorted or repeated keys, \u0041 for A, 1.0 for 1, raw invalid
// UTF-8) still verifies; in strict mode it does not, since our writer never writes one:
//
//   time  empty (a record without a time), or RFC 3339 in UTC as the writer formats it
//         (up to nine fractional digits, trailing zeros dropped, "Z"), never the zero time
//   data  compact JSON: no white space; object keys in ascending byte order of their
//         decoded text, none twice; strings escaped as the writer escapes them; numbers
//         as the writer writes them (see IsWriterNumber)
//
// Pure functions; a DataFormChecker keeps buffers for one thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel::audit {

// Whether time is empty or exactly what the writer makes of a time.
bool IsWriterTime(std::string_view time);

// Whether a JSON number literal is one the writer writes: the shortest text that reads
// back to the same double, when that text denotes the same number as the literal (1.0
// and 1e0 denote 1, which the writer writes "1"); otherwise the literal itself, which the
// writer keeps when the double would change the number (9007199254740993, a uint64 above
// 2^53, 0.10000000000000000555).
bool IsWriterNumber(std::string_view literal);

// Whether a JSON string literal (quotes included) is one that the writer's escaping makes
// of some text: printable characters as they are, valid UTF-8 only, and exactly the
// writer's escapes (\" \\ \b \f \n \r \t, \u00XX for other controls, \u003c \u003e
// \u0026 \u2028 \u2029, \ufffd for an invalid byte).
bool IsWriterString(std::string_view literal);

// Checks data values one after another, reusing its buffers. The data must be valid JSON
// (as the entry reader hands it out); its nesting may be as deep as a line allows, so
// the walk keeps its own stack rather than recursing.
class DataFormChecker {
 public:
  bool IsWriterData(std::string_view data);

 private:
  bool walk(std::string_view data);
  bool keyInOrder(std::string_view data, std::size_t keyAt);
  void releaseLargeBuffers();

  // The open containers, innermost last: whether each is an object (a bit each, since
  // "[[[[" nests a level per byte), and for each open object where its last key starts
  // in the data (0 before its first key, where no key can start), so that the next key
  // can be compared with it.
  std::vector<bool> objects_;
  std::vector<std::uint32_t> lastKeys_;
  std::string previousKey_, key_;
};

}  // namespace tarvel::audit
