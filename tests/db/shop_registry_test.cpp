/*
 * Checks how shop credentials are enciphered, how the SQL texts of the shop table are built, and
 * how shops are stored and loaded again. The cipher, statement and parsing tests call free or
 * static functions and compare with fixed texts, so they need no database. The registry tests each
 * get a fresh SQLite file, add shops through the registry, sometimes change rows by raw SQL, then
 * open a row set and load single records from it. Registry writes and raw batches return an error
 * text, so comparing with "" means the call succeeded.
 */
#include "db/shop_registry.h"

#include <gtest/gtest.h>

#include "core/text.h"
#include "db/connection.h"
#include "db/pool.h"
#include "db/schema.h"
#include "sqlite_test_util.h"

namespace ob::db {
namespace {

constexpr const char* kKey = "abcdefghijklmn";  // 14 characters, as deployed

// Expected texts come from an independent AES implementation (openssl enc -aes-256-ecb
// -nopad, key = the 14 bytes followed by 18 zero bytes, input zero-filled to whole blocks).
TEST(AppSecretCipherTest, KnownVectorsAndLengths) {
  // The stored form is hex text: 8 digits for the plain length in bytes, low byte first, then the
  // cipher blocks at 32 digits each. The length counts bytes, not characters: the four Chinese
  // characters take 12 bytes in UTF-8, hence 0C000000. An empty text has no block at all, only the
  // prefix.
  struct Case {
    std::string plain;
    std::string stored;
  };
  const Case cases[] = {
      {"", "00000000"},
      {"hello",
       "05000000"
       "68400AA42AA5B637F5513761C8B0528F"},
      {"0123456789abcdef",
       "10000000"
       "7A45D4041E1ED041D51161C8CF108FBB"},
      {"0123456789abcdefg",
       "11000000"
       "7A45D4041E1ED041D51161C8CF108FBB"
       "C68B71A577A645B9C16DFE98AF720F6B"},
      {"店铺密钥",
       "0C000000"
       "E0AF54ADCC7D66628DD7F50869FA9F32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plain);
    const std::string stored = AppSecretCipher::Encipher(c.plain, kKey);
    EXPECT_EQ(stored, c.stored);
    EXPECT_EQ(AppSecretCipher::Decipher(stored, kKey), c.plain);
    // Enciphering writes upper-case hex digits, but reading must accept lower-case ones as well.
    EXPECT_EQ(AppSecretCipher::Decipher(ToLowerAscii(stored), kKey), c.plain);
  }
  // Sizes on both sides of a block boundary: 16 bytes fill one block exactly and get no extra
  // padding block, 8 + 32 = 40 digits. One byte more opens a second block, 8 + 64 = 72.
  EXPECT_EQ(AppSecretCipher::Encipher(std::string(16, 'x'), kKey).size(), 40u);
  EXPECT_EQ(AppSecretCipher::Encipher(std::string(17, 'x'), kKey).size(), 72u);
}

TEST(AppSecretCipherTest, ReadingTrimsAndIgnoresThePrefix) {
  // Blanks at both ends of the plain text do not survive reading (the zero fill is removed
  // by the same trim); the exact form keeps them by the length prefix.
  const std::string stored = AppSecretCipher::Encipher("  secret \t", kKey);
  EXPECT_EQ(AppSecretCipher::Decipher(stored, kKey), "secret");
  EXPECT_EQ(AppSecretCipher::DecipherExact(stored, kKey), "  secret \t");
  // The length prefix is not used when reading: a wrong one changes nothing.
  std::string forged = "FF000000" + stored.substr(8);
  // FF000000 claims 255 bytes where a single 16-byte block follows, so a reader that relied on the
  // prefix could not return this text.
  EXPECT_EQ(AppSecretCipher::Decipher(forged, kKey), "secret");
}

// Malformed stored text must raise CipherError rather than yield a partial or empty result. Hex
// errors may carry any message, while a wrong byte count, either a prefix under 4 bytes or cipher
// bytes that are not a multiple of 16, must give exactly kInvalidBufferSize.
TEST(AppSecretCipherTest, UndecipherableValuesRaise) {
  const std::string good = AppSecretCipher::Encipher("hello", kKey);
  struct Case {
    std::string stored;
    const char* message;  // nullptr: any message
  };
  const Case cases[] = {
      {"0000000", nullptr},                                   // odd number of digits
      {"0500000068400AA42AA5B637F5513761C8B0528G", nullptr},  // not a hex digit
      {"", kInvalidBufferSize},                               // no prefix at all
      {"000000", kInvalidBufferSize},                         // prefix cut short
      {"0500000068400AA4", kInvalidBufferSize},               // 4 cipher bytes
      {good + "00", kInvalidBufferSize},                      // 17 cipher bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    try {
      AppSecretCipher::Decipher(c.stored, kKey);
      // Reached only when Decipher returns normally. The failure is recorded without leaving the
      // loop, so the remaining cases still run.
      ADD_FAILURE() << "no error";
    } catch (const CipherError& e) {
      if (c.message) {
        EXPECT_STREQ(e.what(), c.message);
      }
    }
  }
  // A key of a single blank is refused when enciphering too, although the plain text is valid.
  EXPECT_THROW(AppSecretCipher::Encipher("x", " "), CipherError);
}

// The statements are compared character by character, including the run of blanks before
// CallBackUrl in the insert. Values are placed into the SQL text itself, so every quote inside a
// value has to be doubled: 12'34 becomes '12''34'. Without that the value would end at its own
// quote.
TEST(ShopStatementsTest, ExactTexts) {
  EXPECT_EQ(std::string(kShopQuery),
            "SELECT * FROM sTaoBao_Shop WITH(NOLOCK) WHERE IsDownTrade =1");
  EXPECT_EQ(ShopQueryByAppKey("12'34"),
            "SELECT * FROM sTaoBao_Shop WITH(NOLOCK) WHERE IsDownTrade =1 AND AppKey ='12''34'");
  // Marking a shop expired empties the session key and puts a notice in the user id column. The
  // download flag is left alone, so the shop still matches kShopQuery.
  EXPECT_EQ(ExpiryMark("7"),
            "UPDATE sTaoBao_Shop SET SessionKey ='', taobao_user_id ='是否过期？请重新授权！' "
            "WHERE ShopNo ='7'");
  NewShop shop;
  shop.ShopName = "O'Brien 旗舰店";
  shop.ShopNo = 12;
  shop.AppKey = "12345678";
  shop.AppSecret = "hello";
  shop.CallBackUrl = "http://cb/?a='1'";
  shop.SessionUrl = "http://relay:30001/router";
  shop.APIUrl = "http://container/container";
  shop.ShopSource = PlatformSource::kTmall;
  // The secret goes in enciphered, with the same digits as the "hello" vector above, because equal
  // text and key give equal output. ShopNo is written as a bare number here but quoted in the
  // WHERE clauses of the other statements, and the platform is stored as its Chinese text.
  EXPECT_EQ(InsertShopStatement(shop, kKey),
            "INSERT INTO sTaoBao_Shop(ShopName, ShopNo, AppKey, AppSecret,      CallBackUrl, "
            "SessionUrl, APIUrl, ShopSource) VALUES('O''Brien 旗舰店',12,'12345678',"
            "'0500000068400AA42AA5B637F5513761C8B0528F','http://cb/?a=''1''',"
            "'http://relay:30001/router','http://container/container','天猫')");
  EXPECT_EQ(DeleteShopStatement(12), "DELETE FROM sTaoBao_Shop WHERE ShopNo ='12'");
  EXPECT_EQ(SaveTokenStatement(12, "hello", kKey, std::string("u'1")),
            "UPDATE sTaoBao_Shop SET SessionKey ='0500000068400AA42AA5B637F5513761C8B0528F', "
            "taobao_user_id ='u''1' WHERE ShopNo ='12'");
}

// ParseShopNo allows blanks around the number and a sign, but the whole remaining text must be
// decimal digits. That keeps "1;DELETE" from passing as 1, and the 20-digit value is refused
// because it exceeds 64 bits.
TEST(ShopStatementsTest, ShopNumbersAndSources) {
  EXPECT_EQ(ParseShopNo(" 42 "), 42);
  EXPECT_EQ(ParseShopNo("+7"), 7);
  EXPECT_EQ(ParseShopNo("-3"), -3);
  for (const char* bad : {"", " ", "4x", "1;DELETE", "0x10", "1.5", "+", "99999999999999999999"}) {
    EXPECT_FALSE(ParseShopNo(bad)) << bad;
  }
  const char* texts[] = {"淘宝",     "天猫", "京东",   "苏宁",  "拼多多",      "唯品会",
                         "唯品会MP", "国美", "又一城", "1号店", "阿里巴巴1688"};
  // Has to be an ASSERT, since the loop indexes AllPlatformSources by the size of this table. The
  // table is in the same order as that list, so a new source needs its text added at the matching
  // place.
  ASSERT_EQ(AllPlatformSources().size(), std::size(texts));
  for (size_t i = 0; i < std::size(texts); ++i) {
    PlatformSource s = AllPlatformSources()[i];
    EXPECT_EQ(PlatformSourceText(s), texts[i]);
    EXPECT_EQ(ParsePlatformSource(texts[i]), s);
    // The ASCII name is upper-cased first to show that lookup by name ignores case.
    EXPECT_EQ(PlatformSourceFromName(ToUpperAscii(PlatformSourceAsciiName(s))), s);
  }
  EXPECT_EQ(PlatformSourceFromName("唯品会mp"), PlatformSource::kVipshopMp);
  // ParsePlatformSource needs the exact stored text, so one trailing blank is enough to fail.
  // PlatformSourceFromName is the lenient one and takes the Chinese text with a lower-case "mp"
  // too.
  EXPECT_FALSE(ParsePlatformSource("淘宝 "));
  EXPECT_FALSE(PlatformSourceFromName("amazon"));
}

// The registry on a real embedded database, through the pool and the product's helpers.
class ShopRegistryTest : public ::testing::Test {
 protected:
  // The tables are created over a separate connection, closed before the pool is set to the same
  // file, so pooled connections find the schema in place. The pool's cleanup thread is switched
  // off to keep background work out of the tests.
  void SetUp() override {
    auto conn = OpenConnection("sqlite:" + file_.path());
    ApplyEmbeddedSchema(*conn);
    conn->Close();
    PoolOptions options;
    options.start_cleanup_thread = false;
    pool_ = std::make_unique<TConnectionPools>(options);
    pool_->SetConnectionString("sqlite:" + file_.path());
    db_ = std::make_unique<PooledDatabase>(*pool_);
    registry_ = std::make_unique<ShopRegistry>(*db_, Result<std::string>::Ok(kKey));
  }

