// Replays standard input to standard output as vesk does (colour on), on as many worker
// threads as asked, however many CPUs this machine has (vesk itself uses no more workers
// than there are CPUs):
//   replay_probe WORKERS < app.log > /dev/null
// bench/replay_memory.sh runs it under /usr/bin/time to show that replay's memory stays
// bounded with many workers, as on a machine with that many cores.
#include <cstdlib>
#include <string_view>

#include "tarvel/io/file.h"
#include "tarvel/io/output.h"
#include "tarvel/io/system.h"
#include "tarvel/replay/pipeline.h"

int main(int argc, char** argv) {
  const unsigned workers = argc == 2 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : 0;
  if (workers == 0) return 2;
  tarvel::io::MapLargeBuffersApart();  // as vesk does at start-up
  tarvel::io::File in = tarvel::io::File::Borrow(0, "/dev/stdin");
  tarvel::io::FdOutput out(1, "/dev/stdout", 64 * 1024);
  tarvel::io::FdOutput err(2, "/dev/stderr", 0, &out);
  const int code = tarvel::replay::ReplayParallel(in, out, err, {}, workers, tarvel::replay::ReplayBlockBytes(workers));
  out.Flush();
  return code;
}
