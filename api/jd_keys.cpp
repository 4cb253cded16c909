#include "api/jd_keys.h"

#include <openssl/evp.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "api/envelope.h"
#include "core/crypto.h"
#include "core/text.h"

namespace ob::api {

namespace {

constexpr size_t kKeyIdLength = 16;
constexpr size_t kBlock = 16;
constexpr char kWeakType = 0x00;
constexpr char kAesCbc128 = 0x04;
constexpr size_t kWeakHeader = 2 + kKeyIdLength;  // type, algorithm, key id
// The strong form (large values): type, key id length (2), key id, then the wrapped data key.
constexpr size_t kStrongKeyIdAt = 3;

std::string Member(const nlohmann::json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

// Decodes only canonical Base64 (what JD writes), so that plain texts such as a phone number
// or a word of letters are never taken for ciphertext.
std::optional<std::string> StrictBase64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::string bytes = Base64Decode(text);
  if (Base64Encode(bytes) != text) return std::nullopt;
  return bytes;
}

bool Aes128CbcDecrypt(std::string_view key, std::string_view iv, std::string_view in,
                      std::string* out) {
  if (key.size() < kBlock || iv.size() != kBlock || in.empty() || in.size() % kBlock != 0) {
    return false;
  }
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      &EVP_CIPHER_CTX_free);
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr,
                                 reinterpret_cast<const unsigned char*>(key.data()),
                                 reinterpret_cast<const unsigned char*>(iv.data())) != 1) {
    return false;
  }
  out->assign(in.size() + kBlock, '\0');
  int n1 = 0, n2 = 0;
  auto* dst = reinterpret_cast<unsigned char*>(out->data());
  if (EVP_DecryptUpdate(ctx.get(), dst, &n1, reinterpret_cast<const unsigned char*>(in.data()),
                        static_cast<int>(in.size())) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), dst + n1, &n2) != 1) {
    return false;
  }
  out->resize(static_cast<size_t>(n1 + n2));
  return true;
}

}  // namespace

std::optional<JdVoucher> ReadJdVoucher(std::string_view voucher_base64) {
  std::string text = Base64Decode(Trim(voucher_base64));
  if (!IsValidUtf8(text)) {
    auto utf8 = GbkToUtf8(text);
    if (!utf8) return std::nullopt;
    text = std::move(*utf8);
  }
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object() || !json.contains("data") || !json["data"].is_object()) {
    return std::nullopt;
  }
  const auto& data = json["data"];
  JdVoucher v{Trim(Member(data, "service")), Trim(Member(data, "id")), Trim(Member(data, "key"))};
  if (v.id.empty() || v.key.empty()) return std::nullopt;
  return v;
}

std::string JdMasterKeySigningText(int64_t ts_ms, std::string_view tid) {
  nlohmann::ordered_json j;
  j["sdk_ver"] = 2;
  j["ts"] = ts_ms;
  j["tid"] = std::string(tid);
  return j.dump();
}

std::string JdHmacSha256(std::string_view data, std::string_view key_base64) {
  return Base64Encode(HmacSha256(Base64Decode(Trim(key_base64)), Trim(data)));
}

bool JdKeyDigestMatches(std::string_view key_string_base64, std::string_view digest_base64) {
  return Base64Encode(Sha256(Base64Decode(Trim(key_string_base64)))) == Trim(digest_base64);
}

std::optional<std::string> JdCipherKeyId(std::string_view text) {
  auto bytes = StrictBase64(text);
  if (!bytes || bytes->empty()) return std::nullopt;
  const std::string& b = *bytes;
  if (b[0] == kWeakType) {
    if (b.size() < kWeakHeader + 2 * kBlock || b[1] != kAesCbc128) return std::nullopt;
    return Base64Encode(b.substr(2, kKeyIdLength));
  }
  if (b[0] == 0x01 || b[0] == 0x02) {
    if (b.size() < kStrongKeyIdAt + kKeyIdLength || b[1] != 0 ||
        static_cast<unsigned char>(b[2]) != kKeyIdLength) {
      return std::nullopt;
    }
    return Base64Encode(b.substr(kStrongKeyIdAt, kKeyIdLength));
  }
  return std::nullopt;
}

std::string JdDecryptField(std::string_view cipher, std::string_view key_string_base64) {
  auto bytes = StrictBase64(cipher);
  if (!bytes || bytes->size() < kWeakHeader + 2 * kBlock || (*bytes)[0] != kWeakType ||
      (*bytes)[1] != kAesCbc128) {
    return {};
  }
  const std::string key = Base64Decode(Trim(key_string_base64));
  if (key.size() < kBlock) return {};
  std::string plain;
  const std::string_view b = *bytes;
  if (!Aes128CbcDecrypt(std::string_view(key).substr(0, kBlock), b.substr(kWeakHeader, kBlock),
                        b.substr(kWeakHeader + kBlock), &plain)) {
    return {};
  }
  // A wrong key passes the padding check now and then; its output is not text.
  if (!IsValidUtf8(plain)) return {};
  return plain;
}

bool JdKeyStore::HasShop(std::string_view shop_no) const { return FirstOf(shop_no).has_value(); }

std::optional<JdKeyRow> JdKeyStore::FirstOf(std::string_view shop_no) const {
  std::lock_guard<std::mutex> lock(mu_);
  for (const JdKeyRow& r : rows_) {
    if (r.shop_no == shop_no) return r;
  }
  return std::nullopt;
}

void JdKeyStore::Add(JdKeyRow row) {
  std::lock_guard<std::mutex> lock(mu_);
  rows_.push_back(std::move(row));
}

std::vector<JdKeyRow> JdKeyStore::Rows() const {
  std::lock_guard<std::mutex> lock(mu_);
  return rows_;
}

JdField JdKeyStore::Decrypt(std::string_view shop_no, std::string_view text) {
  auto key_id = JdCipherKeyId(text);
  if (!key_id) return JdField{std::string(text), JdFieldOutcome::kPlain};
  std::lock_guard<std::mutex> lock(mu_);
  std::string plain;
  for (const JdKeyRow& r : rows_) {
    if (r.shop_no == shop_no && r.key_id == *key_id) {
      plain = JdDecryptField(text, r.key_string);
      break;
    }
  }
  if (plain.empty()) {
    ++counts_.failed;
    return JdField{std::string(text), JdFieldOutcome::kFailed};
  }
  ++counts_.decrypted;
  return JdField{std::move(plain), JdFieldOutcome::kDecrypted};
}

JdCounts JdKeyStore::counts() const {
  std::lock_guard<std::mutex> lock(mu_);
  return counts_;
}

JdCounts JdKeyStore::TakeCounts() {
  std::lock_guard<std::mutex> lock(mu_);
  JdCounts c = counts_;
  counts_ = {};
  return c;
}

std::string JdKeyStore::public_host() const {
  std::lock_guard<std::mutex> lock(mu_);
  return public_host_;
}

void JdKeyStore::set_public_host(std::string host) {
  std::lock_guard<std::mutex> lock(mu_);
  public_host_ = std::move(host);
}

JdKeyStore& ProcessJdKeyStore() {
  static JdKeyStore store;
  return store;
}

}  // namespace ob::api