  // The number is built into the key and two of the URLs, so a value taken from another shop's row
  // shows up in a comparison.
  NewShop Shop(int64_t no, const std::string& name, const std::string& secret,
               PlatformSource source = PlatformSource::kTaobao) {
    NewShop s;
    s.ShopNo = no;
    s.ShopName = name;
    s.AppKey = "key" + std::to_string(no);
    s.AppSecret = secret;
    s.SessionUrl = "http://relay/" + std::to_string(no);
    s.APIUrl = "http://auth/" + std::to_string(no);
    s.CallBackUrl = "http://cb/";
    s.ShopSource = source;
    return s;
  }

  // Members are destroyed in reverse order: the registry goes before the database and pool it was
  // built on, and the file object goes last. Keep this order when adding members.
  testing::TempDbFile file_;
  std::unique_ptr<TConnectionPools> pool_;
  std::unique_ptr<PooledDatabase> db_;
  std::unique_ptr<ShopRegistry> registry_;
};

TEST_F(ShopRegistryTest, LoadingTakesEveryCredentialFromItsOwnRow) {
  ASSERT_EQ(registry_->Add(Shop(1, "甲's shop", "secret-one", PlatformSource::kTmall)), "");
  ASSERT_EQ(registry_->Add(Shop(2, "乙", "secret-two")), "");
  ASSERT_EQ(registry_->SaveToken(1, "token-one", std::string("buyer-1")), "");
  // Raw SQL bypasses the registry, so the test enciphers the token itself. The result is hex
  // digits only and needs no quote doubling.
  ASSERT_EQ(db_->ExecBatch("UPDATE sTaoBao_Shop SET RefreshToken ='" +
                           AppSecretCipher::Encipher("refresh-one", kKey) + "' WHERE ShopNo ='1'"),
            "");

  auto rows = registry_->OpenShops();
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->rows.size(), 2u);
  // Stored enciphered, never plain.
  EXPECT_EQ(rows->Get(0, "AppSecret").AsText(), AppSecretCipher::Encipher("secret-one", kKey));

