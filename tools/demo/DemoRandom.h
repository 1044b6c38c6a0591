// The demo's random source: the same seed gives the same installation on
// every machine (the standard library's distributions are not specified
// bit for bit, so the draws are made here).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorlex::demo {

class TDemoRandom {
 public:
  explicit TDemoRandom(uint64_t seed) : FState(seed) {}

  uint64_t Next() {
    // splitmix64
    uint64_t z = (FState += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0 <= result < range (range > 0).
  uint64_t Below(uint64_t range) { return Next() % range; }
  // low <= result <= high.
  int Between(int low, int high) { return low + static_cast<int>(Below(static_cast<uint64_t>(high - low) + 1)); }
  bool Chance(int percent) { return Below(100) < static_cast<uint64_t>(percent); }
  template <typename T>
  const T& Pick(const std::vector<T>& items) {
    return items[Below(items.size())];
  }
  // A string of digits.
  std::string Digits(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out.push_back(static_cast<char>('0' + Below(10)));
    return out;
  }

 private:
  uint64_t FState;
};

}  // namespace vorlex::demo
