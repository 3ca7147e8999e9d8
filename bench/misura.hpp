// Medians and quartiles of repeated timings, and their printed form: shared by every part of the bench.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace tesmo::banco {

struct Statistica {
  double mediana = 0, p25 = 0, p75 = 0;
};

inline Statistica statistica(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto q = [&](double f) { return v[static_cast<std::size_t>(f * static_cast<double>(v.size() - 1))]; };
  return {q(0.5), q(0.25), q(0.75)};
}

// Seconds shown as milliseconds, with the interquartile range.
inline std::string ms(const Statistica& s) {
  char b[96];
  std::snprintf(b, sizeof b, "%.3f ms (%.3f–%.3f)", s.mediana * 1e3, s.p25 * 1e3, s.p75 * 1e3);
  return b;
}

}  // namespace tesmo::banco
