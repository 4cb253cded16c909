// Base64Decode reads every relay answer: any bytes must decode without a fault, and the
// canonical text of what came out must decode back to it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "api/envelope.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string bytes = ob::api::Base64Decode(text);
  if (ob::api::Base64Decode(ob::api::Base64Encode(bytes)) != bytes) std::abort();
  return 0;
}
