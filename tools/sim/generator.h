// The seeded generator: the same options give the same world, byte for byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/sim/world.h"

namespace ob::sim {

struct GeneratorOptions {
  uint64_t seed = 1;
  int shops = 1;            // shops per platform
  int days = 3;             // trades are created over the days before the anchor
  int trades_per_day = 20;  // per shop
  int64_t anchor = 0;       // the generator's "now" (sim seconds)
  // Platform codes to create shops for; empty = every platform.
  std::vector<std::string> platforms;
  // Put the platforms' expiry and time-out sign texts into buyer notes (never into the
  // members whose plain-text tests the product relies on; see generator.cpp).
  bool sign_texts = true;
  bool hostile = true;  // quotes, backslashes, CR/LF, emoji, long texts ... in text members
};

World Generate(const GeneratorOptions& options);

// Small deterministic random source (splitmix64), so a seed means the same data with every
// standard library.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t Next();
  // Uniform in [0, n); n > 0.
  uint64_t Below(uint64_t n) { return Next() % n; }
  int64_t Between(int64_t lo, int64_t hi) {  // inclusive
    return lo + static_cast<int64_t>(Below(static_cast<uint64_t>(hi - lo + 1)));
  }
  bool Chance(int percent) { return Below(100) < static_cast<uint64_t>(percent); }
  std::string Alnum(size_t n, bool upper_only = false);
  std::string Hex(size_t n);
  std::string Digits(size_t n);

 private:
  uint64_t state_;
};

// Hostile texts every text member may carry; the index picks one deterministically.
const std::vector<std::string>& HostileTexts();
// A text of exactly `chars` Unicode characters (BMP only, so also that many UTF-16 units).
std::string LongText(size_t chars);
// Cuts UTF-8 text to at most `chars` characters.
std::string CutChars(const std::string& text, size_t chars);
// The sign texts the product tests answers for (expiry, time-out), as one buyer note.
std::string SignTextsNote();

}  // namespace ob::sim
