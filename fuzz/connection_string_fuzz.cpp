// Connection strings come from the settings file, the command line and the data-link dialog
// of another program: any text must split, join back to the same items, translate or be
// refused, and never show a password once masked.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/result.h"
#include "db/connection_string.h"

namespace {

bool IsPasswordKey(const std::string& key) {
  std::string k;
  for (char c : key) k += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return k == "pwd" || k == "password";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto items = ob::db::SplitConnectionString(text);
  // What the joiner writes reads back as the same items.
  const auto again = ob::db::SplitConnectionString(ob::db::JoinConnectionString(items));
  if (again.size() != items.size()) std::abort();
  for (size_t i = 0; i < items.size(); ++i) {
    if (again[i].key != items[i].key || again[i].value != items[i].value) std::abort();
  }
  // A masked string keeps no password value that is long enough to tell.
  const std::string masked = ob::db::MaskPassword(text);
  for (const auto& item : ob::db::SplitConnectionString(masked)) {
    if (!IsPasswordKey(item.key)) continue;
    if (item.value.find_first_not_of('*') != std::string::npos) std::abort();
  }
  (void)ob::db::TranslateOleDb(text);
  (void)ob::db::OpenableConnectionString(text, "/tmp/none.db",
                                         ob::Result<std::string>::Fail("no key"));
  (void)ob::db::HasPlainPassword(text);
  (void)ob::db::WithPassword(text, "p;w}d'\"");
  return 0;
}
