// Validating JSON reader.
//
// Every entry point checks that its input is exactly one JSON value (white space around
// it allowed, nothing else) in a single pass, and a syntax error anywhere always wins
// over a type error reported by a caller's field setter. Values can be taken undecoded,
// as the exact bytes of the input (RawValue): that is how a hashed "data" value stays
// byte-for-byte intact. Strings decode with invalid UTF-8 (and lone surrogate escapes)
// replaced by U+FFFD. Stateless and thread-safe; nothing is allocated for spans.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/base/error.h"
#include "tarvel/base/function_ref.h"

namespace tarvel::json {

enum class Type { Null, Bool, Number, String, Array, Object };

// "null", "boolean", "number", "string", "array" or "object", for messages.
std::string_view TypeName(Type type);

// One valid JSON value, still encoded: the exact text from its first to its last
// character (no surrounding white space), and what kind of value it is.
struct RawValue {
  std::string_view text;
  Type type = Type::Null;
};

// Checks that text holds exactly one JSON value and returns it undecoded.
[[nodiscard]] Result<RawValue> Validate(std::string_view text);

// Calls visit(key, value) for each member of the object that text holds, in input order,
// with the key decoded (valid only during the call). The JSON value null is an object
// without members. Any other non-object value is an error. An error returned by visit
// is kept while the rest of the input is still validated, then returned (the first one).
[[nodiscard]] Status ForEachMember(std::string_view text,
                                   FunctionRef<Status(std::string_view key, RawValue value)> visit);
// ForEachMember for a value the reader has already handed out (a member of an outer
// object): its text is valid, so it is walked without being checked again.
[[nodiscard]] Status ForEachMember(RawValue object, FunctionRef<Status(std::string_view key, RawValue value)> visit);

// One member of an object: its key, decoded, and its value, still encoded.
struct RawMember {
  std::string_view key;
  RawValue value;
};

// Appends to members what ForEachMember would hand out, in one call, for callers that
// look at a whole object at once. A key lies in text unless it had to be decoded (an
// escape, invalid UTF-8); then it lies in decodedKeys, a list so that adding a key never
// moves the others. On an error, the members before it may have been appended.
[[nodiscard]] Status CollectMembers(std::string_view text, std::vector<RawMember>& members,
                                    std::list<std::string>& decodedKeys);

// Just past the string literal that starts at text[pos], in text that the reader has
// validated (a RawValue's), for callers that walk such text themselves; plain tells
// whether the literal holds only ASCII and no escape, so that its content is the text
// between its quotes as it stands.
std::size_t StringLiteralEnd(std::string_view text, std::size_t pos, bool& plain);

// Reads an object into a record with named fields, as every record in this system is
// read: a member name matches a field exactly, or else without regard to case; unknown
// members are ignored; members are handed to set in input order, so a repeated member's
// later value wins. An error from set is wrapped with the field name.
[[nodiscard]] Status DecodeObject(std::string_view text, std::span<const std::string_view> fields,
                                  FunctionRef<Status(std::size_t field, RawValue value)> set);

// Index of the field that key matches (exact first, then case-insensitive), or -1.
int MatchField(std::string_view key, std::span<const std::string_view> fields);

// Scalar decoders for the values handed out above. Null gives the zero value.
[[nodiscard]] Result<std::string> DecodeString(RawValue value);
// DecodeString into out, replacing what it held but keeping its memory, for callers that
// decode the same field of many lines. On an error out is left empty.
[[nodiscard]] Status DecodeStringInto(RawValue value, std::string& out);
// A plain non-negative decimal integer that fits in 64 bits: no sign, fraction or
// exponent (1.0, 1e0 and -1 are refused), never a string.
[[nodiscard]] Result<std::uint64_t> DecodeUint64(RawValue value);
// A plain decimal integer, optionally negative, that fits in 64 bits signed.
[[nodiscard]] Result<std::int64_t> DecodeInt64(RawValue value);
// Any JSON number that lies within the range of a double.
[[nodiscard]] Result<double> DecodeDouble(RawValue value);
[[nodiscard]] Result<bool> DecodeBool(RawValue value);

// Appends the decoded content of a JSON string literal (with its quotes) to out.
// The literal must already be valid (it came from a RawValue of type String).
void AppendUnquoted(std::string& out, std::string_view literal);
// The decoded content of a valid string literal: the text between its quotes when that
// needs no decoding (no escape, only valid UTF-8: the usual case, without a copy), else
// storage, which then holds it.
std::string_view UnquotedView(std::string_view literal, std::string& storage);

// Length of the valid UTF-8 sequence at the start of text (1 to 4), or 0 when text is
// empty or its first byte starts no valid sequence (overlong forms, surrogates and values
// above U+10FFFF included). The reader and the writer share it so that they replace
// exactly the same bytes, one U+FFFD for each.
int Utf8SequenceLength(std::string_view text);

}  // namespace tarvel::json
