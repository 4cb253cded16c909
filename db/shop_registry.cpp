#include "db/shop_registry.h"

#include <array>
#include <charconv>

#include "core/crypto.h"
#include "core/text.h"

namespace ob::db {

namespace {

struct SourceName {
  PlatformSource source;
  std::string_view text;
  std::string_view ascii;
};

constexpr std::array<SourceName, 11> kSources = {{
    {PlatformSource::kTaobao, "淘宝", "taobao"},
    {PlatformSource::kTmall, "天猫", "tmall"},
    {PlatformSource::kJd, "京东", "jd"},
    {PlatformSource::kSuning, "苏宁", "suning"},
    {PlatformSource::kPinduoduo, "拼多多", "pinduoduo"},
    {PlatformSource::kVipshop, "唯品会", "vipshop"},
    {PlatformSource::kVipshopMp, "唯品会MP", "vipshop-mp"},
    {PlatformSource::kGome, "国美", "gome"},
    {PlatformSource::kWebShop, "又一城", "webshop"},
    {PlatformSource::kYhd, "1号店", "yhd"},
    {PlatformSource::kAlibaba1688, "阿里巴巴1688", "1688"},
}};

void PutLe32(uint32_t n, std::string* out) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
}

uint32_t GetLe32(std::string_view bytes) {
  uint32_t n = 0;
  for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(bytes[i]);
  return n;
}

// The deciphered blocks, or a CipherError.
std::string DecipherBlocks(std::string_view stored, std::string_view storage_key,
                           uint32_t* length_prefix) {
  std::string bytes;
  // Stray blanks around the stored text (a padded char column) are not part of it.
  if (!HexDecode(Trim(stored), &bytes)) {
    throw CipherError("The stored value is not valid hexadecimal text");
  }
  if (bytes.size() < 4 || (bytes.size() - 4) % 16 != 0) throw CipherError(kInvalidBufferSize);
  *length_prefix = GetLe32(bytes);
  std::string plain;
  if (!Aes256EcbDecrypt(storage_key, std::string_view(bytes).substr(4), &plain)) {
    throw CipherError(kInvalidBufferSize);
  }
  return plain;
}

std::string Cell(const ResultSet& rows, size_t row, const char* column) {
  return rows.Get(row, column).AsText();
}

}  // namespace

// ---------------------------------------------------------------------------------------

const std::vector<PlatformSource>& AllPlatformSources() {
  static const std::vector<PlatformSource> all = [] {
    std::vector<PlatformSource> v;
    for (const auto& s : kSources) v.push_back(s.source);
    return v;
  }();
  return all;
}

std::string_view PlatformSourceText(PlatformSource source) {
  for (const auto& s : kSources) {
    if (s.source == source) return s.text;
  }
  return {};
}

std::string_view PlatformSourceAsciiName(PlatformSource source) {
  for (const auto& s : kSources) {
    if (s.source == source) return s.ascii;
  }
  return {};
}

std::optional<PlatformSource> ParsePlatformSource(std::string_view text) {
  for (const auto& s : kSources) {
    if (s.text == text) return s.source;
  }
  return std::nullopt;
}

