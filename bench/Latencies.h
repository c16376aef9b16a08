// Reports each iteration's latency as its time (with UseManualTime), plus
// median and p99 in microseconds as counters.
#pragma once
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

class Latencies {
 public:
  using Clock = std::chrono::steady_clock;
  explicit Latencies(benchmark::State& state) : m_state(state) {}
  Latencies(const Latencies&) = delete;
  Latencies& operator=(const Latencies&) = delete;
  void Add(Clock::duration d) {
    m_samples.push_back(std::chrono::duration<double, std::micro>(d).count());
    m_state.SetIterationTime(std::chrono::duration<double>(d).count());
  }
  ~Latencies() {
    if (m_samples.empty()) return;
    std::sort(m_samples.begin(), m_samples.end());
    m_state.counters["median_us"] = m_samples[m_samples.size() / 2];
    m_state.counters["figure_us"] = m_samples[m_samples.size() / 2];  // the table's figure
    m_state.counters["p99_us"] = m_samples[std::min(m_samples.size() - 1, m_samples.size() * 99 / 100)];
  }

 private:
  benchmark::State& m_state;
  std::vector<double> m_samples;
};
