// A quick hash for texts the embedded database and the statement builder look up thousands of
// times a page (statement shapes, table and column names): eight bytes a step instead of one.
// The keys are the program's own texts, so no seed against chosen collisions is needed.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace ob {

namespace hash_detail {
inline uint64_t Mix(uint64_t h, uint64_t w) {
  h = (h ^ w) * 0x9E3779B97F4A7C15ull;
  return h ^ (h >> 29);
}
inline uint64_t Load(const char* p, size_t n) {
  uint64_t w = 0;
  std::memcpy(&w, p, n);
  return w;
}
}  // namespace hash_detail

// With `ignore_case`, texts that differ only in the case of ASCII letters hash alike (every
// byte is hashed with its 0x20 bit set; equality decides the rest).
inline uint64_t QuickHash(std::string_view s, bool ignore_case = false, uint64_t h = 0) {
  using hash_detail::Load;
  using hash_detail::Mix;
  const uint64_t fold = ignore_case ? 0x2020202020202020ull : 0;
  uint64_t a = h ^ 0x243F6A8885A308D3ull ^ s.size();
  uint64_t b = 0x13198A2E03707344ull;
  const char* p = s.data();
  size_t n = s.size();
  // Two lanes, so the multiplications of neighbouring words overlap.
  for (; n >= 16; p += 16, n -= 16) {
    a = Mix(a, Load(p, 8) | fold);
    b = Mix(b, Load(p + 8, 8) | fold);
  }
  if (n >= 8) {
    a = Mix(a, Load(p, 8) | fold);
    p += 8;
    n -= 8;
  }
  if (n > 0) b = Mix(b, Load(p, n) | (fold >> (8 * (8 - n))));
  return Mix(a, b);
}

}  // namespace ob
