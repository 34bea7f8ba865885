// What file.cc and file_system.cc share about descriptors: the system's error text, the
// check that keeps only regular files, and reading a file whole within a bound. Not for
// other modules: they open files through File and FileSystem.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "tarvel/base/error.h"
#include "tarvel/io/file.h"

namespace tarvel::io::internal {

// "op path: reason", with the system's reason in lower case as messages here are, and err
// kept for callers that ask what went wrong underneath.
Error SystemError(std::string_view op, std::string_view path, int err);

// fd, opened with O_NONBLOCK, when it is a regular file, and then in blocking mode;
// anything else is closed and refused ("open PATH: not a regular file").
[[nodiscard]] Result<int> KeepRegular(int fd, std::string_view path);

// A File that owns fd and reports errors under name.
File Adopt(int fd, std::string name);

// Flushes the directory open at fd to stable storage and closes fd; errors name dir.
[[nodiscard]] Status SyncDirectory(int fd, std::string_view dir);

// The rest of file, failing with EFBIG as soon as it holds more than maxBytes.
[[nodiscard]] Result<std::string> ReadToEnd(File& file, std::size_t maxBytes);

}  // namespace tarvel::io::internal
