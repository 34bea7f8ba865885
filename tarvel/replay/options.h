// The settings of a replay, fixed before it starts.
#pragma once

#include <string>
#include <vector>

#include "tarvel/log/level.h"
#include "tarvel/replay/keys.h"
#include "tarvel/replay/time_range.h"
#include "tarvel/replay/where.h"

namespace tarvel::replay {

struct Options {
  log::LogLevel Level = log::LogLevel::Debug;  // records below it are dropped
  std::string Grep{};                          // empty: no filter
  bool NoColor = false;
  bool AddSource = false;
  std::string TimeFormat{};  // empty: the pretty handler's default layout
  // Threads that render lines (ReplayStream, ReplayFiles): 0, the CPUs this process may
  // run on; 1, the calling thread alone; more than the CPUs count as the CPUs. Follow
  // mode always reads on the calling thread.
  unsigned Threads = 0;
  RoleKeys Keys{};           // -keys; empty: "time", "level", "msg" as usual
  AttrChoice Attrs{};        // -show, -hide; empty: every attribute
  // Records that fail one of these are dropped, and so are the plain-text lines after them.
  std::vector<WhereCondition> Where{};  // every one must hold
  TimeRange Range{};                    // -since and -until
};

}  // namespace tarvel::replay
