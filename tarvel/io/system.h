// What the operating system says about the machine a program runs on.
#pragma once

namespace tarvel::io {

// The number of CPUs this process may run on: its affinity mask (so that a process pinned
// to one CPU counts one), else the CPUs online; at least 1.
unsigned AvailableCpus();

}  // namespace tarvel::io
