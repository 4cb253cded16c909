// Reading platform answers: a lossless JSON parse and the three readers through which every
// staged value passes (plain text, ready SQL literal, whole number).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace ob::api {

using Json = nlohmann::json;

// Parses UTF-8 JSON (a leading byte-order mark is skipped); nullopt when the text is not
// JSON. Integers keep all their digits (64-bit). A number with a fraction or exponent is held
// as a double when the double's shortest decimal form has the same value as the source text;
// otherwise (more digits than a double holds, beyond its range) it is held as a string of
// its source text, so no digit of an order number is ever lost.
std::optional<Json> ParseJson(std::string_view text);

// The value text of a member: a string gives its text, a number its decimal text (whole
// numbers without fraction, otherwise the shortest decimal form: 12.5), true/false give
// True/False, null the empty text. Objects and arrays cannot be read as text (nullopt).
std::optional<std::string> JsonValueText(const Json& value);

// Default when the member is missing; "null" when it cannot be read as text; then
// true -> "1", false -> "0", null -> "null" (letter case ignored).
std::string ReadJsonText(const Json& object, std::string_view member,
                         std::string_view fallback = {});

// The same as a quoted SQL literal (quotes doubled); 'true' -> 1, 'false' -> 0 and
// 'null' -> null, bare (letter case ignored).
std::string ReadJsonLiteral(const Json& object, std::string_view member,
                            std::string_view fallback = {});
// The same literal appended to `out`.
void AppendJsonLiteral(std::string& out, const Json& object, std::string_view member,
                       std::string_view fallback = {});

// The member as a whole number rounded half away from zero, without grouping or exponent;
// zero gives the empty text. null counts as 0, true as -1, a string holding a number is
// converted; anything else gives the default's decimal text.
std::string ReadJsonInteger(const Json& object, std::string_view member, int64_t fallback = 0);

}  // namespace ob::api
