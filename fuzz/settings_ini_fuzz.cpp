// The settings reader takes files written by other programs: any bytes must parse, and what
// it writes back must parse to the same keys and values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  ob::IniDocument doc = ob::IniDocument::Parse(bytes);
  auto out = doc.Serialize();
  if (!out) return 0;
  ob::IniDocument again = ob::IniDocument::Parse(*out);
  for (const auto& section : doc.Sections()) {
    for (const auto& key : doc.Keys(section)) {
      if (doc.Get(section, key) != again.Get(section, key)) std::abort();
    }
  }
  doc.Set("Brindle", "Minute", bytes.substr(0, 16));
  (void)doc.Serialize();
  return 0;
}
