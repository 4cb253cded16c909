#include "core/crypto.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace ob {

namespace {

// OpenSSL looks EVP_md5() and its like up in its providers again at every use; each algorithm
// is fetched once here, which the signing of every request and every envelope would repeat.
const EVP_MD* FetchedDigest(const char* name, const EVP_MD* fallback) {
  const EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  return md != nullptr ? md : fallback;
}
const EVP_MD* Md5Digest() {
  static const EVP_MD* const md = FetchedDigest("MD5", EVP_md5());
  return md;
}
const EVP_MD* Sha256Digest() {
  static const EVP_MD* const md = FetchedDigest("SHA256", EVP_sha256());
  return md;
}
const EVP_CIPHER* Aes256Ecb() {
  static const EVP_CIPHER* const cipher = [] {
    const EVP_CIPHER* fetched = EVP_CIPHER_fetch(nullptr, "AES-256-ECB", nullptr);
    return fetched != nullptr ? fetched : EVP_aes_256_ecb();
  }();
  return cipher;
}

std::string Digest(const EVP_MD* md, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out, &len, md, nullptr) != 1) {
    throw std::runtime_error("digest failed");
  }
  return std::string(reinterpret_cast<char*>(out), len);
}

std::string Hmac(const EVP_MD* md, std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (HMAC(md, key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(data.data()), data.size(), out,
           &len) == nullptr) {
    throw std::runtime_error("hmac failed");
  }
  return std::string(reinterpret_cast<char*>(out), len);
}

bool AesEcb(bool encrypt, std::string_view key, std::string_view in, std::string* out) {
  if (in.size() % 16 != 0) return false;
  std::array<unsigned char, 32> k{};
  std::memcpy(k.data(), key.data(), key.size() < 32 ? key.size() : 32);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      &EVP_CIPHER_CTX_free);
  if (!ctx ||
      EVP_CipherInit_ex(ctx.get(), Aes256Ecb(), nullptr, k.data(), nullptr, encrypt ? 1 : 0) != 1) {
    return false;
  }
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  out->assign(in.size() + 16, '\0');
  int len1 = 0, len2 = 0;
  auto* dst = reinterpret_cast<unsigned char*>(out->data());
  if (EVP_CipherUpdate(ctx.get(), dst, &len1, reinterpret_cast<const unsigned char*>(in.data()),
                       static_cast<int>(in.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), dst + len1, &len2) != 1) {
    return false;
  }
  out->resize(static_cast<size_t>(len1 + len2));
  return true;
}

}  // namespace

std::string Md5(std::string_view data) { return Digest(Md5Digest(), data); }
std::string Sha256(std::string_view data) { return Digest(Sha256Digest(), data); }
std::string HmacMd5(std::string_view key, std::string_view data) {
  return Hmac(Md5Digest(), key, data);
}
std::string HmacSha256(std::string_view key, std::string_view data) {
  return Hmac(Sha256Digest(), key, data);
}

bool Aes256EcbEncrypt(std::string_view key, std::string_view blocks, std::string* out) {
  return AesEcb(true, key, blocks, out);
}
bool Aes256EcbDecrypt(std::string_view key, std::string_view blocks, std::string* out) {
  return AesEcb(false, key, blocks, out);
}

std::string RandomBytes(size_t n) {
  std::string out(n, '\0');
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    throw std::runtime_error("random source failed");
  }
  return out;
}

namespace {
void FillRandom(unsigned char* out, size_t n) {
  if (n > 0 && RAND_bytes(out, static_cast<int>(n)) != 1) {
    throw std::runtime_error("random source failed");
  }
}
}  // namespace

uint32_t RandomBelow(uint32_t bound) {
  if (bound <= 1) return 0;
  // Reject the top sliver of the 32-bit range that would make some results more likely.
  const uint32_t limit = UINT32_MAX - (UINT32_MAX % bound);
  while (true) {
    unsigned char b[4];
    FillRandom(b, sizeof b);
    uint32_t v;
    std::memcpy(&v, b, 4);
    if (v < limit) return v % bound;
  }
}

std::string RandomText(std::string_view alphabet, size_t length) {
  if (alphabet.empty() || alphabet.size() > 256) {
    throw std::invalid_argument("RandomText needs 1 to 256 characters to draw from");
  }
  const unsigned size = static_cast<unsigned>(alphabet.size());
  // A byte at or above the largest multiple of the alphabet's size is rejected, so every
  // character is equally likely. With a quarter (and 8) more bytes than characters, a second
  // draw is practically never needed for a key.
  const unsigned limit = 256 - 256 % size;
  std::string out;
  out.reserve(length);
  unsigned char pool[256];
  const size_t want = length + length / 4 + 8;
  while (out.size() < length) {
    const size_t n = want < sizeof pool ? want : sizeof pool;
    FillRandom(pool, n);
    for (size_t i = 0; i < n && out.size() < length; ++i) {
      if (pool[i] < limit) out.push_back(alphabet[pool[i] % size]);
    }
  }
  return out;
}

std::string HexEncode(std::string_view bytes, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

bool HexDecode(std::string_view hex, std::string* out) {
  if (hex.size() % 2 != 0) return false;
  auto val = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string r;
  r.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = val(hex[i]), lo = val(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    r.push_back(static_cast<char>(hi * 16 + lo));
  }
  *out = std::move(r);
  return true;
}

}  // namespace ob
