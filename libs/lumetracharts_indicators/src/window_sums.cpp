#include "window_sums.hpp"

#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define WINDOW_SUMS_WIDE 1
#else
#define WINDOW_SUMS_WIDE 0
#endif

namespace lumetracharts::indicators::detail {

namespace {

// Rows are summed a block at a time: each lane is one row's window, summed in
// window order, so the lanes run side by side without reordering any sum.
// The lanes are explicit vectors so that the sums stay in registers.
typedef double Lanes __attribute__((vector_size(16)));
constexpr std::uint64_t kWidth = 2;
constexpr std::uint64_t kVectors = 8;
constexpr std::uint64_t kBlock = kWidth * kVectors;

// What a window sums: its values, its values weighted 1 (oldest) to p
// (newest), or the squared deviations from the row's own mean.
enum class Term : std::uint8_t { Value, Weighted, SquaredDeviation };

inline Lanes load(const double* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Writes the sums of the windows ending at rows r .. r + kBlock - 1 to out,
// divided by the divisor when asked; means holds the rows' means for the
// squared deviations.
template <Term term, bool divide>
void portable_block(const double* x, std::uint64_t r, std::uint64_t p, const double* means, double divisor,
                    double (&out)[kBlock]) {
  Lanes sums[kVectors];
  Lanes centre[kVectors];
#pragma GCC unroll 8
  for (std::uint64_t v = 0; v < kVectors; ++v) {
    sums[v] = Lanes{-0.0, -0.0};
    if constexpr (term == Term::SquaredDeviation) {
      centre[v] = load(means + v * kWidth);
    }
  }
  const double* w = x + (r + 1 - p);
  for (std::uint64_t j = 0; j < p; ++j, ++w) {
#pragma GCC unroll 8
    for (std::uint64_t v = 0; v < kVectors; ++v) {
      Lanes t = load(w + v * kWidth);
      if constexpr (term == Term::Weighted) {
        t = static_cast<double>(j + 1) * t;
      }
      if constexpr (term == Term::SquaredDeviation) {
        const Lanes d = t - centre[v];
        t = d * d;
      }
      sums[v] += t;
    }
  }
#pragma GCC unroll 8
  for (std::uint64_t v = 0; v < kVectors; ++v) {
    if constexpr (divide) {
      sums[v] /= divisor;
    }
    std::memcpy(out + v * kWidth, &sums[v], sizeof sums[v]);
  }
}

#if WINDOW_SUMS_WIDE
// The same block four rows a vector. Only AVX is asked for, not FMA, so each
// multiply and add rounds as in the portable block.
template <Term term, bool divide>
__attribute__((target("avx"))) void wide_block(const double* x, std::uint64_t r, std::uint64_t p,
                                               const double* means, double divisor, double (&out)[kBlock]) {
  constexpr std::uint64_t kWide = 4;
  constexpr std::uint64_t kWideVectors = kBlock / kWide;
  __m256d sums[kWideVectors];
  __m256d centre[kWideVectors];
#pragma GCC unroll 4
  for (std::uint64_t v = 0; v < kWideVectors; ++v) {
    sums[v] = _mm256_set1_pd(-0.0);
    if constexpr (term == Term::SquaredDeviation) {
      centre[v] = _mm256_loadu_pd(means + v * kWide);
    }
  }
  const double* w = x + (r + 1 - p);
  for (std::uint64_t j = 0; j < p; ++j, ++w) {
    [[maybe_unused]] const __m256d weight = _mm256_set1_pd(static_cast<double>(j + 1));
#pragma GCC unroll 4
    for (std::uint64_t v = 0; v < kWideVectors; ++v) {
      __m256d t = _mm256_loadu_pd(w + v * kWide);
      if constexpr (term == Term::Weighted) {
        t = _mm256_mul_pd(weight, t);
      }
      if constexpr (term == Term::SquaredDeviation) {
        const __m256d d = _mm256_sub_pd(t, centre[v]);
        t = _mm256_mul_pd(d, d);
      }
      sums[v] = _mm256_add_pd(sums[v], t);
    }
  }
  [[maybe_unused]] const __m256d by = _mm256_set1_pd(divisor);
#pragma GCC unroll 4
  for (std::uint64_t v = 0; v < kWideVectors; ++v) {
    if constexpr (divide) {
      sums[v] = _mm256_div_pd(sums[v], by);
    }
    _mm256_storeu_pd(out + v * kWide, sums[v]);
  }
}
#endif

template <Term term, bool divide>
void block(WindowLanes lanes, const double* x, std::uint64_t r, std::uint64_t p, const double* means,
           double divisor, double (&out)[kBlock]) {
#if WINDOW_SUMS_WIDE
  if (lanes == WindowLanes::Wide) {
    wide_block<term, divide>(x, r, p, means, divisor, out);
    return;
  }
#else
  (void)lanes;
#endif
  portable_block<term, divide>(x, r, p, means, divisor, out);
}

template <class Value>
double row_sum(const double* x, std::uint64_t r, std::uint64_t p, Value term) {
  double sum = -0.0;
  const double* w = x + (r + 1 - p);
  for (std::uint64_t j = 0; j < p; ++j) {
    sum += term(j, w[j]);
  }
  return sum;
}

}  // namespace

WindowLanes best_window_lanes() noexcept {
#if WINDOW_SUMS_WIDE
  // The check also asks whether the system saves the 256-bit registers.
  static const WindowLanes best = __builtin_cpu_supports("avx") ? WindowLanes::Wide : WindowLanes::Portable;
  return best;
#else
  return WindowLanes::Portable;
#endif
}

void window_means(std::span<const double> x, std::uint64_t p, std::uint64_t first, std::vector<double>& out,
                  WindowLanes lanes) {
  const std::uint64_t n = x.size();
  const double divisor = static_cast<double>(p);
  std::uint64_t r = first;
  for (; n - r >= kBlock; r += kBlock) {
    double means[kBlock];
    block<Term::Value, true>(lanes, x.data(), r, p, nullptr, divisor, means);
    out.insert(out.end(), means, means + kBlock);
  }
  for (; r < n; ++r) {
    out.push_back(row_sum(x.data(), r, p, [](std::uint64_t, double v) { return v; }) / divisor);
  }
}

void window_weighted_means(std::span<const double> x, std::uint64_t p, std::uint64_t first,
                           std::vector<double>& out, WindowLanes lanes) {
  const std::uint64_t n = x.size();
  const double dp = static_cast<double>(p);
  const double divisor = dp * (dp + 1.0) * 0.5;
  std::uint64_t r = first;
  for (; n - r >= kBlock; r += kBlock) {
    double means[kBlock];
    block<Term::Weighted, true>(lanes, x.data(), r, p, nullptr, divisor, means);
    out.insert(out.end(), means, means + kBlock);
  }
  for (; r < n; ++r) {
    // The oldest value weighs 1, the newest p.
    const double sum =
        row_sum(x.data(), r, p, [](std::uint64_t j, double v) { return static_cast<double>(j + 1) * v; });
    out.push_back(sum / divisor);
  }
}

void window_bands(std::span<const double> x, std::uint64_t p, std::uint64_t first, double multiplier,
                  std::vector<double>& upper, std::vector<double>& basis, std::vector<double>& lower,
                  WindowLanes lanes) {
  const std::uint64_t n = x.size();
  const double divisor = static_cast<double>(p);
  const auto emit = [&](double mean, double squares) {
    // Population variance: the window is the whole population.
    const double deviation = std::sqrt(squares / divisor) * multiplier;
    upper.push_back(mean + deviation);
    basis.push_back(mean);
    lower.push_back(mean - deviation);
  };
  std::uint64_t r = first;
  for (; n - r >= kBlock; r += kBlock) {
    double means[kBlock];
    block<Term::Value, true>(lanes, x.data(), r, p, nullptr, divisor, means);
    double squares[kBlock];
    block<Term::SquaredDeviation, false>(lanes, x.data(), r, p, means, divisor, squares);
    for (std::uint64_t lane = 0; lane < kBlock; ++lane) {
      emit(means[lane], squares[lane]);
    }
  }
  for (; r < n; ++r) {
    const double mean = row_sum(x.data(), r, p, [](std::uint64_t, double v) { return v; }) / divisor;
    const double squares = row_sum(x.data(), r, p, [mean](std::uint64_t, double v) {
      const double d = v - mean;
      return d * d;
    });
    emit(mean, squares);
  }
}

}  // namespace lumetracharts::indicators::detail