  // One record overwritten shop by shop, as a pass does.
  ShopRecord current;
  // The shop query has no ORDER BY, so the row of shop 1 is looked up instead of assumed. With two
  // rows the other index is 1 - first.
  size_t first = rows->Get(0, "ShopNo").AsInteger() == 1 ? 0 : 1;
  auto one = registry_->Load(*rows, first);
  ASSERT_TRUE(one) << one.message();
  current = *one;
  EXPECT_EQ(current.ShopNo, "1");
  EXPECT_EQ(current.ShopName, "甲's shop");
  EXPECT_EQ(current.ShopSource, "天猫");
  EXPECT_EQ(current.AppKey, "key1");
  EXPECT_EQ(current.AppSecret, "secret-one");
  EXPECT_EQ(current.SessionKey, "token-one");
  EXPECT_EQ(current.RefreshToken, "refresh-one");
  EXPECT_EQ(current.taobao_user_id, "buyer-1");
  EXPECT_EQ(current.SessionUrl, "http://relay/1");
  EXPECT_TRUE(IsAuthorised(*rows, first));

  auto two = registry_->Load(*rows, 1 - first);
  ASSERT_TRUE(two) << two.message();
  current = *two;
  EXPECT_EQ(current.ShopNo, "2");
  EXPECT_EQ(current.AppSecret, "secret-two");
  // Shop 2 never had a token saved. The load still succeeds and gives empty fields, which must
  // replace those left in the record by shop 1.
  EXPECT_EQ(current.SessionKey, "");  // not shop 1's token
  EXPECT_EQ(current.RefreshToken, "");
  EXPECT_EQ(current.taobao_user_id, "");
  EXPECT_FALSE(IsAuthorised(*rows, 1 - first));
}

TEST_F(ShopRegistryTest, ExpiredShopIsSkippedButStillListed) {
  ASSERT_EQ(registry_->Add(Shop(5, "丙", "s")), "");
  ASSERT_EQ(registry_->SaveToken(5, "tok"), "");
  ASSERT_EQ(registry_->MarkExpired("5"), "");
  auto rows = registry_->OpenShops();
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->rows.size(), 1u);
  EXPECT_FALSE(IsAuthorised(*rows, 0));
  EXPECT_EQ(rows->Get(0, "taobao_user_id").AsText(), "是否过期？请重新授权！");
  auto record = registry_->Load(*rows, 0);
  // The expired shop's session key is now an empty text, which Decipher itself rejects for lack of
  // a prefix. Load must therefore treat an empty column as an empty credential and not as an
  // error.
  ASSERT_TRUE(record);
  EXPECT_EQ(record->SessionKey, "");
}

