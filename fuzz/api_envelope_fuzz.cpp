// UnwrapEnvelope and UnscrambleText on arbitrary text: either a result or EnvelopeError.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "api/envelope.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    (void)ob::api::UnwrapEnvelope(text, "Rk9#xQ2!mZ7$");
  } catch (const ob::api::EnvelopeError&) {
  }
  try {
    (void)ob::api::UnscrambleText(text, "k");
  } catch (const ob::api::EnvelopeError&) {
  }
  return 0;
}
