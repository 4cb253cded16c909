// The relay envelope: the signed query travels Base64-encoded and AES-256 encrypted under a
// fresh 20-character session key, which is appended scrambled under the relay key shared
// with the relay operator. Also the Base64 reading of every relay answer.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace ob::api {

// Raised by AesDecryptHex / UnscrambleText / UnwrapEnvelope for input that cannot be
// decrypted. Callers decode inside a guarded step and treat it as "no answer".
class EnvelopeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr size_t kSessionKeyLength = 20;
inline constexpr size_t kScrambledKeyLength = 2 + 2 * kSessionKeyLength;  // 42

// Base64 text + AES hex + scrambled session key (uppercase hex only).
std::string WrapEnvelope(std::string_view text, std::string_view relay_key);
// The inverse (what the relay does). Throws EnvelopeError.
std::string UnwrapEnvelope(std::string_view envelope, std::string_view relay_key);

// RFC 4648 with "=" padding, no line breaks.
std::string Base64Encode(std::string_view bytes);
// Lenient: characters outside the alphabet and "=" (line breaks, blanks, zero bytes) are
// skipped; groups of four; "=" in the third or fourth place ends a group early. Never throws.
// A group whose first or second place holds "=" gives nothing; a trailing group of two or
// three characters gives one or two bytes.
std::string Base64Decode(std::string_view text);

// 8-byte little-endian length, then the input in zero-padded 16-byte blocks encrypted with
// AES-256-ECB (key text cut or zero-padded to 32 bytes); everything as uppercase hex.
std::string AesEncryptHex(std::string_view text, std::string_view key_text);
// Every decrypted block, zero padding included (the length header is not used to cut).
// Throws EnvelopeError("Invalid buffer size for decryption") when the part after the
// header is not whole blocks, and on text that is not hex.
std::string AesDecryptHex(std::string_view hex, std::string_view key_text);

// 20 characters drawn uniformly from A-Z, a-z, 0-9 (cryptographic source).
std::string RandomKeyText();

// Random start byte, then a = ((a + b) mod 255) XOR k per text byte, key bytes cycling;
// all as uppercase hex. An empty text gives an empty output.
std::string ScrambleText(std::string_view text, std::string_view key);
// The inverse; bytes 0 and 255 of the original cannot be told apart (both come back 255).
// Throws EnvelopeError on a non-hex digit.
std::string UnscrambleText(std::string_view hex, std::string_view key);

}  // namespace ob::api
