// Lines made to cost replay the most memory, for bench/replay_memory.sh: each as long as
// a line may be (1,048,575 bytes before its line feed) or longer, so that every block a
// worker renders is one line at the limit.
//   long       one message of the whole line (the record's own fields at their largest)
//   controls   one string value of DEL bytes, each of which shows as four ("\x7f")
//   members    about 87,000 attributes of a few bytes, in descending key order (a list
//              entry of some forty bytes for each, and all of them sorted)
//   nested     one object of as many members in descending key order (rearranged as it
//              is written)
//   deep       a value nested as deep as a line may be, the rest of the line a string
//   overlong   lines of 3 MiB, which are copied in pieces and never decoded
// Deterministic: the same bytes on every run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvel::bench {

enum class Hostile { Long, Controls, Members, Nested, Deep, OverLong };

// The shape a mode name asks for ("hostile-NAME"); false when it names none.
bool HostileFromMode(std::string_view mode, Hostile& shape);

// The line (without its line feed) of that shape.
std::string HostileLine(Hostile shape);

// Writes lines lines of that shape, each with its line feed, through sink(std::string_view).
template <class Sink>
void GenerateHostileLog(Hostile shape, std::uint64_t lines, Sink&& sink) {
  const std::string line = HostileLine(shape) + '\n';
  for (std::uint64_t i = 0; i < lines; ++i) sink(std::string_view(line));
}

}  // namespace tarvel::bench
