#include "tarvel/base/terminal_text.h"

#include <bit>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tarvel/base/quote.h"
#include "tarvel/base/word_scan.h"

namespace tarvel {
namespace {

// Whether the candidate at text[i] really is a character the safe form changes.
bool unsafeAt(std::string_view text, std::size_t i) {
  const auto byte = static_cast<unsigned char>(text[i]);
  if (byte < 0x20) return byte != '\t';
  if (byte == 0x7f) return true;
  return TerminalCommandWidth(text, i) != 0;
}

// The code point of the C1 control or bidi character of the given width at text[i].
char32_t commandAt(std::string_view text, std::size_t i, std::size_t width) {
  const auto byte = [&](std::size_t at) { return static_cast<char32_t>(static_cast<unsigned char>(text[at])); };
  if (width == 2) return byte(i + 1);  // 0xC2 0x80..0x9F is U+0080..U+009F
  return ((byte(i) & 0x0F) << 12) | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F);
}

// Appends the safe form of the unsafe character at text[i]; returns its length.
std::size_t appendSafeCharacter(std::string& out, std::string_view text, std::size_t i) {
  const auto byte = static_cast<unsigned char>(text[i]);
  if (byte == '\n') {
    out += '\n';
    out += kContinuationIndent;
    return 1;
  }
  if (byte < 0x80) {
    AppendEscapedRune(out, byte);
    return 1;
  }
  const std::size_t width = TerminalCommandWidth(text, i);
  AppendEscapedRune(out, commandAt(text, i, width));
  return width;
}

}  // namespace

std::size_t FindTerminalUnsafe(std::string_view text, std::size_t from) {
  std::size_t i = from;
#if defined(__SSE2__)
  // Sixteen bytes at a time where the processor has SSE2 (every x86-64 one does): the text
  // of a nested value beyond ASCII is scanned whole, and is most of what is scanned.
  const __m128i control = _mm_set1_epi8(0x1f), del = _mm_set1_epi8(0x7f), c1Lead = _mm_set1_epi8('\xC2'),
                bidiLead = _mm_set1_epi8('\xE2');
  for (; text.size() - i >= 16; i += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    // A byte is at most 0x1f exactly when the unsigned maximum of it and 0x1f is 0x1f.
    const __m128i candidates =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(_mm_max_epu8(chunk, control), control), _mm_cmpeq_epi8(chunk, del)),
                     _mm_or_si128(_mm_cmpeq_epi8(chunk, c1Lead), _mm_cmpeq_epi8(chunk, bidiLead)));
    for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(candidates)); mask != 0; mask &= mask - 1) {
      const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(mask));
      if (unsafeAt(text, at)) return at;
    }
  }
#endif
  return swar::FindFirst(text, i, internal::terminalCandidates, [&](std::size_t at) { return unsafeAt(text, at); });
}

void AppendTerminalSafe(std::string& out, std::string_view text) {
  if (!internal::mayBeTerminalUnsafe(text)) {
    out += text;
    return;
  }
  std::size_t copied = 0;
  for (std::size_t i = FindTerminalUnsafe(text); i < text.size(); i = FindTerminalUnsafe(text, copied)) {
    out.append(text.substr(copied, i - copied));
    copied = i + appendSafeCharacter(out, text, i);
  }
  out.append(text.substr(copied));
}

void AppendSafeName(std::string& out, std::string_view name) {
  std::size_t copied = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    const std::size_t width = byte < 0x20 || byte == 0x7f ? 1 : TerminalCommandWidth(name, i);
    if (width == 0) continue;
    out.append(name.substr(copied, i - copied));
    AppendEscapedRune(out, width == 1 ? char32_t{byte} : commandAt(name, i, width));
    i += width - 1;
    copied = i + 1;
  }
  out.append(name.substr(copied));
}

std::string SafeName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  AppendSafeName(out, name);
  return out;
}

void MakeTerminalSafe(std::string& out, std::size_t from) {
  if (!internal::mayBeTerminalUnsafe(std::string_view(out).substr(from))) return;
  const std::size_t first = FindTerminalUnsafe(out, from);
  if (first == out.size()) return;
  const std::string rest = out.substr(first);
  out.resize(first);
  AppendTerminalSafe(out, rest);
}

}  // namespace tarvel