TEST_F(ShopRegistryTest, DeleteRemovesExactlyThatShop) {
  for (int no : {10, 11, 12}) ASSERT_EQ(registry_->Add(Shop(no, "s", "x")), "");
  ASSERT_EQ(registry_->Delete(11), "");
  auto rows = registry_->OpenAllShops();
  ASSERT_TRUE(rows);
  std::vector<int64_t> left;
  for (size_t i = 0; i < rows->rows.size(); ++i) left.push_back(rows->Get(i, "ShopNo").AsInteger());
  // Sorted because the row order is not part of what is tested.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<int64_t>{10, 12}));
  EXPECT_FALSE(*registry_->Exists(11));
  EXPECT_TRUE(*registry_->Exists(12));
  // A second shop with a taken number is refused by the table, not stored twice.
  EXPECT_NE(registry_->Add(Shop(10, "dup", "x")), "");
}

// Shop 3 shares its application key with shop 1 but has downloads switched off. The query by key
// applies both conditions, so only shop 1 comes back.
TEST_F(ShopRegistryTest, QueriesSelectByDownloadFlagAndApplication) {
  ASSERT_EQ(registry_->Add(Shop(1, "a", "x")), "");
  ASSERT_EQ(registry_->Add(Shop(2, "b", "x")), "");
  ASSERT_EQ(registry_->Add(Shop(3, "c", "x")), "");
  ASSERT_EQ(db_->ExecBatch("UPDATE sTaoBao_Shop SET IsDownTrade =0 WHERE ShopNo ='3'"), "");
  ASSERT_EQ(db_->ExecBatch("UPDATE sTaoBao_Shop SET AppKey ='shared' WHERE ShopNo IN (1, 3)"), "");
  EXPECT_EQ(registry_->OpenShops()->rows.size(), 2u);  // a new row takes part by default
  EXPECT_EQ(registry_->OpenAllShops()->rows.size(), 3u);
  auto by_app = registry_->OpenShopsByAppKey("shared");
  ASSERT_TRUE(by_app);
  ASSERT_EQ(by_app->rows.size(), 1u);
  EXPECT_EQ(by_app->Get(0, "ShopNo").AsInteger(), 1);
}

