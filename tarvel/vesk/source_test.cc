/*
 * Checks recordSource on call sites set directly on a LogRecord: which parts of the path are kept,
 * and that a record without a call site or with an empty file gives empty text.
 */
#include "tarvel/vesk/source.h"

#include <gtest/gtest.h>

namespace tarvel::vesk {
namespace {

TEST(RecordSource, KeepsTheLastDirectoryAndTheFileName) {
  struct Case {
    std::string_view path, want;
  };
  // In "a//b.cc" the empty part between the two slashes counts as the directory, so the output
  // keeps a leading "/".
  constexpr Case kCases[] = {
      {"/home/u/proj/server/main.go", "server/main.go:12"},
      {"server/main.go", "main.go:12"},
      {"main.go", "main.go:12"},
      {"/main.go", "/main.go:12"},
      {"/server/main.go", "server/main.go:12"},
      {"a//b.cc", "/b.cc:12"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    log::LogRecord record;
    record.source = log::CallSite{"f", c.path, 12};
    EXPECT_EQ(recordSource(record), c.want);
  }
}

TEST(RecordSource, IsEmptyWithoutACallSiteOrPath) {
  log::LogRecord record;
  EXPECT_EQ(recordSource(record), "");
  record.source = log::CallSite{"f", "", 7};
  EXPECT_EQ(recordSource(record), "");
}

}  // namespace
}  // namespace tarvel::vesk
