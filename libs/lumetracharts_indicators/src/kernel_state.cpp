/*
 * Ties a state to one indicator's parameters and empties its output buffers.
 */
#include "lumetracharts_indicators/kernel_state.hpp"

#include <utility>

namespace lumetracharts::indicators {

KernelState::KernelState(const IndicatorParams& params)
    : params_(params), output_count_(indicators::output_count(params.kind)) {}

void KernelState::clear_outputs() {
  for (auto& buffer : outputs_) {
    buffer.clear();
    if (buffer.capacity() > RETAINED_OUTPUT_CAPACITY) {
      std::vector<double> smaller;
      smaller.reserve(RETAINED_OUTPUT_CAPACITY);
      // clear() keeps the capacity, so the swap hands the large allocation to smaller, which frees
      // it.
      buffer.swap(smaller);
    }
  }
}

}  // namespace lumetracharts::indicators
