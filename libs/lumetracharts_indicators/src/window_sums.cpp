#include "window_sums.hpp"

#include <cmath>

namespace lumetracharts::indicators::detail {

namespace {

// Rows are summed a block at a time: each lane is one row's window, summed in
// window order, so the lanes run side by side without reordering any sum.
constexpr std::uint64_t kBlock = 16;

// Calls term(j, x_j) for j = 0 .. p - 1 over the window ending at row r and
// sums the results per row, for kBlock rows from r.
template <class Term>
void block_sums(const double* x, std::uint64_t r, std::uint64_t p, Term term, double (&sums)[kBlock]) {
  for (double& s : sums) {
    s = -0.0;
  }
  const double* w = x + (r + 1 - p);
  for (std::uint64_t j = 0; j < p; ++j, ++w) {
    for (std::uint64_t lane = 0; lane < kBlock; ++lane) {
      sums[lane] += term(j, lane, w[lane]);
    }
  }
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
  const auto value = [](std::uint64_t, std::uint64_t, double v) { return v; };
  std::uint64_t r = first;
  for (; n - r >= kBlock; r += kBlock) {
    double sums[kBlock];
    block_sums(x.data(), r, p, value, sums);
    for (const double s : sums) {
      out.push_back(s / divisor);
    }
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
  const auto weighted = [](std::uint64_t j, std::uint64_t, double v) { return static_cast<double>(j + 1) * v; };
  std::uint64_t r = first;
  for (; n - r >= kBlock; r += kBlock) {
    double sums[kBlock];
    block_sums(x.data(), r, p, weighted, sums);
    for (const double s : sums) {
      out.push_back(s / divisor);
    }
  }
  for (; r < n; ++r) {
    out.push_back(row_sum(x.data(), r, p, weighted) / divisor);
  }
}

void window_bands(std::span<const double> x, std::uint64_t p, std::uint64_t first, double multiplier,
                  std::vector<double>& upper, std::vector<double>& basis, std::vector<double>& lower) {
  const std::uint64_t n = x.size();
  const double divisor = static_cast<double>(p);
  const auto value = [](std::uint64_t, std::uint64_t, double v) { return v; };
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
    block_sums(x.data(), r, p, value, means);
    for (double& m : means) {
      m /= divisor;
    }
    double squares[kBlock];
    block_sums(
        x.data(), r, p,
        [&means](std::uint64_t, std::uint64_t lane, double v) {
          const double d = v - means[lane];
          return d * d;
        },
        squares);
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
