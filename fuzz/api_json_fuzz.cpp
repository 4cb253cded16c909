// The JSON readers on arbitrary answers: parse, then read every member of every object with
// the three readers, and run the two decryption readers on the same text.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "api/decrypt.h"
#include "api/json_read.h"

namespace {

void ReadAll(const ob::api::Json& value, int depth) {
  if (depth > 64) return;
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      (void)ob::api::ReadJsonText(value, it.key(), "d");
      (void)ob::api::ReadJsonLiteral(value, it.key(), "it's");
      (void)ob::api::ReadJsonInteger(value, it.key(), 7);
      ReadAll(it.value(), depth + 1);
    }
  } else if (value.is_array()) {
    for (const auto& element : value) ReadAll(element, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto json = ob::api::ParseJson(text)) ReadAll(*json, 0);
  (void)ob::api::TaobaoDecryptUpdate(text, "sTaoBao_Trades", "tid", "1");
  (void)ob::api::TaobaoDecryptedField(text, "buyer_nick", "1");
  (void)ob::api::PddDecryptUpdate(text, "o1", "n", "p", "a");
  return 0;
}
