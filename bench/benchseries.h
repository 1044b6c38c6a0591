// What the benchmarks keep of their runs: the time and peak memory of each
// run of one side, and the median over the repetitions.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

namespace bench {

struct TRun {
  double Seconds = 0;
  long PeakKiB = 0;
};

struct TSeries {
  std::vector<double> Times;
  long PeakKiB = 0;
  void Add(const TRun& run) {
    Times.push_back(run.Seconds);
    PeakKiB = std::max(PeakKiB, run.PeakKiB);
  }
  bool Empty() const { return Times.empty(); }
  double Median() const {
    if (Times.empty()) return NAN;
    std::vector<double> t = Times;
    std::sort(t.begin(), t.end());
    const size_t n = t.size();
    return n % 2 ? t[n / 2] : (t[n / 2 - 1] + t[n / 2]) / 2;
  }
};

}  // namespace bench
