#include "bench/hostile_loggen.h"

#include <cstdio>

namespace tarvel::bench {
namespace {

// The most bytes a line may hold before its line feed.
constexpr std::size_t kLineLimit = 1024 * 1024 - 1;
// A nesting as deep as json::kMaxDepth allows under the attribute.
constexpr int kDeepest = 999;

// {"msg":"m","k":"...."} filled with fill to the limit.
std::string filledLine(std::string_view head, char fill, std::string_view tail) {
  std::string line(head);
  line.append(kLineLimit - head.size() - tail.size(), fill);
  line += tail;
  return line;
}

// head, then members "aNNNNNN":0 in descending key order, as many as fit, then tail: the
// whole at most a line's limit.
std::string descendingMembers(std::string_view head, std::string_view tail) {
  std::string line(head);
  const std::size_t room = kLineLimit - tail.size();
  char member[32];
  for (int key = 999'999; key >= 0; --key) {
    const int n = std::snprintf(member, sizeof member, "%s\"a%06d\":0", line.size() == head.size() ? "" : ",", key);
    if (line.size() + static_cast<std::size_t>(n) > room) break;
    line.append(member, static_cast<std::size_t>(n));
  }
  line += tail;
  return line;
}

std::string deepLine() {
  std::string line = R"({"msg":"deep","v":)";
  for (int i = 0; i < kDeepest; ++i) line += i % 2 == 0 ? "[" : R"({"k":)";
  line += "0";
  for (int i = kDeepest - 1; i >= 0; --i) line += i % 2 == 0 ? "]" : "}";
  const std::string tail = "\"}";
  line += R"(,"s":")";
  line.append(kLineLimit - line.size() - tail.size(), 'x');
  return line + tail;
}

}  // namespace

bool HostileFromMode(std::string_view mode, Hostile& shape) {
  constexpr struct {
    std::string_view name;
    Hostile shape;
  } kModes[] = {{"hostile-long", Hostile::Long},         {"hostile-controls", Hostile::Controls},
                {"hostile-members", Hostile::Members},   {"hostile-nested", Hostile::Nested},
                {"hostile-deep", Hostile::Deep},         {"hostile-overlong", Hostile::OverLong}};
  for (const auto& m : kModes) {
    if (m.name == mode) {
      shape = m.shape;
      return true;
    }
  }
  return false;
}

std::string HostileLine(Hostile shape) {
  switch (shape) {
    case Hostile::Long: return filledLine(R"({"level":"INFO","msg":")", 'm', "\"}");
    case Hostile::Controls: return filledLine(R"({"msg":"controls","c":")", '\x7f', "\"}");
    case Hostile::Members: return descendingMembers("{", "}");
    case Hostile::Nested: return descendingMembers(R"({"msg":"nested","o":{)", "}}");
    case Hostile::Deep: return deepLine();
    case Hostile::OverLong: return std::string(3 * (kLineLimit + 1), 'x');
  }
  return {};
}

}  // namespace tarvel::bench