std::optional<PlatformSource> PlatformSourceFromName(std::string_view name) {
  std::string trimmed = Trim(name);
  if (auto exact = ParsePlatformSource(trimmed)) return exact;
  for (const auto& s : kSources) {
    if (EqualsIgnoreCase(s.ascii, trimmed) || EqualsIgnoreCase(s.text, trimmed)) return s.source;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------

std::string AppSecretCipher::Encipher(std::string_view plain, std::string_view storage_key) {
  if (IsBlank(storage_key)) throw CipherError("StorageKey is blank");
  std::string blocks(plain);
  if (blocks.size() % 16 != 0) blocks.resize((blocks.size() / 16 + 1) * 16, '\0');
  std::string enciphered;
  Aes256EcbEncrypt(storage_key, blocks, &enciphered);
  std::string stored;
  PutLe32(static_cast<uint32_t>(plain.size()), &stored);
  stored += enciphered;
  return HexEncode(stored, /*upper=*/true);
}

std::string AppSecretCipher::Decipher(std::string_view stored, std::string_view storage_key) {
  uint32_t prefix = 0;
  return Trim(DecipherBlocks(stored, storage_key, &prefix));
}

std::string AppSecretCipher::DecipherExact(std::string_view stored, std::string_view storage_key) {
  uint32_t prefix = 0;
  std::string plain = DecipherBlocks(stored, storage_key, &prefix);
  if (prefix > plain.size()) return Trim(plain);
  plain.resize(prefix);
  return plain;
}

// ---------------------------------------------------------------------------------------

Result<ShopRecord> LoadShopRecord(const ResultSet& rows, size_t row,
                                  const Result<std::string>& storage_key) {
  ShopRecord r;
  r.AppKey = Cell(rows, row, "AppKey");
  r.SessionUrl = Cell(rows, row, "SessionUrl");
  r.APIUrl = Cell(rows, row, "APIUrl");
  r.taobao_user_id = Cell(rows, row, "taobao_user_id");
  r.ShopNo = Cell(rows, row, "ShopNo");
  r.ShopName = Cell(rows, row, "ShopName");
  r.ShopSource = Cell(rows, row, "ShopSource");

  struct Secret {
    const char* column;
    std::string* field;
  };
  for (const Secret& s : {Secret{"AppSecret", &r.AppSecret}, Secret{"SessionKey", &r.SessionKey},
                          Secret{"RefreshToken", &r.RefreshToken}}) {
    const std::string stored = Cell(rows, row, s.column);
    if (IsBlank(stored)) continue;  // stays blank: never the previous shop's value
    auto fail = [&](const std::string& why) {
      return Result<ShopRecord>::Fail("shop " + r.ShopNo + " (" + r.ShopName + "): " + s.column +
                                      " cannot be deciphered: " + why);
    };
    if (!storage_key) return fail(storage_key.message());
    try {
      *s.field = AppSecretCipher::Decipher(stored, *storage_key);
    } catch (const CipherError& e) {
      return fail(e.what());
    }
  }
  return Result<ShopRecord>::Ok(std::move(r));
}

bool IsAuthorised(const ResultSet& rows, size_t row) {
  return !IsBlank(Cell(rows, row, "SessionKey"));
}

// ---------------------------------------------------------------------------------------

std::string ShopQueryByAppKey(std::string_view app_key) {
  return std::string(kShopQuery) + " AND AppKey =" + SqlLiteral(app_key);
}

std::string ExpiryMark(std::string_view shop_no) {
  return "UPDATE sTaoBao_Shop SET SessionKey ='', taobao_user_id ='是否过期？请重新授权！' "
         "WHERE ShopNo =" +
         SqlLiteral(shop_no);
}

std::optional<int64_t> ParseShopNo(std::string_view text) {
  std::string t = Trim(text);
  if (t.empty()) return std::nullopt;
  const char* begin = t.data();
  if (*begin == '+') ++begin;
  int64_t n = 0;
  auto [ptr, ec] = std::from_chars(begin, t.data() + t.size(), n);
  if (ec != std::errc() || ptr != t.data() + t.size() || begin == t.data() + t.size()) {
    return std::nullopt;
  }
  return n;
}

std::string InsertShopStatement(const NewShop& shop, std::string_view storage_key) {
  return "INSERT INTO sTaoBao_Shop(ShopName, ShopNo, AppKey, AppSecret,      CallBackUrl, "
         "SessionUrl, APIUrl, ShopSource) VALUES(" +
         SqlLiteral(shop.ShopName) + "," + std::to_string(shop.ShopNo) + "," +
         SqlLiteral(shop.AppKey) + "," +
         SqlLiteral(AppSecretCipher::Encipher(shop.AppSecret, storage_key)) + "," +
         SqlLiteral(shop.CallBackUrl) + "," + SqlLiteral(shop.SessionUrl) + "," +
         SqlLiteral(shop.APIUrl) + "," + SqlLiteral(PlatformSourceText(shop.ShopSource)) + ")";
}

std::string DeleteShopStatement(int64_t shop_no) {
  return "DELETE FROM sTaoBao_Shop WHERE ShopNo =" + SqlLiteral(std::to_string(shop_no));
}

std::string SaveTokenStatement(int64_t shop_no, std::string_view session_key,
                               std::string_view storage_key,
                               const std::optional<std::string>& taobao_user_id) {
  std::string sql = "UPDATE sTaoBao_Shop SET SessionKey =" +
                    SqlLiteral(AppSecretCipher::Encipher(session_key, storage_key));
  if (taobao_user_id) sql += ", taobao_user_id =" + SqlLiteral(*taobao_user_id);
  return sql + " WHERE ShopNo =" + SqlLiteral(std::to_string(shop_no));
}

std::string SaveTokensStatement(int64_t shop_no, std::string_view session_key,
                                std::string_view refresh_token, std::string_view storage_key) {
  return "UPDATE sTaoBao_Shop SET SessionKey =" +
         SqlLiteral(AppSecretCipher::Encipher(session_key, storage_key)) +
         ", RefreshToken =" + SqlLiteral(AppSecretCipher::Encipher(refresh_token, storage_key)) +
         " WHERE ShopNo =" + SqlLiteral(std::to_string(shop_no));
}

// ---------------------------------------------------------------------------------------

std::optional<ResultSet> ShopRegistry::OpenShops() { return db_.OpenQuery(kShopQuery); }

std::optional<ResultSet> ShopRegistry::OpenShopsByAppKey(std::string_view app_key) {
  return db_.OpenQuery(ShopQueryByAppKey(app_key));
}

std::optional<ResultSet> ShopRegistry::OpenAllShops() { return db_.OpenQuery(kAllShopsQuery); }

Result<bool> ShopRegistry::Exists(int64_t shop_no) {
  auto rows = db_.OpenQuery("SELECT ShopNo FROM sTaoBao_Shop WITH(NOLOCK) WHERE ShopNo =" +
                            SqlLiteral(std::to_string(shop_no)));
  if (!rows) return Result<bool>::Fail("the shop table could not be read");
  return Result<bool>::Ok(!rows->rows.empty());
}

std::string ShopRegistry::Add(const NewShop& shop) {
  if (!storage_key_) return storage_key_.message();
  try {
    return db_.ExecBatch(InsertShopStatement(shop, *storage_key_));
  } catch (const CipherError& e) {
    return e.what();
  }
}

std::string ShopRegistry::Delete(int64_t shop_no) {
  return db_.ExecBatch(DeleteShopStatement(shop_no));
}

std::string ShopRegistry::SaveToken(int64_t shop_no, std::string_view session_key,
                                    const std::optional<std::string>& taobao_user_id) {
  if (!storage_key_) return storage_key_.message();
  try {
    return db_.ExecBatch(SaveTokenStatement(shop_no, session_key, *storage_key_, taobao_user_id));
  } catch (const CipherError& e) {
    return e.what();
  }
}

std::string ShopRegistry::SaveTokens(int64_t shop_no, std::string_view session_key,
                                     std::string_view refresh_token) {
  if (!storage_key_) return storage_key_.message();
  try {
    return db_.ExecBatch(SaveTokensStatement(shop_no, session_key, refresh_token, *storage_key_));
  } catch (const CipherError& e) {
    return e.what();
  }
}

std::string ShopRegistry::MarkExpired(std::string_view shop_no) {
  return db_.ExecBatch(ExpiryMark(shop_no));
}

}  // namespace ob::db
