// Double-quoted text with backslash escapes, the form messages use for "%q" and the pretty
// handler uses for string values that need quoting: \" and \\; printable characters
// copied; \a \b \f \n \r \t \v; other controls, DEL and each invalid UTF-8 byte as \xNN;
// other non-printable characters as \uNNNN, or \UNNNNNNNN above U+FFFF.
#pragma once

#include <string>
#include <string_view>

namespace tarvel {

std::string Quote(std::string_view text);
void AppendQuoted(std::string& out, std::string_view text);

// Appends the escape that AppendQuoted writes for r, a character it does not copy
// (neither printable nor a quote or backslash): \a \b \f \n \r \t \v, \xNN for other
// controls and DEL, \uNNNN or \UNNNNNNNN for the rest.
void AppendEscapedRune(std::string& out, char32_t r);

}  // namespace tarvel
