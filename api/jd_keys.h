// JD's data-encryption keys: the voucher and master-key texts of the key service, the request
// signature, and the field cipher JD's order answers use for the consignee. The keys are held
// in memory for the running program, one set per shop, with the decryption counters the
// statistics report sends back.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ob::api {

// One key as the key service handed it out, in the columns the shop page shows.
struct JdKeyRow {
  std::string shop_no;
  std::string service;
  std::string voucher_id;
  std::string voucher_key;  // Base64
  std::string key_id;       // Base64 of the 16-byte key id
  std::string key_status;   // 0 active; others may still decrypt older fields
  std::string key_string;   // Base64; the AES-128 key is its first 16 bytes
  std::string key_version;
};

// The data member of a voucher (the Base64 JSON the voucher call returns).
struct JdVoucher {
  std::string service;
  std::string id;   // the token id (tid) of the master-key request
  std::string key;  // Base64; its bytes key the master-key signature
};
// nullopt when the text is not Base64 of a JSON object with data.id and data.key. The JSON
// may come in GBK or UTF-8.
std::optional<JdVoucher> ReadJdVoucher(std::string_view voucher_base64);

// {"sdk_ver":2,"ts":N,"tid":"T"}: compact, in this order.
std::string JdMasterKeySigningText(int64_t ts_ms, std::string_view tid);
// Base64 of HMAC-SHA256 over `data`, keyed with the Base64-decoded `key` (both trimmed).
std::string JdHmacSha256(std::string_view data, std::string_view key_base64);
// Whether Base64(SHA-256(key bytes)) is the digest the key service gave.
bool JdKeyDigestMatches(std::string_view key_string_base64, std::string_view digest_base64);

// The Base64 key id a field value carries, when the value is JD ciphertext: Base64 that
// decodes and encodes back to itself, with a recognised header. nullopt for plain text.
std::optional<std::string> JdCipherKeyId(std::string_view text);
// The weak field format (type 0, AES-128-CBC, 16-byte key id, 16-byte IV, PKCS#7) decrypted
// with the key's first 16 bytes; "" when it cannot be decrypted with this key.
std::string JdDecryptField(std::string_view cipher, std::string_view key_string_base64);

enum class JdFieldOutcome {
  kPlain,      // not ciphertext: passed through, not counted
  kDecrypted,  // counted in deccnt
  kFailed,     // left encrypted (key unknown or wrong): counted in decerrcnt
};
struct JdField {
  std::string text;
  JdFieldOutcome outcome;
};

struct JdCounts {
  int64_t decrypted = 0;  // deccnt
  int64_t failed = 0;     // decerrcnt
};

// The keys of every shop for the running program. Thread-safe: the shop page reads it while
// a pass fills it.
class JdKeyStore {
 public:
  bool HasShop(std::string_view shop_no) const;
  // The shop's first key (the statistics report names its service and voucher).
  std::optional<JdKeyRow> FirstOf(std::string_view shop_no) const;
  void Add(JdKeyRow row);
  std::vector<JdKeyRow> Rows() const;

  // Decrypts with the shop's key whose id the ciphertext carries, among the keys of every
  // service the shop is granted and whatever their status.
  JdField Decrypt(std::string_view shop_no, std::string_view text);

  JdCounts counts() const;
  // The counts, set back to zero (each statistics report carries what came since the last).
  JdCounts TakeCounts();

  // The machine's public address, asked once for the running program.
  std::string public_host() const;
  void set_public_host(std::string host);

 private:
  mutable std::mutex mu_;
  std::vector<JdKeyRow> rows_;
  JdCounts counts_;
  std::string public_host_;
};

// The store of the running program: it outlives the passes, as the window owns it.
JdKeyStore& ProcessJdKeyStore();

}  // namespace ob::api
