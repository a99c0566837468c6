#pragma once
// Alternated rounds for the benchmarks that set a program's path beside a baseline on this
// shared, noisy machine: each round runs every side once, the order turned around from one
// round to the next (A B, B A, ...), so that neither side always meets the caches and the load
// the other left. A figure is the median over the rounds, and a ratio the median of the rounds'
// own ratios (a slow moment then spoils one round, not the figure), given with its spread.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace tessalune::bench {

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto h = v.size() / 2;
  return v.size() % 2 == 1 ? v[h] : (v[h - 1] + v[h]) / 2;
}

struct Spread {
  double median = 0, least = 0, most = 0;
};

inline Spread spread(const std::vector<double>& v) {
  if (v.empty()) return {};
  return {median(v), *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end())};
}

// Runs round `r` of the sides (forwards when r is even, backwards when odd) and answers each
// side's measure; empty when a side failed (answered a negative measure). For a benchmark loop
// that times each round itself.
inline std::vector<double> one_round(int r, const std::vector<std::function<double()>>& sides) {
  std::vector<double> round(sides.size());
  for (std::size_t k = 0; k < sides.size(); ++k) {
    const std::size_t i = r % 2 == 0 ? k : sides.size() - 1 - k;
    round[i] = sides[i]();
    if (round[i] < 0) return {};
  }
  return round;
}

// Runs `rounds` rounds of the sides (each answers its measure of one run: seconds, or a rate),
// forwards in even rounds and backwards in odd ones; answers each side's measures by round.
// A side that answers a negative measure ends the rounds (a failed run): what was measured
// until then is answered.
inline std::vector<std::vector<double>> alternate(int rounds, const std::vector<std::function<double()>>& sides) {
  std::vector<std::vector<double>> measures(sides.size());
  for (int r = 0; r < rounds; ++r) {
    const auto round = one_round(r, sides);
    if (round.empty()) return measures;
    for (std::size_t i = 0; i < sides.size(); ++i) measures[i].push_back(round[i]);
  }
  return measures;
}

// The rounds' own ratios a[r] / b[r].
inline std::vector<double> ratios(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> out;
  for (std::size_t r = 0; r < a.size() && r < b.size(); ++r) out.push_back(b[r] != 0 ? a[r] / b[r] : 0);
  return out;
}

}  // namespace tessalune::bench
