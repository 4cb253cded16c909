#include "api/chinese.h"

#include <opencc.h>

#include <mutex>

#include "core/text.h"

namespace ob::api {

namespace {

// The converter is loaded once and shared; conversions are serialised because the library
// does not promise that one handle may be used from several threads at once.
struct Converter {
  Converter() : handle(opencc_open(OPENCC_DEFAULT_CONFIG_TRAD_TO_SIMP)) {}
  ~Converter() {
    if (ok()) opencc_close(handle);
  }
  bool ok() const { return handle != reinterpret_cast<opencc_t>(-1); }
  opencc_t handle;
  std::mutex mu;
};

Converter& TheConverter() {
  static Converter converter;
  return converter;
}

bool IsAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

bool SimplifiedChineseAvailable() { return TheConverter().ok(); }

std::string ToSimplifiedChinese(std::string_view text) {
  if (IsAscii(text) || !IsValidUtf8(text)) return std::string(text);
  Converter& conv = TheConverter();
  if (!conv.ok()) return std::string(text);
  // The library stops at a zero byte; such text has nothing to convert after it anyway.
  if (text.find('\0') != std::string_view::npos) return std::string(text);
  std::lock_guard<std::mutex> lock(conv.mu);
  char* out = opencc_convert_utf8(conv.handle, text.data(), text.size());
  if (out == nullptr) return std::string(text);
  std::string result(out);
  opencc_convert_utf8_free(out);
  return result;
}

}  // namespace ob::api
