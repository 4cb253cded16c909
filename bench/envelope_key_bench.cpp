// An envelope's session key: drawn from one read of the system's random source, against one
// read per character, in the same run.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "api/envelope.h"
#include "core/crypto.h"

namespace {

constexpr std::string_view kChars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

void BM_EnvelopeKey(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ob::api::RandomKeyText());
}
BENCHMARK(BM_EnvelopeKey);

void BM_EnvelopeKeyOneReadPerCharacter(benchmark::State& state) {
  for (auto _ : state) {
    std::string key;
    for (size_t i = 0; i < ob::api::kSessionKeyLength; ++i) {
      key.push_back(kChars[ob::RandomBelow(static_cast<uint32_t>(kChars.size()))]);
    }
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_EnvelopeKeyOneReadPerCharacter);

}  // namespace

BENCHMARK_MAIN();
