// Both sides of a comparison measured in one series of rounds that take
// turns, so load from other work hits them alike; the benchmarks of the
// sides then report their part of the series.
#pragma once
#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace bench {

struct Series {
  std::vector<std::vector<double>> seconds;  // per side, one entry a round
  std::string error;
};

// Runs every side once a round, the first side turning each round. A side
// returns the seconds of its sample, or a negative value when it failed.
inline Series RunInterleaved(int rounds, const std::vector<std::function<double()>>& sides,
                             const std::vector<std::string>& failures) {
  Series series;
  series.seconds.resize(sides.size());
  for (int round = 0; round < rounds && series.error.empty(); ++round) {
    for (size_t k = 0; k < sides.size(); ++k) {
      const size_t side = (round + k) % sides.size();
      const double seconds = sides[side]();
      if (seconds < 0) series.error = failures[side];
      series.seconds[side].push_back(seconds);
    }
  }
  return series;
}

// The one-minute load average, as /proc/loadavg gives it, for labels.
inline std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one;
  in >> one;
  return one;
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The n-th repetition of a side's benchmark reads the n-th series, measured
// when it is first asked for (kind tells the sides apart).
inline const Series& PerRepetition(int kind, const std::function<Series()>& measure) {
  static std::vector<std::unique_ptr<Series>> made;
  static std::map<int, size_t> asked;
  const size_t n = asked[kind]++;
  while (made.size() <= n) made.push_back(std::make_unique<Series>(measure()));
  return *made[n];
}

// One sample per iteration as manual time; the median in milliseconds is the
// table's figure.
inline void Report(benchmark::State& state, const Series& series, size_t side) {
  if (!series.error.empty()) return state.SkipWithError(series.error.c_str());
  const std::vector<double>& samples = series.seconds[side];
  size_t i = 0;
  for (auto _ : state) state.SetIterationTime(samples[i++ % samples.size()]);
  state.counters["figure_ms"] = Median(samples) * 1e3;
}

}  // namespace bench
