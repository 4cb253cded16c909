/*
 * Converts between bytes and the text forms of the simulated protocols, without any shared state.
 * The strict Base64 reader checks the shape of the text, runs the lenient reader and then
 * re-encodes the result to compare. ParseForm splits a body before FormDecode touches the pieces.
 * OpenEnvelope ties the rest together: Unscramble recovers the session key from the tail, the key
 * decrypts the front, and the lenient reader turns the inner text into the result.
 */
#include "tools/sim/codec.h"

#include <cstdint>

#include "core/crypto.h"

namespace ob::sim {

namespace {

// A character's index here is its six-bit value, so Base64Value has to keep the same order.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// "=" also gives -1, so each caller has to deal with padding itself.
int Base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool IsAlnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts matter: a negative char would be sign-extended and overwrite the higher bits.
    // "Man" is 4D 61 6E and becomes "TWFu".
    uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest == 1) {
    // Eight bits fill two characters, the last four bits being zero: "M" becomes "TQ==".
    uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// acc collects six bits per character and n counts the characters in the open group. A group still
// open when the text ends adds no bytes; it takes "=" to close it.
std::string Base64DecodeLenient(std::string_view text) {
  std::string out;
  uint32_t acc = 0;
  int n = 0;
  for (unsigned char c : text) {
    if (c == '=') {
      // Padding closes the current group with one or two fewer bytes.
      if (n == 2) out += static_cast<char>((acc >> 4) & 0xFF);
      // Three characters hold 18 bits; the shifts drop the lowest two and leave two bytes. A
      // second "=" finds n at 0 and adds nothing.
      if (n == 3) {
        out += static_cast<char>((acc >> 10) & 0xFF);
        out += static_cast<char>((acc >> 2) & 0xFF);
      }
      acc = 0;
      n = 0;
      continue;
    }
    int v = Base64Value(c);
    // Skipped characters do not count towards n, so a line break inside a group does not shift it.
    if (v < 0) continue;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    if (++n == 4) {
      out += static_cast<char>((acc >> 16) & 0xFF);
      out += static_cast<char>((acc >> 8) & 0xFF);
      out += static_cast<char>(acc & 0xFF);
      acc = 0;
      n = 0;
    }
  }
  return out;
}

// Empty text is valid and decodes to an empty string. "TR==" passes the alphabet check but decodes
// to "M", which encodes as "TQ==", so it is refused.
std::optional<std::string> Base64DecodeStrict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  size_t pad = 0;
  if (!text.empty() && text.back() == '=')
    pad = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
  for (size_t i = 0; i < text.size() - pad; ++i) {
    if (Base64Value(static_cast<unsigned char>(text[i])) < 0) return std::nullopt;
  }
  std::string out = Base64DecodeLenient(text);
  // Non-canonical trailing bits would not re-encode to the same text.
  if (Base64Encode(out) != text) return std::nullopt;
  return out;
}

// Decoded bytes are not scanned again: "%2525" becomes "%25".
std::string FormDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// `keep` is tested before the space rule, so a space listed there stays a space. Escapes are per
// byte, so a three-byte UTF-8 character becomes three of them.
std::string FormEncode(std::string_view bytes, std::string_view keep) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (IsAlnum(c) || keep.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Splitting comes before decoding, so an escaped "&" or "=" stays inside its value. Order and
// duplicates are kept, and empty pieces are dropped: "a=1&&b" gives a="1" and b="".
FormItems ParseForm(std::string_view body, bool decode) {
  FormItems items;
  size_t pos = 0;
  while (pos <= body.size()) {
    size_t amp = body.find('&', pos);
    if (amp == std::string_view::npos) amp = body.size();
    std::string_view piece = body.substr(pos, amp - pos);
    if (!piece.empty()) {
      size_t eq = piece.find('=');
      std::string_view k = piece.substr(0, eq);
      std::string_view v = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
      if (decode) {
        items.emplace_back(FormDecode(k), FormDecode(v));
      } else {
        items.emplace_back(std::string(k), std::string(v));
      }
    }
    pos = amp + 1;
  }
  return items;
}

std::optional<std::string> FormValue(const FormItems& items, std::string_view key) {
  for (const auto& [k, v] : items) {
    if (k == key) return v;
  }
  return std::nullopt;
}

std::optional<std::string> Unscramble(std::string_view hex, std::string_view key) {
  if (hex.size() < 2 || hex.size() % 2 != 0 || key.empty()) return std::nullopt;
  std::string bytes;
  if (!HexDecode(hex, &bytes)) return std::nullopt;
  int p = static_cast<unsigned char>(bytes[0]);
  std::string out;
  for (size_t i = 1; i < bytes.size(); ++i) {
    int v = static_cast<unsigned char>(bytes[i]);
    int k = static_cast<unsigned char>(key[(i - 1) % key.size()]);
    int c = v ^ k;
    // Undoes an addition that wraps by 255. Hex "101A" under key "K": p is 16, 1A xor 4B is 81,
    // and 81 - 16 is 65, "A". With p 200 and c 10 the result is 10 - 200 + 255, again 65.
    int b = p < c ? c - p : c - p + 255;
    out += static_cast<char>(b);
    // The chain runs over the scrambled byte, not the decoded one.
    p = v;
  }
  return out;
}

std::optional<std::string> OpenEnvelope(std::string_view envelope, std::string_view relay_key,
                                        std::string* why) {
  // 42 digits are 21 bytes: the start byte and the 20 characters of the session key.
  constexpr size_t kKeyPart = 42;
  auto fail = [&](const char* reason) -> std::optional<std::string> {
    if (why) *why = reason;
    return std::nullopt;
  };
  // The extra 16 digits are the eight bytes of the length prefix, which the steps below read and
  // subtract.
  if (envelope.size() < kKeyPart + 16) return fail("envelope too short");
  std::string_view cipher_hex = envelope.substr(0, envelope.size() - kKeyPart);
  std::string_view key_hex = envelope.substr(envelope.size() - kKeyPart);
  auto session_key = Unscramble(key_hex, relay_key);
  if (!session_key) return fail("key part is not hex");
  for (unsigned char c : *session_key) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) {
      return fail("session key does not unscramble to A-Z0-9 (wrong relay key?)");
    }
  }
  std::string cipher;
  if (!HexDecode(cipher_hex, &cipher)) return fail("cipher part is not hex");
  if ((cipher.size() - 8) % 16 != 0) return fail("Invalid buffer size for decryption");
  uint64_t length = 0;
  // Going from byte 7 down leaves byte 0 lowest: 2C 01 followed by zeros is 300.
  for (int i = 7; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(cipher[i]);
  std::string plain;
  if (!Aes256EcbDecrypt(*session_key, std::string_view(cipher).substr(8), &plain)) {
    return fail("Invalid buffer size for decryption");
  }
  // The length prefix must describe the Base64 text exactly: whole blocks, zero fill only.
  if (plain.size() != (length + 15) / 16 * 16) {
    return fail("length prefix does not match the cipher blocks");
  }
  for (size_t i = length; i < plain.size(); ++i) {
    if (plain[i] != '\0') return fail("padding of the last block is not zero bytes");
  }
  // Base64DecodeLenient would silently skip a stray character, so it has to be caught before the
  // call.
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(plain[i]);
    if (Base64Value(c) < 0 && c != '=') return fail("inner text is not Base64");
  }
  return Base64DecodeLenient(std::string_view(plain).substr(0, length));
}

}  // namespace ob::sim
