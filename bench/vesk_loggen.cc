// Writes the inputs of bench/replay_bench.sh to standard output (bench/loggen.h says what
// they hold):
//   vesk_loggen json LINES    JSON log lines as a service writes them
//   vesk_loggen audit BYTES   an unsigned audit log of at least BYTES bytes
//   vesk_loggen deep LINES    lines of about 0.9 MB with one value nested 999 deep
//   vesk_loggen flat LINES    the same members side by side, two levels deep
//   vesk_loggen overdeep LINES  as deep, one level beyond what a line may hold
//   vesk_loggen varied LINES  JSON lines of the shapes real logs have, mixed, about 2% plain
//   vesk_loggen varied-SHAPE LINES  one of those shapes alone (bench/varied_loggen.h):
//       unicode, escapes, nested, wide, long, numbers, plain
//   vesk_loggen hostile-SHAPE LINES  lines at the line limit made to cost replay the most
//       memory (bench/hostile_loggen.h): long, controls, members, nested, deep, overlong
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "bench/hostile_loggen.h"
#include "bench/loggen.h"
#include "bench/varied_loggen.h"

namespace {

void writeStdout(std::string_view block) { std::fwrite(block.data(), 1, block.size(), stdout); }

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc == 3 ? argv[1] : "";
  const std::uint64_t count = argc == 3 ? std::strtoull(argv[2], nullptr, 10) : 0;
  if (mode == "json") {
    tarvel::bench::GenerateJsonLog(count, writeStdout);
  } else if (mode == "audit") {
    tarvel::bench::GenerateAuditLog(count, writeStdout);
  } else if (mode == "deep") {
    tarvel::bench::GenerateNestedLog(tarvel::bench::Nesting::Deep, count, writeStdout);
  } else if (mode == "flat") {
    tarvel::bench::GenerateNestedLog(tarvel::bench::Nesting::Flat, count, writeStdout);
  } else if (mode == "overdeep") {
    tarvel::bench::GenerateNestedLog(tarvel::bench::Nesting::OverDeep, count, writeStdout);
  } else if (tarvel::bench::Shape shape; tarvel::bench::ShapeFromMode(mode, shape)) {
    tarvel::bench::GenerateVariedLog(shape, count, writeStdout);
  } else if (tarvel::bench::Hostile hostile; tarvel::bench::HostileFromMode(mode, hostile)) {
    tarvel::bench::GenerateHostileLog(hostile, count, writeStdout);
  } else {
    std::fputs(
        "usage: vesk_loggen json LINES | audit BYTES | deep LINES | flat LINES | overdeep LINES | varied LINES\n"
        "       | varied-{unicode,escapes,nested,wide,long,numbers,plain} LINES\n"
        "       | hostile-{long,controls,members,nested,deep,overlong} LINES\n",
        stderr);
    return 2;
  }
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}