TEST_F(ShopRegistryTest, UndecipherableOrKeylessCredentialsFailTheLoadWithoutShowingThem) {
  ASSERT_EQ(registry_->Add(Shop(8, "丁", "x")), "");
  // After the 8 prefix digits only 4 cipher bytes remain, less than one block. The error must name
  // the shop, the column and the reason, but must not repeat the stored value.
  ASSERT_EQ(
      db_->ExecBatch("UPDATE sTaoBao_Shop SET SessionKey ='0500000068400AA4' WHERE ShopNo ='8'"),
      "");
  auto rows = registry_->OpenShops();
  ASSERT_TRUE(rows);
  auto record = registry_->Load(*rows, 0);
  ASSERT_FALSE(record);
  EXPECT_NE(record.message().find("shop 8"), std::string::npos);
  EXPECT_NE(record.message().find("SessionKey"), std::string::npos);
  EXPECT_NE(record.message().find(kInvalidBufferSize), std::string::npos);
  EXPECT_EQ(record.message().find("0500000068400AA4"), std::string::npos);

  // A registry can be built without a key, and the reason is reported by the calls that need one.
  // The row loaded here still holds the broken SessionKey, yet the missing key is what gets
  // reported.
  ShopRegistry keyless(*db_, Result<std::string>::Fail("StorageKey is not set in deploy.ini"));
  auto no_key = keyless.Load(*rows, 0);
  ASSERT_FALSE(no_key);
  EXPECT_NE(no_key.message().find("StorageKey is not set in deploy.ini"), std::string::npos);
  EXPECT_EQ(keyless.Add(Shop(9, "e", "x")), "StorageKey is not set in deploy.ini");
  // Asked through the registry that has a key: the refused Add must not have left a row behind.
  EXPECT_FALSE(*registry_->Exists(9));
}

}  // namespace
}  // namespace ob::db
