// Where the program's text goes. Standard output is buffered, because replay writes one
// short line per record and a system call per line would cost more than rendering it;
// standard error is written through at once, after standard output has been flushed, so
// that a message never overtakes the lines rendered before it. Tests use StringOutput.
// An Output is used by one thread at a time.
#pragma once

#include <cstddef>
#include <streambuf>
#include <string>
#include <string_view>

#include "tarvel/base/error.h"
#include "tarvel/io/file.h"
#include "tarvel/io/reader.h"

namespace tarvel::io {

class Output : public Writer {
 public:
  // Hands buffered bytes to the system; a no-op for unbuffered outputs.
  virtual void Flush() = 0;
  // Whether some bytes written so far never reached their destination. Most output is
  // best effort, but where the output is the product (a checkpoint), the exit code must
  // say that it was lost.
  virtual bool Lost() const { return false; }
};

// Bytes for a file descriptor, gathered into a buffer of capacity bytes (0: unbuffered).
// flushFirst, when given, is flushed before every write of this output: standard error
// names standard output there. Bytes that fail to reach the descriptor are dropped, not
// retried: the program goes on with its input, and Lost tells whoever needs to know.
class FdOutput final : public Output {
 public:
  FdOutput(int fd, std::string name, std::size_t capacity, Output* flushFirst = nullptr);
  ~FdOutput() override;
  FdOutput(const FdOutput&) = delete;
  FdOutput& operator=(const FdOutput&) = delete;

  Status Write(std::string_view bytes) override;
  void Flush() override;
  bool Lost() const override { return lost_; }

 private:
  Status writeThrough(std::string_view bytes);

  File file_;
  std::string buffer_;
  std::size_t capacity_;
  Output* flushFirst_;
  bool lost_ = false;
};

// Collects everything in memory, for tests.
class StringOutput final : public Output {
 public:
  Status Write(std::string_view bytes) override {
    text_ += bytes;
    return {};
  }
  void Flush() override {}
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Lets std::ostream users (the flag parser) write to an Output. Unbuffered: each insertion
// reaches the Output at once, so it keeps its place among the Output's other writes.
class OutputStreamBuf final : public std::streambuf {
 public:
  explicit OutputStreamBuf(Output& output) : output_(output) {}

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int_type overflow(int_type c) override;

 private:
  Output& output_;
};

}  // namespace tarvel::io
