// Wire forms the simulator reads and writes on its own: Base64, form bodies, the relay
// envelope. Written independently of the product's api/ code on purpose, so that a fault in
// one side's reading of the protocol cannot be hidden by the same fault in the other.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ob::sim {

// RFC 4648 with "=" padding and no line breaks.
std::string Base64Encode(std::string_view bytes);
// Lenient reading as the relay protocol expects: characters outside the alphabet are
// skipped; "=" ends a group early.
std::string Base64DecodeLenient(std::string_view text);
// Strict reading for values that must be real Base64 (JD ciphertexts): nullopt on any stray
// character or bad padding.
std::optional<std::string> Base64DecodeStrict(std::string_view text);

// "+" becomes a space and %XX a byte; a malformed escape is kept as it stands.
std::string FormDecode(std::string_view text);
// Percent-encoding with "+" for spaces; `keep` lists the punctuation left as it is besides
// letters and digits.
std::string FormEncode(std::string_view bytes, std::string_view keep);

using FormItems = std::vector<std::pair<std::string, std::string>>;
// Splits at "&" and then at the first "="; decodes values (and keys) when `decode` is set.
// A piece without "=" becomes a key with an empty value.
FormItems ParseForm(std::string_view body, bool decode);
// First value of a key, or nullopt.
std::optional<std::string> FormValue(const FormItems& items, std::string_view key);

// Reverses the key scrambler of the relay envelope (start byte, then additive scramble under
// the cyclic relay key). nullopt when the text is not hex of at least two digits.
std::optional<std::string> Unscramble(std::string_view hex, std::string_view key);

// Opens a relay envelope: cipher part (8-byte little-endian length, then AES-256-ECB blocks
// under the 20-character session key), then the 42-digit scrambled session key. Returns the
// inner text, or nullopt with `why` set when the envelope is malformed.
std::optional<std::string> OpenEnvelope(std::string_view envelope, std::string_view relay_key,
                                        std::string* why);

}  // namespace ob::sim
