// Deterministic JSON log lines (fixed seed) shaped like what real services write, not only
// like our own handler's output: each line takes one shape, so that a profile of one shape
// at a time shows where replay spends its time on it.
//   unicode   messages and values in Cyrillic, CJK and emoji
//   escapes   strings full of \n, \t, \", \\, \u00e9 and surrogate pairs
//   nested    objects three to five levels deep and arrays of objects
//   wide      20 to 32 attributes in no particular key order
//   long      messages of 1 to 4 KB (a request body, a SQL statement, a dump)
//   numbers   every JSON number form: negative, exponent, big integers, fractions, and
//             booleans and nulls
//   plain     plain-text lines: stack traces and unstructured warnings
// Every JSON line carries a time with 9 fractional digits and an offset (Z, +05:30,
// -08:00, ...) and a level; most carry a source object. The mixed log draws the shape of
// each line at random, about 2% of them plain text.
#pragma once

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>

#include "bench/loggen.h"

namespace tarvel::bench {

enum class Shape { Mixed, Unicode, Escapes, Nested, Wide, Long, Numbers, Plain };

// The shape a mode name asks for ("varied" is the mix, "varied-NAME" one shape); false
// when it names none.
bool ShapeFromMode(std::string_view mode, Shape& shape);

class VariedGenerator {
 public:
  std::string line(Shape shape);

 private:
  std::uint64_t next(std::uint64_t bound) { return rng_() % bound; }
  template <std::size_t N>
  std::string_view pick(const std::string_view (&items)[N]) {
    return items[next(N)];
  }
  Shape drawShape();
  std::string head(std::string_view msg);
  std::string time();
  std::string unicodeLine();
  std::string escapesLine();
  std::string nestedLine();
  std::string wideLine();
  std::string longLine();
  std::string numbersLine();
  std::string plainLine();
  std::string number();
  std::string nestedObject(int depth);
  std::string itemArray();

  std::mt19937_64 rng_{20251217};
};

template <class Sink>
void GenerateVariedLog(Shape shape, std::uint64_t lines, Sink&& sink) {
  VariedGenerator gen;
  BlockWriter writer(sink);
  for (std::uint64_t i = 0; i < lines; ++i) {
    writer.add(gen.line(shape));
    writer.add("\n");
  }
}

}  // namespace tarvel::bench
