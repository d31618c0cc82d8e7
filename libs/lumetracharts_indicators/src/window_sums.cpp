#include "window_sums.hpp"

#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#define WINDOW_SUMS_WIDE 1
#else
#define WINDOW_SUMS_WIDE 0
#endif

namespace lumetracharts::indicators::detail {

namespace {

// Rows are summed a block at a time: each lane is one row's window, summed in
// window order, so the lanes run side by side without reordering any sum.
// Each block keeps eight vectors of sums, eight independent chains of adds:
// fewer leave the adders waiting on the previous add of their chain.
constexpr std::uint64_t kChains = 8;

// What a window sums: its values, its values weighted 1 (oldest) to p
// (newest), or the squared deviations from the row's own mean.
enum class Term : std::uint8_t { Value, Weighted, SquaredDeviation };

// One block of kChains vectors of `lanes` rows each, written once for every
// width: the wide widths instantiate it inside functions compiled for AVX or
// AVX-512F, where it is inlined and takes their registers. Each multiply and
// add rounds on its own (the file is compiled without FMA contraction), so
// every width gives the same bits.
template <std::uint64_t lanes>
struct Lanes {
  typedef double Vector __attribute__((vector_size(lanes * sizeof(double))));
  static constexpr std::uint64_t kRows = lanes * kChains;
};

// Writes the sums of the windows ending at rows r .. r + rows - 1 to out,
// divided by the divisor when asked; means holds the same rows' means for the
// squared deviations.
template <std::uint64_t lanes, Term term, bool divide>
[[gnu::always_inline]] inline void sum_block(const double* x, std::uint64_t r, std::uint64_t p,
                                             const double* means, double divisor, double* out) {
  using Vector = typename Lanes<lanes>::Vector;
  Vector sums[kChains];
  Vector centre[kChains];
#pragma GCC unroll 8
  for (std::uint64_t v = 0; v < kChains; ++v) {
    sums[v] = -Vector{};  // every lane -0.0
    if constexpr (term == Term::SquaredDeviation) {
      std::memcpy(&centre[v], means + v * lanes, sizeof centre[v]);
    }
  }
  const double* w = x + (r + 1 - p);
  for (std::uint64_t j = 0; j < p; ++j, ++w) {
    [[maybe_unused]] const double weight = static_cast<double>(j + 1);
#pragma GCC unroll 8
    for (std::uint64_t v = 0; v < kChains; ++v) {
      Vector t;
      std::memcpy(&t, w + v * lanes, sizeof t);
      if constexpr (term == Term::Weighted) {
        t = weight * t;
      }
      if constexpr (term == Term::SquaredDeviation) {
        const Vector d = t - centre[v];
        t = d * d;
      }
      sums[v] += t;
    }
  }
#pragma GCC unroll 8
  for (std::uint64_t v = 0; v < kChains; ++v) {
    if constexpr (divide) {
      sums[v] /= divisor;
    }
    std::memcpy(out + v * lanes, &sums[v], sizeof sums[v]);
  }
}

constexpr std::uint64_t kPortableRows = Lanes<2>::kRows;

template <Term term, bool divide>
void portable_block(const double* x, std::uint64_t r, std::uint64_t p, const double* means, double divisor,
                    double* out) {
  sum_block<2, term, divide>(x, r, p, means, divisor, out);
}

// Rows are summed a stretch at a time into a buffer on the stack, which
// stays in the first-level cache, and each stretch is appended to the output
// in one copy: the output is written once, with neither a call and an append
// per block nor a zeroing of the output between the sums. A stretch is a
// whole number of the widest blocks; measured over a million rows, eight of
// them ran faster than 32 or four, the copies into the output then falling
// between the sums often enough to overlap their cache misses.
constexpr std::uint64_t kStretchRows = 8 * Lanes<8>::kRows;

// Sums rows r .. end - 1 a block at a time into out (out[0] is row r) and
// returns the first row it left, fewer than a block before end. The loop
// lives beside the blocks so that each block is inlined into it.
template <std::uint64_t lanes, Term term, bool divide>
[[gnu::always_inline]] inline std::uint64_t sum_rows(const double* x, std::uint64_t r, std::uint64_t end,
                                                     std::uint64_t p, double divisor, double* out) {
  constexpr std::uint64_t rows = Lanes<lanes>::kRows;
  for (; end - r >= rows; r += rows, out += rows) {
    sum_block<lanes, term, divide>(x, r, p, nullptr, divisor, out);
  }
  return r;
}

template <Term term, bool divide>
std::uint64_t portable_rows(const double* x, std::uint64_t r, std::uint64_t end, std::uint64_t p,
                            double divisor, double* out) {
  return sum_rows<2, term, divide>(x, r, end, p, divisor, out);
}

#if WINDOW_SUMS_WIDE
constexpr std::uint64_t kWide256Rows = Lanes<4>::kRows;
constexpr std::uint64_t kWide512Rows = Lanes<8>::kRows;

template <Term term, bool divide>
__attribute__((target("avx"))) void wide256_block(const double* x, std::uint64_t r, std::uint64_t p,
                                                  const double* means, double divisor, double* out) {
  sum_block<4, term, divide>(x, r, p, means, divisor, out);
}

template <Term term, bool divide>
__attribute__((target("avx512f"))) void wide512_block(const double* x, std::uint64_t r, std::uint64_t p,
                                                      const double* means, double divisor, double* out) {
  sum_block<8, term, divide>(x, r, p, means, divisor, out);
}

template <Term term, bool divide>
__attribute__((target("avx"))) std::uint64_t wide256_rows(const double* x, std::uint64_t r, std::uint64_t end,
                                                          std::uint64_t p, double divisor, double* out) {
  return sum_rows<4, term, divide>(x, r, end, p, divisor, out);
}

template <Term term, bool divide>
__attribute__((target("avx512f"))) std::uint64_t wide512_rows(const double* x, std::uint64_t r,
                                                              std::uint64_t end, std::uint64_t p,
                                                              double divisor, double* out) {
  return sum_rows<8, term, divide>(x, r, end, p, divisor, out);
}
#endif

template <class Value>
double row_sum(const double* x, std::uint64_t r, std::uint64_t p, Value term) {
  double sum = -0.0;
  const double* w = x + (r + 1 - p);
  for (std::uint64_t j = 0; j < p; ++j) {
    sum += term(j, w[j]);
  }
  return sum;
}

// One width's block: how many rows it sums and the function that sums them.
struct PortableBlock {
  static constexpr std::uint64_t kRows = kPortableRows;
  template <Term term, bool divide>
  static void sum(const double* x, std::uint64_t r, std::uint64_t p, const double* means, double divisor,
                  double* out) {
    portable_block<term, divide>(x, r, p, means, divisor, out);
  }
};

#if WINDOW_SUMS_WIDE
struct Wide256Block {
  static constexpr std::uint64_t kRows = kWide256Rows;
  template <Term term, bool divide>
  static void sum(const double* x, std::uint64_t r, std::uint64_t p, const double* means, double divisor,
                  double* out) {
    wide256_block<term, divide>(x, r, p, means, divisor, out);
  }
};

struct Wide512Block {
  static constexpr std::uint64_t kRows = kWide512Rows;
  template <Term term, bool divide>
  static void sum(const double* x, std::uint64_t r, std::uint64_t p, const double* means, double divisor,
                  double* out) {
    wide512_block<term, divide>(x, r, p, means, divisor, out);
  }
};
#endif

// Hands rows r .. n - 1 to visit(block, row) in whole blocks, the widest the
// lanes allow first, then narrower ones for the rest; the rows left over
// (fewer than a portable block) are the caller's. Every width gives the same
// bits, so a run may mix them. A block's sums go through a buffer on the
// stack, so the output is written once.
template <class Visit>
void walk_blocks(WindowLanes lanes, std::uint64_t& r, std::uint64_t n, Visit&& visit) {
  const auto run = [&](auto block) {
    constexpr std::uint64_t rows = decltype(block)::kRows;
    for (; n - r >= rows; r += rows) {
      visit(block, r);
    }
  };
#if WINDOW_SUMS_WIDE
  if (lanes == WindowLanes::Wide512) {
    run(Wide512Block{});
  }
  if (lanes != WindowLanes::Portable) {
    run(Wide256Block{});
  }
#else
  (void)lanes;
#endif
  run(PortableBlock{});
}

// Appends rows r .. n - 1 to out; the rows left over from the blocks are
// summed one by one by row(r).
template <Term term, class Row>
void append_rows(WindowLanes lanes, const double* x, std::uint64_t r, std::uint64_t n, std::uint64_t p,
                 double divisor, std::vector<double>& out, Row row) {
  double stretch[kStretchRows];
  while (r < n) {
    const std::uint64_t end = n - r > kStretchRows ? r + kStretchRows : n;
    const std::uint64_t begin = r;
#if WINDOW_SUMS_WIDE
    if (lanes == WindowLanes::Wide512) {
      r = wide512_rows<term, true>(x, r, end, p, divisor, stretch + (r - begin));
    }
    if (lanes != WindowLanes::Portable) {
      r = wide256_rows<term, true>(x, r, end, p, divisor, stretch + (r - begin));
    }
#else
    (void)lanes;
#endif
    r = portable_rows<term, true>(x, r, end, p, divisor, stretch + (r - begin));
    for (; r < end; ++r) {
      stretch[r - begin] = row(r);
    }
    out.insert(out.end(), stretch, stretch + (end - begin));
  }
}

}  // namespace

WindowLanes best_window_lanes() noexcept {
#if WINDOW_SUMS_WIDE
  // The checks also ask whether the system saves the wide registers.
  static const WindowLanes best = __builtin_cpu_supports("avx512f") ? WindowLanes::Wide512
                                  : __builtin_cpu_supports("avx")   ? WindowLanes::Wide256
                                                                    : WindowLanes::Portable;
  return best;
#else
  return WindowLanes::Portable;
#endif
}

std::uint64_t window_lane_width(WindowLanes lanes) noexcept {
  switch (lanes) {
    case WindowLanes::Wide512:
      return 8;
    case WindowLanes::Wide256:
      return 4;
    case WindowLanes::Portable:
      break;
  }
  return 2;
}

void window_means(std::span<const double> x, std::uint64_t p, std::uint64_t first, std::vector<double>& out,
                  WindowLanes lanes) {
  const double divisor = static_cast<double>(p);
  append_rows<Term::Value>(lanes, x.data(), first, x.size(), p, divisor, out, [&](std::uint64_t r) {
    return row_sum(x.data(), r, p, [](std::uint64_t, double v) { return v; }) / divisor;
  });
}

void window_weighted_means(std::span<const double> x, std::uint64_t p, std::uint64_t first,
                           std::vector<double>& out, WindowLanes lanes) {
  const double dp = static_cast<double>(p);
  const double divisor = dp * (dp + 1.0) * 0.5;
  append_rows<Term::Weighted>(lanes, x.data(), first, x.size(), p, divisor, out, [&](std::uint64_t r) {
    // The oldest value weighs 1, the newest p.
    return row_sum(x.data(), r, p, [](std::uint64_t j, double v) { return static_cast<double>(j + 1) * v; }) /
           divisor;
  });
}

WindowLanes bands_window_lanes(WindowLanes lanes) noexcept {
  // Measured: the squared deviations' subtract, multiply and add ran slower
  // eight rows a vector than four, where the plain sums ran faster.
  return lanes == WindowLanes::Wide512 ? WindowLanes::Wide256 : lanes;
}

void window_bands(std::span<const double> x, std::uint64_t p, std::uint64_t first, double multiplier,
                  std::vector<double>& upper, std::vector<double>& basis, std::vector<double>& lower,
                  WindowLanes lanes) {
  lanes = bands_window_lanes(lanes);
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
  walk_blocks(lanes, r, n, [&](auto block, std::uint64_t row) {
    using Block = decltype(block);
    constexpr std::uint64_t rows = Block::kRows;
    double means[rows];
    Block::template sum<Term::Value, true>(x.data(), row, p, nullptr, divisor, means);
    double high[rows];
    Block::template sum<Term::SquaredDeviation, false>(x.data(), row, p, means, divisor, high);
    double low[rows];
    // The same steps as emit, a block at a time so that they vectorise.
    for (std::uint64_t lane = 0; lane < rows; ++lane) {
      const double deviation = std::sqrt(high[lane] / divisor) * multiplier;
      high[lane] = means[lane] + deviation;
      low[lane] = means[lane] - deviation;
    }
    upper.insert(upper.end(), high, high + rows);
    basis.insert(basis.end(), means, means + rows);
    lower.insert(lower.end(), low, low + rows);
  });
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
