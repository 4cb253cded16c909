// What a shop row holds after an authorization: a column as stored, or deciphered.
#pragma once

#include <string>

#include "core/text.h"
#include "db/shop_registry.h"
#include "tests/support/fakes.h"

namespace ob::shops::testing {

inline std::string StoredCell(test::EmbeddedDb& edb, int shop_no, const std::string& column) {
  return edb
      .Rows("SELECT " + column + " FROM sTaoBao_Shop WHERE ShopNo =" + std::to_string(shop_no))
      .rows.at(0)
      .at(0)
      .AsText();
}

// Blank when nothing is stored.
inline std::string StoredPlain(test::EmbeddedDb& edb, int shop_no, const std::string& column,
                               const std::string& storage_key) {
  const std::string v = StoredCell(edb, shop_no, column);
  return IsBlank(v) ? "" : db::AppSecretCipher::Decipher(v, storage_key);
}

}  // namespace ob::shops::testing
