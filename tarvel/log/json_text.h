// Number text for values still encoded: a JSON number literal as AppendFloatText (value.h)
// writes the double it reads as, mostly without converting it to a double and back, or as
// written when it is an integer that a double would change; and the notation both use for
// a number's digits.
#pragma once

#include <string>
#include <string_view>

#include "tarvel/base/error.h"

namespace tarvel::log {

// Whether literal (a valid JSON number) is an integer that no double holds exactly, such
// as 9007199254740993 or 12345678901234567890: ids, counters and nanosecond times, which
// people search for by their digits. Such a literal shows as it is written.
[[nodiscard]] bool ShowsAsWritten(std::string_view literal);

// Appends the text of literal (a valid JSON number): as written when ShowsAsWritten,
// else AppendFloatText's text of the double that it reads as. A literal of at most 15
// significant digits whose magnitude lies between 1e-300 and 1e301 is written from its
// own digits: any such decimal reads back from its double unchanged and no shorter one
// does, so it is the shortest form. Others are converted.
// Fails, as json::DecodeDouble does, on a number beyond the range of a double.
[[nodiscard]] Status AppendNumberText(std::string& out, std::string_view literal);

// The text of the decimal whose digits (1 to 17, as a double's shortest form has; the
// first not zero unless it is the only one) start at the decimal exponent exponent ("15" and 3 for 1500), without its
// sign: plain notation for exponents -4 to 5 (1500, 0.0015), d.ddde±XX otherwise
// (1.5e+06, 1.5e-07). AppendFloatText writes a double's shortest digits so.
void AppendDecimalText(std::string& out, std::string_view digits, int exponent);

}  // namespace tarvel::log
