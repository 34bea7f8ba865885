/*
 * Tests Logger against a RecordingHandler that keeps every level it is asked about and every
 * record it is handed, and answers Handle with a preset error when one is set. The tests check
 * that a record carries the level, message, time and attrs given, that Handle's error comes back
 * unchanged, that levels below the handler's minimum never reach Handle, and that each record's
 * call site is the test's own line.
 */
#include "tarvel/log/handler.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvel::log {
namespace {

// Keeps the records it is handed and answers with a preset error.
class RecordingHandler final : public LogHandler {
 public:
  explicit RecordingHandler(LogLevel minimum) : minimum_(minimum) {}

  bool Enabled(LogLevel level) const override {
    // Enabled is const, so asked is mutable.
    asked.push_back(level);
    return level >= minimum_;
  }
  Status Handle(const LogRecord& record) override {
    records.push_back(record);
    // The record is kept before failing, so a failed Handle still shows what it was given.
    if (failure) return Fail(*failure);
    return {};
  }
  std::shared_ptr<LogHandler> WithAttrs(std::span<const LogAttr>) const override { return nullptr; }
  std::shared_ptr<LogHandler> WithGroup(std::string_view) const override { return nullptr; }

  mutable std::vector<LogLevel> asked;
  std::vector<LogRecord> records;
  std::optional<Error> failure;

 private:
  LogLevel minimum_;
};

struct LoggerTest : ::testing::Test {
  // With a minimum of Info, the test expects Debug and the cast -1 to be below it.
  std::shared_ptr<RecordingHandler> handler = std::make_shared<RecordingHandler>(LogLevel::Info);
  Logger logger{handler};
};

TEST_F(LoggerTest, HandsTheRecordToTheHandler) {
  ASSERT_TRUE(logger.Warn("disk almost full", {Int("free", 512), Str("path", "/var")}).has_value());
  ASSERT_EQ(handler->records.size(), 1u);
  const LogRecord& record = handler->records[0];
  EXPECT_EQ(record.level, LogLevel::Warn);
  EXPECT_EQ(record.message, "disk almost full");
  EXPECT_FALSE(record.time.IsZero());
  ASSERT_EQ(record.attrs.size(), 2u);
  EXPECT_EQ(record.attrs[0].key, "free");
  EXPECT_EQ(record.attrs[1].value.AsString(), "/var");
}

TEST_F(LoggerTest, ReturnsTheHandlersError) {
  handler->failure = Error("could not write: disk full", 28);
  const Status status = logger.Error("lost");
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error(), Error("could not write: disk full", 28));
}

TEST_F(LoggerTest, SkipsLevelsTheHandlerDoesNotWant) {
  // Any call reaching Handle would add a record and fail, so the checks below catch one.
  handler->failure = Error("must not be reached");
  EXPECT_TRUE(logger.Debug("noise").has_value());
  EXPECT_TRUE(logger.Log(static_cast<LogLevel>(-1), "still noise").has_value());
  EXPECT_TRUE(handler->records.empty());
  EXPECT_EQ(handler->asked, (std::vector{LogLevel::Debug, static_cast<LogLevel>(-1)}));
}

TEST_F(LoggerTest, RecordsCarryTheCallSiteOfTheCaller) {
  // The default source_location argument takes the caller's line, so the Info call lies on line
  // and the Log call on line + 1.
  const std::uint32_t line = __LINE__ + 1;
  ASSERT_TRUE(logger.Info("here").has_value());
  ASSERT_TRUE(logger.Log(static_cast<LogLevel>(2), "there").has_value());
  ASSERT_EQ(handler->records.size(), 2u);
  for (const LogRecord& record : handler->records) {
    ASSERT_TRUE(record.source.has_value());
    EXPECT_TRUE(record.source->file.ends_with("tarvel/log/handler_test.cc")) << record.source->file;
    EXPECT_NE(record.source->function.find("RecordsCarryTheCallSiteOfTheCaller"), std::string_view::npos)
        << record.source->function;
  }
  EXPECT_EQ(handler->records[0].source->line, line);
  EXPECT_EQ(handler->records[1].source->line, line + 1);
}

}  // namespace
}  // namespace tarvel::log
