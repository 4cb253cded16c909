// The shop registry: the rows of sTaoBao_Shop, the shop being processed (ShopRecord), the
// stored form of credentials and tokens (AppSecretCipher) and the statements that read and
// change the registry. All access goes through the Database port.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "db/database.h"
#include "db/value.h"

namespace ob::db {

// ---------------------------------------------------------------------------------------
// PlatformSource: the exact texts of the ShopSource column.

enum class PlatformSource {
  kTaobao,       // "淘宝"
  kTmall,        // "天猫"
  kJd,           // "京东"
  kSuning,       // "苏宁"
  kPinduoduo,    // "拼多多"
  kVipshop,      // "唯品会"
  kVipshopMp,    // "唯品会MP"
  kGome,         // "国美"
  kWebShop,      // "又一城"
  kYhd,          // "1号店"
  kAlibaba1688,  // "阿里巴巴1688"
};

const std::vector<PlatformSource>& AllPlatformSources();
std::string_view PlatformSourceText(PlatformSource source);
// The exact column text.
std::optional<PlatformSource> ParsePlatformSource(std::string_view text);
// The column text, or a plain ASCII name for typing on a server console: taobao, tmall, jd,
// suning, pinduoduo, vipshop, vipshop-mp, gome, webshop, yhd, 1688 (any letter case).
std::optional<PlatformSource> PlatformSourceFromName(std::string_view name);
std::string_view PlatformSourceAsciiName(PlatformSource source);

// ---------------------------------------------------------------------------------------
// AppSecretCipher: n as 4 little-endian bytes, then AES-256-ECB of the text with the last
// block zero-filled, all as upper-case hex; key = StorageKey in a zero 32-byte buffer.

class CipherError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* kInvalidBufferSize = "Invalid buffer size for decryption";

struct AppSecretCipher {
  // Throws CipherError when the storage key is blank (a zero key protects nothing).
  static std::string Encipher(std::string_view plain, std::string_view storage_key);
  // Hex pairs in either case; the first 4 bytes skipped; the rest deciphered and trimmed at
  // both ends. Throws CipherError: "Invalid buffer size for decryption" when the cipher part
  // is not whole 16-byte blocks, another message for text that is not hexadecimal.
  static std::string Decipher(std::string_view stored, std::string_view storage_key);
  // Like Decipher but returns exactly the length recorded in the prefix (no trimming), for
  // values whose blanks matter (the database password). Falls back to Decipher's trimming
  // when the prefix is larger than the deciphered text.
  static std::string DecipherExact(std::string_view stored, std::string_view storage_key);
};

// ---------------------------------------------------------------------------------------
// The shop being processed.

struct ShopRecord {
  std::string AppKey;
  std::string AppSecret;  // deciphered
  std::string SessionUrl;
  std::string APIUrl;
  std::string SessionKey;  // deciphered; blank = not authorised
  std::string taobao_user_id;
  std::string RefreshToken;  // deciphered
  std::string ShopNo;        // as text
  // Read from the same row, so that a routine never needs "the current row" of a data set.
  std::string ShopName;
  std::string ShopSource;
};

// Fills a ShopRecord from one row of the shop query. Every field is taken from this row:
// AppSecret, SessionKey and RefreshToken are blank when their stored value is blank, so no
// routine can ever be handed the previous shop's credentials. Fails (naming the shop and
// the column, never a value) when a stored value cannot be deciphered or no storage key is
// available for a stored credential.
Result<ShopRecord> LoadShopRecord(const ResultSet& rows, size_t row,
                                  const Result<std::string>& storage_key);

// A pass skips a shop whose stored SessionKey is blank.
bool IsAuthorised(const ResultSet& rows, size_t row);

// ---------------------------------------------------------------------------------------
// Statements.

inline constexpr const char* kShopQuery =
    "SELECT * FROM sTaoBao_Shop WITH(NOLOCK) WHERE IsDownTrade =1";
// Every shop, taking part in downloads or not (the command-line list).
inline constexpr const char* kAllShopsQuery = "SELECT * FROM sTaoBao_Shop WITH(NOLOCK)";

// kShopQuery + " AND AppKey =" + the quoted AppKey.
std::string ShopQueryByAppKey(std::string_view app_key);
// The token-expiry statement for one shop (ShopNo quoted).
std::string ExpiryMark(std::string_view shop_no);

// A whole number written in decimal (blanks around allowed); nullopt for anything else.
// Shop numbers reach statements only after passing through here.
std::optional<int64_t> ParseShopNo(std::string_view text);

struct NewShop {
  std::string ShopName;
  int64_t ShopNo = 0;
  std::string AppKey;
  std::string AppSecret;  // plain; enciphered by the statement builder
  std::string CallBackUrl;
  std::string SessionUrl;
  std::string APIUrl;
  PlatformSource ShopSource = PlatformSource::kTaobao;
};

// "INSERT INTO sTaoBao_Shop(ShopName, ShopNo, AppKey, AppSecret,      CallBackUrl,
// SessionUrl, APIUrl, ShopSource) VALUES(" + values + ")": ShopNo bare (a parsed number), the
// AppSecret enciphered, every other value quoted.
std::string InsertShopStatement(const NewShop& shop, std::string_view storage_key);
// Deletes by ShopNo, never by a row position.
std::string DeleteShopStatement(int64_t shop_no);
// Stores a new access token (enciphered); taobao_user_id too when given.
std::string SaveTokenStatement(int64_t shop_no, std::string_view session_key,
                               std::string_view storage_key,
                               const std::optional<std::string>& taobao_user_id);
// Stores a renewed access token and its refresh token together (both enciphered), so a shop
// never holds a new access token beside a refresh token that was already used up.
std::string SaveTokensStatement(int64_t shop_no, std::string_view session_key,
                                std::string_view refresh_token, std::string_view storage_key);

// ---------------------------------------------------------------------------------------
// The registry over the Database port.

class ShopRegistry {
 public:
  // The storage key may be missing: reading the list still works, anything that needs a
  // credential fails with the key's message.
  ShopRegistry(Database& db, Result<std::string> storage_key)
      : db_(db), storage_key_(std::move(storage_key)) {}

  // nullopt when the query could not be opened.
  std::optional<ResultSet> OpenShops();
  std::optional<ResultSet> OpenShopsByAppKey(std::string_view app_key);
  std::optional<ResultSet> OpenAllShops();

  // Whether a row with this ShopNo exists (any IsDownTrade). Fails when the look-up fails.
  Result<bool> Exists(int64_t shop_no);

  // Empty text = success, otherwise the error text (ExecBatch's, or why nothing ran).
  std::string Add(const NewShop& shop);
  std::string Delete(int64_t shop_no);
  std::string SaveToken(int64_t shop_no, std::string_view session_key,
                        const std::optional<std::string>& taobao_user_id = std::nullopt);
  std::string SaveTokens(int64_t shop_no, std::string_view session_key,
                         std::string_view refresh_token);
  std::string MarkExpired(std::string_view shop_no);

  Result<ShopRecord> Load(const ResultSet& rows, size_t row) const {
    return LoadShopRecord(rows, row, storage_key_);
  }

 private:
  Database& db_;
  Result<std::string> storage_key_;
};

}  // namespace ob::db
