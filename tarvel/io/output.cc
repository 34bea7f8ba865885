/*
 * Gathers bytes for a descriptor in a string buffer and sends them through a borrowed File once
 * the buffer would overflow or on Flush; a second Output named at construction is flushed before
 * each write. OutputStreamBuf turns every stream insertion into an immediate Write on an Output.
 */
#include "tarvel/io/output.h"

#include <utility>

namespace tarvel::io {

FdOutput::FdOutput(int fd, std::string name, std::size_t capacity, Output* flushFirst)
    : file_(File::Borrow(fd, std::move(name))), capacity_(capacity), flushFirst_(flushFirst) {
  buffer_.reserve(capacity_);
}

FdOutput::~FdOutput() { Flush(); }

Status FdOutput::Write(std::string_view bytes) {
  if (flushFirst_ != nullptr) flushFirst_->Flush();
  if (buffer_.size() + bytes.size() <= capacity_) {
    buffer_ += bytes;
    return {};
  }
  // With capacity 0 any non-empty write lands here and, being at least half of 0, goes straight to
  // the descriptor.
  Flush();
  // What would fill most of the buffer on its own goes out directly instead of being copied.
  if (bytes.size() >= capacity_ / 2) return writeThrough(bytes);
  buffer_ += bytes;
  return {};
}

void FdOutput::Flush() {
  if (buffer_.empty()) return;
  (void)writeThrough(buffer_);
  buffer_.clear();
}

Status FdOutput::writeThrough(std::string_view bytes) {
  auto written = file_.Write(bytes);
  if (!written) lost_ = true;
  return written;
}

std::streamsize OutputStreamBuf::xsputn(const char* s, std::streamsize n) {
  (void)output_.Write(std::string_view(s, static_cast<std::size_t>(n)));
  // Reporting all n bytes keeps the stream from failing; a loss shows only through the Output's
  // Lost.
  return n;
}

OutputStreamBuf::int_type OutputStreamBuf::overflow(int_type c) {
  // An end-of-file character writes nothing but must not be reported as failure.
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char byte = traits_type::to_char_type(c);
  (void)output_.Write(std::string_view(&byte, 1));
  return c;
}

}  // namespace tarvel::io
