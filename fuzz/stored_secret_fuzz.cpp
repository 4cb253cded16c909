// Stored credentials and connection strings come from the database and the settings file:
// deciphering fails cleanly or succeeds, and masking never lets a password value through.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/text.h"
#include "db/connection_string.h"
#include "db/shop_registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    (void)ob::db::AppSecretCipher::Decipher(text, "abcdefghijklmn");
    (void)ob::db::AppSecretCipher::DecipherExact(text, "abcdefghijklmn");
  } catch (const ob::db::CipherError&) {
  }
  const std::string masked = ob::db::MaskPassword(text);
  for (const auto& item : ob::db::SplitConnectionString(masked)) {
    const std::string key = ob::ToLowerAscii(item.key);
    if ((key == "pwd" || ob::Contains(key, "password")) && item.value != "***" &&
        !item.value.empty()) {
      std::abort();
    }
  }
  (void)ob::db::TranslateOleDb(text);
  (void)ob::db::OpenableConnectionString(text, "/tmp/x.db",
                                         ob::Result<std::string>::Ok("abcdefghijklmn"));
  return 0;
}
