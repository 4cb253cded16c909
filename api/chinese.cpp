#include "api/chinese.h"

#include <opencc.h>

#include <cstdint>
#include <mutex>
#include <opencc/Config.hpp>
#include <opencc/Conversion.hpp>
#include <opencc/ConversionChain.hpp>
#include <opencc/Converter.hpp>
#include <opencc/Dict.hpp>
#include <opencc/Lexicon.hpp>
#include <vector>

#include "core/text.h"

namespace ob::api {

namespace {

// The converter is loaded once and shared; conversions are serialised because the library
// does not promise that one converter may be used from several threads at once.
//
// The library walks its tables at every character of every text, which made the conversion a
// large part of a page's work, although most texts it is given (names, nicks, addresses
// already in simplified characters) hold no word of the tables at all. A text changes only
// where a table word begins, so the first characters of all words are kept aside, and the
// tables are asked only at those characters: a text where none of them starts a word passes
// as it is, which is exactly what the library would give back.
struct Converter {
  Converter() {
    try {
      opencc::Config config;
      converter = config.NewFromFile(OPENCC_DEFAULT_CONFIG_TRAD_TO_SIMP);
      for (const opencc::ConversionPtr& step : converter->GetConversionChain()->GetConversions()) {
        dicts.push_back(step->GetDict());
        const opencc::LexiconPtr words = dicts.back()->GetLexicon();
        for (const auto& entry : *words) {
          const std::string key = entry->Key();
          if (key.empty() || !IsValidUtf8(key)) {
            gated = false;
            continue;
          }
          size_t at = 0;
          const uint32_t first = NextCodePoint(key, &at);
          word_starts[first / 64] |= uint64_t{1} << (first % 64);
        }
      }
    } catch (...) {
      // A table that cannot be read leaves the text unchanged, as the library would not load.
      if (converter == nullptr) return;
      gated = false;
    }
  }
  bool ok() const { return converter != nullptr; }

  // True when a word of the tables begins at some character of the valid UTF-8 text.
  bool MayChange(std::string_view text) const {
    if (!gated) return true;
    for (size_t i = 0; i < text.size();) {
      const size_t at = i;
      const uint32_t c = NextCodePoint(text, &i);
      if (c >= 0x110000 || ((word_starts[c / 64] >> (c % 64)) & 1u)) {
        for (const opencc::DictPtr& dict : dicts) {
          if (!dict->MatchPrefix(text.data() + at, text.size() - at).IsNull()) return true;
        }
      }
    }
    return false;
  }

  opencc::ConverterPtr converter;
  std::vector<opencc::DictPtr> dicts;
  std::vector<uint64_t> word_starts = std::vector<uint64_t>(0x110000 / 64);
  bool gated = true;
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
  if (!conv.MayChange(text)) return std::string(text);
  try {
    return conv.converter->Convert(std::string(text));
  } catch (...) {
    return std::string(text);
  }
}

}  // namespace ob::api
