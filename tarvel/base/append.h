// Appending several short pieces to a string in one step. A rendered log line is built
// from many pieces of a few bytes (" ", a key, "=", a colour code); appending them one by
// one costs a size check and a library call each, which shows at a million lines.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace tarvel {

namespace internal {

inline std::size_t pieceSize(char) { return 1; }
inline std::size_t pieceSize(std::string_view piece) { return piece.size(); }

inline char* writePiece(char* next, char piece) {
  *next = piece;
  return next + 1;
}
inline char* writePiece(char* next, std::string_view piece) {
  std::memcpy(next, piece.data(), piece.size());
  return next + piece.size();
}

}  // namespace internal

// Appends the pieces (single characters or text), in order, growing out at most once.
// Always inlined: out of line, the call and its callback cost more than the copying.
template <class... Pieces>
[[gnu::always_inline]] inline void AppendAll(std::string& out, const Pieces&... pieces) {
  const std::size_t at = out.size();
  const std::size_t size = (at + ... + internal::pieceSize(pieces));
  // The size handed to the callback is not used: libstdc++ 12 passes the grown capacity there.
  out.resize_and_overwrite(size, [&](char* text, std::size_t) {
    [[maybe_unused]] char* next = text + at;  // unused when there are no pieces
    ((next = internal::writePiece(next, pieces)), ...);
    return size;
  });
}

}  // namespace tarvel
