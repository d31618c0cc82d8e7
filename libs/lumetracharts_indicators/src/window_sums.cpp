#include "window_sums.hpp"

#include <cmath>
#include <cstring>

namespace lumetracharts::indicators::detail {

namespace {

// Rows are summed a block at a time: each lane is one row's window, summed in
// window order, so the lanes run side by side without reordering any sum.
// The lanes are explicit two-wide vectors so that the sums stay in registers.
typedef double Lanes __attribute__((vector_size(16)));
constexpr std::uint64_t kWidth = 2;
constexpr std::uint64_t kVectors = 8;
constexpr std::uint64_t kBlock = kWidth * kVectors;

inline Lanes load(const double* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Sums term(j, vector, values) for j = 0 .. p - 1 over the windows ending at
// rows r .. r + kBlock - 1.
template <class Term>
void block_sums(const double* x, std::uint64_t r, std::uint64_t p, Term term, Lanes (&sums)[kVectors]) {
#pragma GCC unroll 8
  for (std::uint64_t v = 0; v < kVectors; ++v) {
    sums[v] = Lanes{-0.0, -0.0};
  }
  const double* w = x + (r + 1 - p);
  for (std::uint64_t j = 0; j < p; ++j, ++w) {
#pragma GCC unroll 8
    for (std::uint64_t v = 0; v < kVectors; ++v) {
      sums[v] += term(j, v, load(w + v * kWidth));
    }
  }
}

// Appends sums / divisor for a block, two divisions at a time.
void append_quotients(const Lanes (&sums)[kVectors], double divisor, std::vector<double>& out) {
  double values[kBlock];
  for (std::uint64_t v = 0; v < kVectors; ++v) {
    const Lanes q = sums[v] / divisor;
    std::memcpy(values + v * kWidth, &q, sizeof q);
  }
  out.insert(out.end(), values, values + kBlock);
}

template <class Term>
double row_sum(const double* x, std::uint64_t r, std::uint64_t p, Term term) {
  double sum = -0.0;
  const double* w = x + (r + 1 - p);
  for (std::uint64_t j = 0; j < p; ++j) {
    sum += term(j, 0, w[j]);
  }
  return sum;
}

}  // namespace

void window_means(std::span<const double> x, std::uint64_t p, std::uint64_t first, std::vector<double>& out) {
  const std::uint64_t n = x.size();
  const double divisor = static_cast<double>(p);
  const auto value = [](std::uint64_t, std::uint64_t, auto v) { return v; };
  std::uint64_t r = first;
  for (; n - r >= kBlock; r += kBlock) {
    Lanes sums[kVectors];
    block_sums(x.data(), r, p, value, sums);
    append_quotients(sums, divisor, out);
  }
  for (; r < n; ++r) {
    out.push_back(row_sum(x.data(), r, p, value) / divisor);
  }
}

void window_weighted_means(std::span<const double> x, std::uint64_t p, std::uint64_t first,
                           std::vector<double>& out) {
  const std::uint64_t n = x.size();
  const double dp = static_cast<double>(p);
  const double divisor = dp * (dp + 1.0) * 0.5;
  // The oldest value weighs 1, the newest p.
  const auto weighted = [](std::uint64_t j, std::uint64_t, auto v) { return static_cast<double>(j + 1) * v; };
  std::uint64_t r = first;
  for (; n - r >= kBlock; r += kBlock) {
    Lanes sums[kVectors];
    block_sums(x.data(), r, p, weighted, sums);
    append_quotients(sums, divisor, out);
  }
  for (; r < n; ++r) {
    out.push_back(row_sum(x.data(), r, p, weighted) / divisor);
  }
}

void window_bands(std::span<const double> x, std::uint64_t p, std::uint64_t first, double multiplier,
                  std::vector<double>& upper, std::vector<double>& basis, std::vector<double>& lower) {
  const std::uint64_t n = x.size();
  const double divisor = static_cast<double>(p);
  const auto value = [](std::uint64_t, std::uint64_t, auto v) { return v; };
  const auto emit = [&](double mean, double squares) {
    // Population variance: the window is the whole population.
    const double deviation = std::sqrt(squares / divisor) * multiplier;
    upper.push_back(mean + deviation);
    basis.push_back(mean);
    lower.push_back(mean - deviation);
  };
  std::uint64_t r = first;
  for (; n - r >= kBlock; r += kBlock) {
    Lanes mean_lanes[kVectors];
    block_sums(x.data(), r, p, value, mean_lanes);
    for (Lanes& m : mean_lanes) {
      m /= divisor;
    }
    Lanes square_lanes[kVectors];
    block_sums(
        x.data(), r, p,
        [&mean_lanes](std::uint64_t, std::uint64_t vector, Lanes v) {
          const Lanes d = v - mean_lanes[vector];
          return d * d;
        },
        square_lanes);
    double means[kBlock];
    double squares[kBlock];
    std::memcpy(means, mean_lanes, sizeof means);
    std::memcpy(squares, square_lanes, sizeof squares);
    for (std::uint64_t lane = 0; lane < kBlock; ++lane) {
      emit(means[lane], squares[lane]);
    }
  }
  for (; r < n; ++r) {
    const double mean = row_sum(x.data(), r, p, value) / divisor;
    const double squares = row_sum(x.data(), r, p, [mean](std::uint64_t, std::uint64_t, double v) {
      const double d = v - mean;
      return d * d;
    });
    emit(mean, squares);
  }
}

}  // namespace lumetracharts::indicators::detail
