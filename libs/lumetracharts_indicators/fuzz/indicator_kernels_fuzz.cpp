// Random parameters, columns with NaN gaps and a sequence of streamed edits:
// after every edit the resumed run must hand back exactly what a fresh run
// from row 0 computes, and no parameter may stop the program.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "lumetracharts_indicators/compute_indicator.hpp"

namespace {

using namespace lumetracharts::indicators;

// Hands out the fuzz input byte by byte. Past the end it returns 0, so a short input still decodes
// to a full set of parameters.
struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::uint8_t byte() {
    if (size == 0)
      return 0;
    --size;
    return *data++;
  }
  std::uint16_t u16() { return static_cast<std::uint16_t>(byte() | (byte() << 8)); }
};

// Mostly small periods, sometimes 0 or beyond any row count.
std::uint64_t period(Reader& r) {
  // The top eight byte values give the largest integer less 0 to 3, so that sums of periods
  // overflow; the next eight give 0; the rest give 1 to 40, with 0x28 = 40 wrapping round to 1.
  const std::uint8_t b = r.byte();
  if (b >= 0xF8)
    return std::numeric_limits<std::uint64_t>::max() - (b & 3);
  if (b >= 0xF0)
    return 0;
  return 1 + b % 40;
}

double multiplier(Reader& r) {
  switch (r.byte() % 6) {
    case 0:
      return std::numeric_limits<double>::quiet_NaN();
    case 1:
      return -1.0;
    case 2:
      return std::numeric_limits<double>::infinity();
    case 3:
      return 0.0;
    default:
      return 2.0;
  }
}

struct Columns {
  std::vector<std::int64_t> times;
  std::vector<double> high, low, close, volume;
  std::uint64_t state = 1;
  std::uint8_t nan_rate = 0;
  bool with_volume = true;

  // Keeps the top 24 bits of the state, which a double holds exactly, and gives a value from 0 up
  // to but not including 1.
  double next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 40) / static_cast<double>(1 << 24);
  }
  // A rate of 0 never gives NaN; a rate of 64 gives it for about a quarter of the draws.
  double maybe_nan(double v) {
    return next() * 256.0 < nan_rate ? std::numeric_limits<double>::quiet_NaN() : v;
  }
  void set(std::size_t i) {
    const double price = 100.0 + 20.0 * next();
    high[i] = maybe_nan(price + next());
    low[i] = maybe_nan(price - next());
    close[i] = maybe_nan(price);
    // Volumes run from -100 to below 900, so negative ones are covered too.
    if (i < volume.size())
      volume[i] = maybe_nan(1000.0 * next() - 100.0);
  }
  void resize(std::size_t rows) {
    const std::size_t old = close.size();
    const std::int64_t last = times.empty() ? -50'000 : times.back();
    times.resize(rows);
    high.resize(rows);
    low.resize(rows);
    close.resize(rows);
    // Without volumes every row weighs 1.
    volume.resize(with_volume ? rows : 0);
    for (std::size_t i = old; i < rows; ++i) {
      // Steps of up to five hours cross UTC days now and then.
      times[i] = (i == 0 ? last : times[i - 1]) + 1 + static_cast<std::int64_t>(next() * 18'000.0);
      set(i);
    }
  }
  IndicatorInputs inputs() const { return {times, high, low, close, volume}; }
};

// NaNs match whatever their bits, but other values must match bit for bit, so 0.0 and -0.0 count
// as different.
bool same(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) ||
         std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

void check_against_full_run(const KernelState& state, const Columns& c) {
  KernelState fresh(state.params());
  compute_indicator(fresh, c.inputs(), 0);
  for (std::size_t o = 0; o < state.output_count(); ++o) {
    const auto tail = state.output(o);
    const auto all = fresh.output(o);
    // The starts are compared first so that the unsigned subtraction cannot wrap. If the fresh
    // output starts at row 19 with 81 values, a tail from row 99 must hold one: 1 + 80 = 81, and
    // it is compared with all[80].
    if (state.output_start(o) < fresh.output_start(o) ||
        tail.size() + (state.output_start(o) - fresh.output_start(o)) != all.size()) {
      std::abort();
    }
    const std::size_t skip = state.output_start(o) - fresh.output_start(o);
    for (std::size_t i = 0; i < tail.size(); ++i) {
      if (!same(tail[i], all[skip + i]))
        std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader r{data, size};
  IndicatorParams params;
  params.kind = static_cast<IndicatorKind>(r.byte() % 10);
  for (auto& p : params.periods)
    p = period(r);
  params.multiplier = multiplier(r);
  Columns c;
  c.state = r.u16() + 1u;
  c.nan_rate = r.byte();
  c.with_volume = (c.nan_rate & 1) == 0;
  // Up to 2,599 rows, enough to pass the checkpoints after rows 1,023 and 2,047.
  c.resize(r.u16() % 2600);

  KernelState state(params);
  compute_indicator(state, c.inputs(), 0);
  check_against_full_run(state, c);
  for (int step = 0; step < 24 && r.size > 0; ++step) {
    const std::uint8_t op = r.byte();
    const std::size_t n = c.close.size();
    // Rows below this one must be unchanged since the last run; appending bars leaves it at the
    // old row count.
    std::uint64_t from = n;
    switch (op % 4) {
      case 0:  // the last bar moves
        if (n == 0)
          continue;
        c.set(n - 1);
        from = n - 1;
        break;
      case 1:  // bars appended
        c.resize(n + 1 + op / 4 % 40);
        break;
      case 2: {  // a bar further back changes
        if (n == 0)
          continue;
        from = r.u16() % n;
        c.set(from);
        break;
      }
      default:  // bars dropped from the end
        // The remainder is below n, so at least one bar goes; the resume row becomes the new count
        // because no remaining row changed.
        c.resize(n == 0 ? 0 : r.u16() % n);
        from = c.close.size();
        break;
    }
    compute_indicator(state, c.inputs(), from);
    check_against_full_run(state, c);
    // Emptied only after the check, which reads these buffers.
    state.clear_outputs();
  }
  return 0;
}
