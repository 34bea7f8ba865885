// What the operating system says about the machine a program runs on, and the one
// process-wide setting of its C library that the programs make.
#pragma once

namespace tarvel::io {

// The number of CPUs this process may run on: its affinity mask (so that a process pinned
// to one CPU counts one), else the CPUs online; at least 1.
unsigned AvailableCpus();

// Makes every buffer of 256 KiB or more a mapping of its own, returned to the system when
// freed. The C library otherwise raises that size to the largest buffer freed so far and
// from then on keeps such buffers in the heap of the thread that made them: a log of lines
// near the longest allowed, read on many threads, would leave each thread's heap holding
// megabytes that the process never gets back, whatever the pipelines bound in flight.
// A program calls it once at start-up; a library never does, as it changes the process.
void MapLargeBuffersApart();

}  // namespace tarvel::io
