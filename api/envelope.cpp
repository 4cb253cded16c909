#include "api/envelope.h"

#include <array>
#include <cstdint>

#include "core/crypto.h"
#include "core/text.h"

namespace ob::api {

namespace {

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kHexDigits[] = "0123456789ABCDEF";

// -1 for characters outside the alphabet, -2 for "=".
constexpr std::array<int8_t, 256> MakeBase64Table() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i)
    t[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<int8_t>(i);
  t['='] = -2;
  return t;
}
constexpr auto kBase64Table = MakeBase64Table();

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

int HexByteAt(std::string_view hex, size_t pos) {
  int hi = HexValue(hex[pos]);
  int lo = HexValue(hex[pos + 1]);
  if (hi < 0 || lo < 0) throw EnvelopeError("invalid hex digit");
  return hi * 16 + lo;
}

void AppendHexByte(std::string* out, unsigned v) {
  out->push_back(kHexDigits[(v >> 4) & 15]);
  out->push_back(kHexDigits[v & 15]);
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  auto at = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out.push_back(kBase64Alphabet[v >> 18]);
    out.push_back(kBase64Alphabet[(v >> 12) & 63]);
    out.push_back(kBase64Alphabet[(v >> 6) & 63]);
    out.push_back(kBase64Alphabet[v & 63]);
  }
  size_t rest = bytes.size() - i;
  if (rest == 1) {
    uint32_t v = at(i) << 16;
    out.push_back(kBase64Alphabet[v >> 18]);
    out.push_back(kBase64Alphabet[(v >> 12) & 63]);
    out.append("==");
  } else if (rest == 2) {
    uint32_t v = at(i) << 16 | at(i + 1) << 8;
    out.push_back(kBase64Alphabet[v >> 18]);
    out.push_back(kBase64Alphabet[(v >> 12) & 63]);
    out.push_back(kBase64Alphabet[(v >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

std::string Base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  int group[4];
  int filled = 0;
  auto flush = [&](int n) {
    // n = characters of the group that carry data (2, 3 or 4).
    if (n < 2 || group[0] < 0 || group[1] < 0) return;
    uint32_t v = static_cast<uint32_t>(group[0]) << 18 | static_cast<uint32_t>(group[1]) << 12;
    if (n >= 3) v |= static_cast<uint32_t>(group[2]) << 6;
    if (n >= 4) v |= static_cast<uint32_t>(group[3]);
    out.push_back(static_cast<char>(v >> 16));
    if (n >= 3) out.push_back(static_cast<char>((v >> 8) & 255));
    if (n >= 4) out.push_back(static_cast<char>(v & 255));
  };
  for (char ch : text) {
    int v = kBase64Table[static_cast<unsigned char>(ch)];
    if (v == -1) continue;
    group[filled++] = v;
    if (filled < 4) continue;
    filled = 0;
    if (group[2] == -2) {
      flush(2);
    } else if (group[3] == -2) {
      flush(3);
    } else {
      flush(4);
    }
  }
  if (filled >= 2) {
    int n = filled;
    for (int k = 2; k < filled; ++k) {
      if (group[k] == -2) {
        n = k;
        break;
      }
    }
    flush(n);
  }
  return out;
}

std::string AesEncryptHex(std::string_view text, std::string_view key_text) {
  std::string plain(text);
  if (plain.size() % 16 != 0) plain.append(16 - plain.size() % 16, '\0');
  std::string cipher;
  if (!Aes256EcbEncrypt(key_text, plain, &cipher)) throw EnvelopeError("encryption failed");
  std::string out;
  out.reserve(16 + cipher.size() * 2);
  uint64_t len = text.size();
  for (int i = 0; i < 8; ++i) AppendHexByte(&out, static_cast<unsigned>((len >> (8 * i)) & 255));
  out.append(HexEncode(cipher, true));
  return out;
}

std::string AesDecryptHex(std::string_view hex, std::string_view key_text) {
  std::string bytes;
  if (!HexDecode(hex.substr(0, hex.size() - hex.size() % 2), &bytes)) {
    throw EnvelopeError("invalid hex digit");
  }
  if (bytes.size() < 8 || (bytes.size() - 8) % 16 != 0) {
    throw EnvelopeError("Invalid buffer size for decryption");
  }
  std::string plain;
  if (!Aes256EcbDecrypt(key_text, std::string_view(bytes).substr(8), &plain)) {
    throw EnvelopeError("decryption failed");
  }
  return plain;
}

std::string RandomKeyText() {
  static constexpr std::string_view kChars =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  return RandomText(kChars, kSessionKeyLength);
}

std::string ScrambleText(std::string_view text, std::string_view key) {
  if (text.empty()) return {};
  std::string out;
  out.reserve(2 + 2 * text.size());
  unsigned a = RandomBelow(256);
  AppendHexByte(&out, a);
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned b = static_cast<unsigned char>(text[i]);
    unsigned k = key.empty() ? 0 : static_cast<unsigned char>(key[i % key.size()]);
    a = ((a + b) % 255) ^ k;
    AppendHexByte(&out, a);
  }
  return out;
}

std::string UnscrambleText(std::string_view hex, std::string_view key) {
  std::string out;
  if (hex.size() < 2) return out;
  int p = HexByteAt(hex, 0);
  size_t count = (hex.size() - 2) / 2;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    int v = HexByteAt(hex, 2 + 2 * i);
    int k = key.empty() ? 0 : static_cast<unsigned char>(key[i % key.size()]);
    int c = v ^ k;
    int b = p < c ? c - p : c - p + 255;
    out.push_back(static_cast<char>(b & 255));
    p = v;
  }
  return out;
}

std::string WrapEnvelope(std::string_view text, std::string_view relay_key) {
  std::string b = Base64Encode(text);
  std::string k = ToUpperAscii(RandomKeyText());
  std::string out = AesEncryptHex(b, k);
  out.append(ScrambleText(k, relay_key));
  return out;
}

std::string UnwrapEnvelope(std::string_view envelope, std::string_view relay_key) {
  size_t split = envelope.size() > kScrambledKeyLength ? envelope.size() - kScrambledKeyLength : 0;
  std::string k = UnscrambleText(envelope.substr(split), relay_key);
  std::string b = AesDecryptHex(envelope.substr(0, split), k);
  return Base64Decode(b);
}

}  // namespace ob::api
