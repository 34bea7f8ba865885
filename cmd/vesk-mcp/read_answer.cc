#include "cmd/vesk-mcp/read_answer.h"

#include <limits>
#include <utility>

#include "cmd/vesk-mcp/audit_tools.h"
#include "tarvel/json/writer.h"

namespace tarvel::veskmcp {
namespace {

// In the text, the entries sit in an array, so an entry's members are at level 2 and those
// of its data at level 3. A value nested more than 16 levels below the data starts at level
// 19 or deeper and is written compactly there: each level of layout repeats the indent on
// every line below it, and a deep value would cost its size times its depth.
constexpr int kDataMemberLevel = 3;
constexpr int kLevelsLaidOutBelowData = 16;
constexpr json::IndentLayout kEntryLayout{
    .indent = "  ", .level = 1, .flatFrom = kDataMemberLevel + kLevelsLaidOutBelowData, .escaped = true};

// What each entry adds besides its own text and JSON: ",\n  " before its text (escaped,
// five bytes) and "," before its JSON. The first entry's joins and the brackets cost four
// bytes less; the answer's size accounts for that once (see frameBytes).
constexpr std::size_t kJoinBytes = 6;

struct Header {
  std::string_view path, mode;
  std::uint64_t count = 0;
  std::optional<std::uint64_t> leftOut;  // set when the answer is truncated
};

std::string entr(std::uint64_t count) { return " entr" + std::string(plural(static_cast<std::int64_t>(count))); }

// The text before the entries, escaped as it stands in the answer.
std::string escapedPrefix(const Header& header, std::size_t maxAnswerBytes) {
  std::string text = std::string(header.path) + " verified (" + std::string(header.mode) + "), showing " +
                     std::to_string(header.count) + entr(header.count);
  if (header.leftOut) {
    text += "; " + std::to_string(*header.leftOut) + entr(*header.leftOut) + " left out to keep the answer within " +
            std::to_string(maxAnswerBytes) + " bytes";
  }
  text += ":\n";
  std::string escaped;
  json::AppendEscaped(escaped, text);
  return escaped;
}

Reply frame(const Header& header, std::string_view escapedText, std::string_view entriesJson) {
  std::string structured = mustMarshal([&](json::Writer& w) {
    w.BeginObject();
    w.Key("count").Uint(header.count);
    w.Key("entries").Raw(entriesJson);
    if (header.leftOut) w.Key("left_out").Uint(*header.leftOut);
    w.Key("mode").String(header.mode);
    w.Key("path").String(header.path);
    if (header.leftOut) w.Key("truncated").Bool(true);
    w.Key("verified").Bool(true);
    w.EndObject();
  });
  return toolResultEscaped(escapedText, structured);
}

// The size of the answer with header and no entries (null in both places). With entries
// it is four bytes less than this plus the cost of each.
std::size_t frameBytes(const Header& header, std::size_t maxAnswerBytes) {
  return frame(header, escapedPrefix(header, maxAnswerBytes) + "null", "null")->size();
}

// The largest number of as many digits as count that takes the plural, so that a header
// written for it is at least as long as one for any count up to count.
std::uint64_t longestOfItsDigits(std::uint64_t count) {
  std::uint64_t longest = 9;
  while (longest < count && longest <= (std::numeric_limits<std::uint64_t>::max() - 9) / 10) longest = longest * 10 + 9;
  return longest < count ? std::numeric_limits<std::uint64_t>::max() : longest;
}

}  // namespace

std::size_t RecentEntries::Shown::cost() const { return text.size() + json.size() + kJoinBytes; }

RecentEntries::RecentEntries(const ToolContext& context, std::string_view path, std::uint64_t limit, bool keyGiven)
    : context_(context), path_(path), limit_(limit), keyGiven_(keyGiven) {
  // The shortest answer: one entry ("1 entry" is shorter than "0 entries"), the shorter
  // mode text, nothing left out.
  room_ = roomAfter(modeLabel(keyGiven, false), 1, std::nullopt);
}

std::size_t RecentEntries::roomAfter(std::string_view mode, std::uint64_t count,
                                     std::optional<std::uint64_t> leftOut) const {
  const std::size_t frame = frameBytes(Header{path_, mode, count, leftOut}, context_.settings.maxAnswerBytes) - 4;
  return context_.resultBudget > frame ? context_.resultBudget - frame : 0;
}

std::size_t RecentEntries::Waiting::bytes() const {
  return sizeof(Waiting) + entry.Time.size() + entry.Prev.size() + entry.Data.size() + entry.Hash.size() +
         entry.Sig.size();
}

std::optional<RecentEntries::Shown> RecentEntries::show(const Waiting& waiting) const {
  std::string line;
  audit::AppendEntryJson(line, waiting.entry);
  // Each part is built only as far as the room goes, so that an entry too large to be
  // answered never costs more memory than the room.
  Shown shown{.position = waiting.position, .text = {}, .json = {}};
  if (room_ < kJoinBytes || !json::AppendRaw(shown.json, line, room_ - kJoinBytes)) return std::nullopt;
  if (!json::AppendIndented(shown.text, line, kEntryLayout, room_ - kJoinBytes - shown.json.size())) {
    return std::nullopt;
  }
  return shown;
}

void RecentEntries::Add(audit::Entry&& entry) {
  Waiting waiting;
  if (!spare_.empty()) {
    waiting = std::move(spare_.back());
    spare_.pop_back();
  }
  waiting.position = seen_;
  waiting.entry = std::move(entry);
  waiting_.push_back(std::move(waiting));
  waitingBytes_ += waiting_.back().bytes();
  ++seen_;
  evictWhatCannotBeAnswered();
  while (waitingBytes_ > room_) layOutOldestWaiting();
}

void RecentEntries::layOutOldestWaiting() {
  if (auto shown = show(waiting_.front())) {
    windowCost_ += shown->cost();
    window_.push_back(std::move(*shown));
  }
  dropOldestWaiting();
  evictWhatCannotBeAnswered();
}

void RecentEntries::dropOldestWaiting() {
  Waiting& oldest = waiting_.front();
  waitingBytes_ -= oldest.bytes();
  // Only buffers of a usual line's size are kept for reuse, so that the spares never hold
  // much more than the entries waiting did.
  constexpr std::size_t kReusedBytes = 64 * 1024;
  if (oldest.entry.Data.capacity() <= kReusedBytes && oldest.entry.Time.capacity() <= kReusedBytes) {
    spare_.push_back(std::move(oldest));
  }
  waiting_.pop_front();
}

void RecentEntries::evictWhatCannotBeAnswered() {
  // Entries older than the most recent `limit` are not asked for; laid-out ones that
  // together take more than the room cannot all be answered, and the oldest go first.
  const auto beforeLimit = [&](std::uint64_t position) { return limit_ > 0 && position + limit_ < seen_; };
  while (!waiting_.empty() && beforeLimit(waiting_.front().position)) dropOldestWaiting();
  while (!window_.empty() && (windowCost_ > room_ || beforeLimit(window_.front().position))) {
    windowCost_ -= window_.front().cost();
    window_.pop_front();
  }
}

Reply RecentEntries::Answer(bool logSigned) {
  while (!waiting_.empty()) layOutOldestWaiting();
  const std::string_view mode = modeLabel(keyGiven_, logSigned);
  const std::uint64_t asked = limit_ == 0 ? seen_ : std::min(limit_, seen_);
  if (window_.size() == asked) {
    const std::size_t whole = roomAfter(mode, asked, std::nullopt);
    if (asked == 0 || windowCost_ <= whole) return assemble(mode, asked, window_);
  }
  // The header is counted for the most it can say, so that the answer fits whatever it
  // turns out to keep.
  const std::uint64_t longest = longestOfItsDigits(asked);
  const std::size_t room = roomAfter(mode, longest, longest);
  std::deque<Shown> kept;
  std::size_t used = 0;
  for (auto shown = window_.rbegin(); shown != window_.rend(); ++shown) {
    if (shown->cost() > room) continue;  // too large to fit alone: left out, and older ones may still fit
    if (used + shown->cost() > room) break;
    used += shown->cost();
    kept.push_front(std::move(*shown));
  }
  window_.clear();
  return assemble(mode, asked, kept);
}

Reply RecentEntries::assemble(std::string_view mode, std::uint64_t asked, std::deque<Shown>& kept) const {
  const Header header{path_, mode, kept.size(),
                      kept.size() < asked ? std::optional<std::uint64_t>(asked - kept.size()) : std::nullopt};
  std::string text = escapedPrefix(header, context_.settings.maxAnswerBytes);
  std::string entries;
  if (kept.empty()) {
    text += "null";
    entries = "null";
  }
  // Today's layout of the whole array, joined from the entries' own: one entry per line
  // group, indented one level, and the closing bracket alone on the last line.
  for (Shown& shown : kept) {
    json::AppendEscaped(text, entries.empty() ? "[\n  " : ",\n  ");
    entries += entries.empty() ? '[' : ',';
    text += shown.text;
    entries += shown.json;
    shown = Shown{};  // given up at once, so the answer is not held twice over
  }
  if (!kept.empty()) {
    json::AppendEscaped(text, "\n]");
    entries += ']';
  }
  return frame(header, text, entries);
}

}  // namespace tarvel::veskmcp
