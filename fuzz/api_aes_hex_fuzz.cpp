// AesDecryptHex on arbitrary text with a key taken from the input: a result or EnvelopeError.
// Whatever AesEncryptHex makes must decrypt to itself plus the zero fill.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "api/envelope.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  std::string_view key = all.substr(0, all.size() < 40 ? all.size() / 2 : 40);
  std::string_view text = all.substr(key.size());
  try {
    (void)ob::api::AesDecryptHex(text, key);
  } catch (const ob::api::EnvelopeError&) {
  }
  std::string back = ob::api::AesDecryptHex(ob::api::AesEncryptHex(text, key), key);
  if (back.size() % 16 != 0 || back.substr(0, text.size()) != text) std::abort();
  if (back.find_first_not_of('\0', text.size()) != std::string::npos) std::abort();
  return 0;
}
