// Counting replacements of the global allocator, linked only into benchmark
// executables that report heap allocations per operation.
#include "alloc_counter.hpp"

#include <dlfcn.h>
#include <execinfo.h>
#include <limits.h>
#include <malloc.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {
// Funnels the operator new forms into counted, which bumps the call count, records the call stack
// if this thread asked for it, and adds the block's usable size to the live total. The delete
// forms meet in release, which takes that size off again. The totals are process-wide atomics,
// while the recording switch belongs to each thread. Recorded stacks pile up in one fixed table
// until clear_allocation_sites empties it, so clear it between two measurements that must not mix.
std::atomic<std::uint64_t> g_allocations{0};
std::atomic<std::uint64_t> g_live{0};
std::atomic<std::uint64_t> g_peak{0};

void note_allocated(void* p) {
  if (p == nullptr)
    return;
  // fetch_add returns the total from before the add, so the size is added once more: 100 bytes
  // live and a block of 24 usable bytes give 124.
  const std::uint64_t live =
      g_live.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) + malloc_usable_size(p);
  std::uint64_t peak = g_peak.load(std::memory_order_relaxed);
  // A failed exchange reloads peak, so the loop ends once this thread has stored its value or
  // another has stored one at least as high.
  while (live > peak && !g_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
  }
}

// The recorded stacks: open addressing on the stack's hash, no growth, so
// that recording never calls the allocator it watches.
constexpr int SITE_DEPTH = 28;
// Must stay a power of two: probing wraps with the mask SITE_SLOTS - 1, so the slot after 65535 is
// 0.
constexpr std::size_t SITE_SLOTS = 1 << 16;
struct Site {
  std::array<void*, SITE_DEPTH> frames{};
  int depth = 0;
  std::uint64_t hash = 0;
  // Zero marks the slot as free, both to the probe and to the report.
  std::uint64_t count = 0;
};
Site g_sites[SITE_SLOTS];
std::uint64_t g_sites_dropped = 0;
thread_local bool t_recording = false;
// Set while record_site runs, so that an operator new reached from inside backtrace is counted but
// does not recurse into recording.
thread_local bool t_in_record = false;

// Kept out of line so that it has a frame of its own, the one that SKIPPED drops.
[[gnu::noinline]] void record_site() {
  t_in_record = true;
  void* frames[SITE_DEPTH + 3];
  const int got = backtrace(frames, SITE_DEPTH + 3);
  // This function is not the site; the allocator's own frames above it
  // (inlined differently per form) are left for the reader to skip.
  constexpr int SKIPPED = 1;
  const int depth = std::max(0, got - SKIPPED);
  std::uint64_t hash = 1469598103934665603ULL;
  for (int i = 0; i < depth; ++i)
    hash = (hash ^ reinterpret_cast<std::uintptr_t>(frames[SKIPPED + i])) * 1099511628211ULL;
  // Linear probing. Slots are never freed one by one, so the first free slot proves that the stack
  // is not in the table yet.
  for (std::size_t probe = 0; probe < SITE_SLOTS; ++probe) {
    Site& site = g_sites[(hash + probe) & (SITE_SLOTS - 1)];
    if (site.count == 0) {
      std::copy(frames + SKIPPED, frames + SKIPPED + depth, site.frames.begin());
      site.depth = depth;
      site.hash = hash;
      site.count = 1;
      t_in_record = false;
      return;
    }
    // The hash rejects most slots cheaply; comparing the frames keeps two stacks that share a hash
    // apart.
    if (site.hash == hash && site.depth == depth &&
        std::equal(frames + SKIPPED, frames + SKIPPED + depth, site.frames.begin())) {
      ++site.count;
      t_in_record = false;
      return;
    }
  }
  ++g_sites_dropped;
  t_in_record = false;
}

void release(void* p) {
  // The size must be read before free, while the block is still valid.
  if (p != nullptr)
    g_live.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
  std::free(p);
}
}  // namespace

