#include "tarvel/io/system.h"

#include <sched.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <thread>

namespace tarvel::io {

unsigned AvailableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  // A mask wider than cpu_set_t (more than 1024 CPUs) or no answer at all.
  const unsigned online = std::thread::hardware_concurrency();
  return online > 0 ? online : 1;
}

void MapLargeBuffersApart() {
#if defined(__GLIBC__)
  constexpr int kSeparatelyMappedBytes = 256 * 1024;
  ::mallopt(M_MMAP_THRESHOLD, kSeparatelyMappedBytes);
#endif
}

}  // namespace tarvel::io
