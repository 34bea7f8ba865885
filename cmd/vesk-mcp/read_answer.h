// The answer of read_audit_log, kept within the room of one answer line whatever the log
// holds. The verifying pass hands the entries in one at a time, oldest first. The most
// recent wait as they are, and those that pass the limit are dropped unseen; once they
// hold more than an answer's room, the oldest is laid out for the answer and kept only
// while it can still be part of it. A read thus holds about twice its budget (a few times
// over while the answer is put together), never the log. One per call; not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/vesk-mcp/lifecycle.h"
#include "cmd/vesk-mcp/settings.h"
#include "tarvel/audit/chain.h"

namespace tarvel::veskmcp {

class RecentEntries {
 public:
  // The answer will name path and, through keyGiven, how the log was checked; limit 0
  // asks for every entry, any other the most recent `limit` of them.
  RecentEntries(const ToolContext& context, std::string_view path, std::uint64_t limit, bool keyGiven);

  // The next verified entry of the log.
  void Add(audit::Entry&& entry);

  // The tool result: the entries asked for, the text laying them out (with a value nested
  // more than 16 levels below an entry's data written compactly on its line) and the
  // structured content listing them. When they do not all fit, the most recent that do,
  // with "truncated" and "left_out" saying how many are missing; an entry too large to fit
  // alone is left out the same way. Gives up the entries it keeps.
  [[nodiscard]] Reply Answer(bool logSigned);

 private:
  // One entry as the answer shows it: escaped for the text, and compact for "entries".
  struct Shown {
    std::uint64_t position = 0;  // among the log's entries, from 0
    std::string text;
    std::string json;
    std::size_t cost() const;
  };

  // An entry not laid out yet.
  struct Waiting {
    std::uint64_t position = 0;
    audit::Entry entry;
    std::size_t bytes() const;
  };

  std::optional<Shown> show(const Waiting& waiting) const;
  void layOutOldestWaiting();
  void dropOldestWaiting();
  void evictWhatCannotBeAnswered();
  Reply assemble(std::string_view mode, std::uint64_t asked, std::deque<Shown>& kept) const;
  std::size_t roomAfter(std::string_view mode, std::uint64_t count, std::optional<std::uint64_t> leftOut) const;

  const ToolContext& context_;
  std::string path_;
  std::uint64_t limit_;
  bool keyGiven_;
  // Room for entries in the smallest answer there can be: an entry that needs more is
  // never answered, and the kept entries never take more.
  std::size_t room_;
  std::deque<Waiting> waiting_;  // the most recent entries, oldest first, newer than window_'s
  std::size_t waitingBytes_ = 0;
  // Entries given up, whose strings take the next entries' text in turn: assigned, they
  // hand their old buffers back to the verifying pass, which then reads the next line
  // into them instead of allocating.
  std::vector<Waiting> spare_;
  std::deque<Shown> window_;  // entries laid out that may still be answered, oldest first
  std::size_t windowCost_ = 0;
  std::uint64_t seen_ = 0;
};

}  // namespace tarvel::veskmcp