namespace torvelane::bench {

// Never reset; to count one stretch of code, subtract two readings.
std::uint64_t heap_allocations() {
  return g_allocations.load(std::memory_order_relaxed);
}
std::uint64_t heap_bytes_live() {
  return g_live.load(std::memory_order_relaxed);
}
std::uint64_t heap_bytes_peak() {
  return g_peak.load(std::memory_order_relaxed);
}
void reset_heap_peak() {
  g_peak.store(g_live.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

void record_allocation_sites(bool on) {
  if (on) {
    // The unwinder loads on its first use, and allocates then.
    void* warm[2];
    (void)backtrace(warm, 2);
  }
  // Switched on only after the warm-up, so the unwinder's own allocations are not recorded as a
  // site.
  t_recording = on;
}

void clear_allocation_sites() {
  std::fill(std::begin(g_sites), std::end(g_sites), Site{});
  g_sites_dropped = 0;
}

void write_allocation_sites(std::FILE* out) {
  std::array<const Site*, SITE_SLOTS> used{};
  std::size_t n = 0;
  for (const Site& site : g_sites)
    if (site.count != 0)
      used[n++] = &site;
  // Sorts just the first n entries, since the rest are null and the comparison dereferences them.
  // Stacks with equal counts come out in no fixed order.
  std::sort(used.begin(), used.begin() + static_cast<std::ptrdiff_t>(n),
            [](const Site* a, const Site* b) { return a->count > b->count; });
  if (g_sites_dropped != 0)
    std::fprintf(out, "# %llu allocations not recorded: the table is full\n",
                 static_cast<unsigned long long>(g_sites_dropped));
  for (std::size_t i = 0; i < n; ++i) {
    std::fprintf(out, "%llu", static_cast<unsigned long long>(used[i]->count));
    for (int f = 0; f < used[i]->depth; ++f) {
      // A return address; the call is the byte before it.
      const auto address = reinterpret_cast<std::uintptr_t>(used[i]->frames[static_cast<std::size_t>(f)]) - 1;
      // Offsets are taken from the module's load base, so they hold wherever it was loaded: base
      // 0x5000 and return address 0x5124 print as +0x123. An address in no known module is printed
      // whole after a question mark.
      Dl_info info{};
      char path[PATH_MAX];
      if (dladdr(reinterpret_cast<void*>(address), &info) != 0 && info.dli_fname != nullptr)
        std::fprintf(
            out, " %s+0x%llx", realpath(info.dli_fname, path) != nullptr ? path : info.dli_fname,
            static_cast<unsigned long long>(address - reinterpret_cast<std::uintptr_t>(info.dli_fbase)));
      else
        std::fprintf(out, " ?+0x%llx", static_cast<unsigned long long>(address));
    }
    std::fputc('\n', out);
  }
}

}  // namespace torvelane::bench

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
void* counted(std::size_t size, std::size_t alignment) {
  // Counted before the attempt, so a request that fails is included.
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (t_recording && !t_in_record)
    record_site();
  // malloc(0) may return null, which counted_or_throw would take for exhaustion.
  size = size == 0 ? 1 : size;
  // The size is rounded up to a multiple of the alignment, as aligned_alloc traditionally
  // requires: 100 bytes at alignment 64 become 128. The unaligned forms pass 0 and so take the
  // malloc branch.
  void* p = alignment > alignof(std::max_align_t)
                ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                : std::malloc(size);
  note_allocated(p);
  return p;
}
void* counted_or_throw(std::size_t size, std::size_t alignment) {
  if (void* p = counted(size, alignment))
    return p;
  throw std::bad_alloc();
}
}  // namespace

// Every form, so that no allocation made by one form is freed by another.
void* operator new(std::size_t size) {
  return counted_or_throw(size, 0);
}
void* operator new[](std::size_t size) {
  return counted_or_throw(size, 0);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return counted(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return counted(size, 0);
}
void* operator new(std::size_t size, std::align_val_t align) {
  return counted_or_throw(size, static_cast<std::size_t>(align));
}
void* operator new[](std::size_t size, std::align_val_t align) {
  return counted_or_throw(size, static_cast<std::size_t>(align));
}
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return counted(size, static_cast<std::size_t>(align));
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return counted(size, static_cast<std::size_t>(align));
}
void operator delete(void* p) noexcept {
  release(p);
}
void operator delete[](void* p) noexcept {
  release(p);
}
// The size passed in is ignored, because release asks malloc for the same usable size that was
// added.
void operator delete(void* p, std::size_t) noexcept {
  release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  release(p);
}
// The nothrow forms of delete are called by the language when a constructor throws inside a
// nothrow new expression.
void operator delete(void* p, const std::nothrow_t&) noexcept {
  release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  release(p);
}
// The alignment is not needed, as free takes blocks from aligned_alloc and malloc alike.
void operator delete(void* p, std::align_val_t) noexcept {
  release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  release(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  release(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  release(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  release(p);
}
