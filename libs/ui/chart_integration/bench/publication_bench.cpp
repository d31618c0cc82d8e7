// validate_publication of the largest fixture snapshot, checksum included,
// beside OpenSSL's SHA-256 of the same canonical bytes in one buffer: the
// validation may cost at most 1.5 times the bare hash. The validated parts
// are moved in and taken back each round, so the loop measures the call the
// chart side makes and counts its allocations: operator new through the
// counting allocator, OpenSSL's own through its memory hooks.
#include <benchmark/benchmark.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <atomic>
#include <cstdlib>
#include <utility>

#include "alloc_counter.hpp"
#include "canonical_bytes.hpp"
#include "chart_integration/fixture_replay.hpp"

namespace torvelane::chart_integration {
namespace {

std::atomic<std::uint64_t> openssl_allocations{0};

void* counted_malloc(std::size_t size, const char*, int) {
  openssl_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size);
}
void* counted_realloc(void* block, std::size_t size, const char*, int) {
  openssl_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::realloc(block, size);
}
void counted_free(void* block, const char*, int) {
  std::free(block);
}

// Before any OpenSSL call, or OpenSSL refuses the hooks.
const bool openssl_hooked = CRYPTO_set_mem_functions(counted_malloc, counted_realloc, counted_free) == 1;

std::uint64_t bar_count() {
  return std::getenv("TORVELANE_BENCH_SMOKE") != nullptr ? 64 : MAX_STREAM_ITEMS;
}

ChartPublication fixture(std::uint64_t count) {
  auto publication = fixture_replay_snapshot(count);
  if (!publication)
    std::abort();
  return std::move(publication).value();
}

void BM_ValidatePublication(benchmark::State& state) {
  ChartPublication publication = fixture(bar_count());
  // The claim the validation checks, taken before the parts are moved out.
  const Sha256Digest checksum = publication.checksum();
  InstrumentIdentity instrument = std::move(publication.instrument);
  BarDefinition definition = std::move(publication.bar_definition);
  const PublicationHeader header = publication.header;
  std::vector<ReplayBar> bars = std::move(publication.batch).release_bars();
  const std::uint64_t bytes = testing::canonical_bytes(header, instrument, definition, bars).data.size();

  const auto round = [&] {
    auto validated = validate_publication(std::move(instrument), false, std::move(definition), header,
                                          checksum, std::move(bars));
    if (!validated) {
      state.SkipWithError(validated.error().display().c_str());
      return false;
    }
    benchmark::DoNotOptimize(validated->header);
    instrument = std::move(validated->instrument);
    definition = std::move(validated->bar_definition);
    bars = std::move(validated->batch).release_bars();
    return true;
  };
  // The thread's digest context is created once, by the first call.
  if (!round())
    return;
  const std::uint64_t allocations = bench::heap_allocations();
  const std::uint64_t crypto_allocations = openssl_allocations.load();
  for (auto _ : state) {
    if (!round())
      return;
  }
  const double rounds = static_cast<double>(state.iterations());
  state.counters["allocs_per_call"] = static_cast<double>(bench::heap_allocations() - allocations) / rounds;
  state.counters["openssl_allocs_per_call"] =
      openssl_hooked ? static_cast<double>(openssl_allocations.load() - crypto_allocations) / rounds : -1.0;
  state.counters["bars"] = static_cast<double>(bar_count());
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_ValidatePublication)->Unit(benchmark::kMicrosecond);

// The reference: the same canonical bytes hashed in one call on a reused context.
void BM_Sha256CanonicalBytes(benchmark::State& state) {
  const ChartPublication publication = fixture(bar_count());
  const testing::Bytes bytes = testing::canonical_bytes(publication.header, publication.instrument,
                                                        publication.bar_definition, publication.batch.bars());
  EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  Sha256Digest digest{};
  for (auto _ : state) {
    unsigned int length = 0;
    EVP_DigestInit_ex2(context, md, nullptr);
    EVP_DigestUpdate(context, bytes.data.data(), bytes.data.size());
    EVP_DigestFinal_ex(context, digest.data(), &length);
    benchmark::DoNotOptimize(digest);
  }
  EVP_MD_CTX_free(context);
  EVP_MD_free(md);
  if (digest != publication.checksum())
    state.SkipWithError("the reference digest differs from the publication's checksum");
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes.data.size()) * state.iterations());
}
BENCHMARK(BM_Sha256CanonicalBytes)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace torvelane::chart_integration
