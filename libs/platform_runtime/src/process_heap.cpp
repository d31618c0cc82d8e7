/*
 * Tunes glibc's allocator to give freed memory back to the system; with other C libraries both
 * functions do nothing.
 */
#include "platform_runtime/process_heap.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace torvelane::platform_runtime {

bool keep_heap_returnable() {
#if defined(__GLIBC__)
  // mallopt returns 1 on success; the trim threshold is set only if the first call succeeded.
  return mallopt(M_MMAP_THRESHOLD, static_cast<int>(HEAP_OWN_MAPPING_BYTES)) == 1 &&
         mallopt(M_TRIM_THRESHOLD, static_cast<int>(HEAP_TRIM_BYTES)) == 1;
#else
  return true;
#endif
}

void return_free_heap() {
#if defined(__GLIBC__)
  (void)malloc_trim(0);
#endif
}

}  // namespace torvelane::platform_runtime
