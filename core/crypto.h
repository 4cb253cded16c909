// Cryptographic primitives from OpenSSL, shared by the request signers, the stored-secret
// cipher and the simulator. Byte strings in, byte strings out; hex forms live with callers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ob {

std::string Md5(std::string_view data);     // 16 raw bytes
std::string Sha256(std::string_view data);  // 32 raw bytes
std::string HmacMd5(std::string_view key, std::string_view data);
std::string HmacSha256(std::string_view key, std::string_view data);

// AES-256 in ECB mode over whole 16-byte blocks, no padding added or removed. The key is
// copied into a zero-filled 32-byte buffer (longer keys are cut at 32 bytes). Returns false
// when the input is not a multiple of 16 bytes.
bool Aes256EcbEncrypt(std::string_view key, std::string_view blocks, std::string* out);
bool Aes256EcbDecrypt(std::string_view key, std::string_view blocks, std::string* out);

// Bytes from the operating system's cryptographic random source.
std::string RandomBytes(size_t n);
// Uniform integer in [0, bound) without modulo bias; bound > 0.
uint32_t RandomBelow(uint32_t bound);
// `length` characters each drawn uniformly from `alphabet` (1 to 256 characters; a character
// given twice is twice as likely). The whole text comes from one draw of the random source,
// another only when too many of its bytes were rejected.
std::string RandomText(std::string_view alphabet, size_t length);

// Upper-case (or lower-case) hexadecimal text of bytes, and the reverse (either case);
// HexDecode returns false on an odd length or a non-hex digit.
std::string HexEncode(std::string_view bytes, bool upper = true);
bool HexDecode(std::string_view hex, std::string* out);

}  // namespace ob
