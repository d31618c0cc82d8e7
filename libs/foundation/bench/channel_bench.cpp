// Throughput of the bounded channel with 64-byte messages: one producer and
// one consumer, and four producers feeding one consumer. One iteration is a
// whole transfer timed on the wall clock: a 2048-slot channel is made, the
// producer threads are started, each sends 200,000 messages with a blocking
// send, the benchmark thread receives every one, and the producers are
// joined. items_per_second is messages over that wall time, thread start and
// join included; the CPU column is the consuming thread's alone. With four
// producers the figure is bound by contention on the channel's one lock and
// by how many cores are free, so it moves with the machine's load (on a
// shared 8-core machine under load it varied by a third between runs).
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <thread>
#include <vector>

#include "foundation/channel.hpp"

namespace torvelane::foundation {
namespace {

struct Message {
  std::array<std::uint64_t, 8> words{};
};
static_assert(sizeof(Message) == 64);

void run(benchmark::State& state, int producers) {
  const std::int64_t per_producer = 200'000;
  for (auto _ : state) {
    auto [tx, rx] = bounded_channel<Message>(2048);
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
      threads.emplace_back([tx, per_producer]() mutable {
        Message m;
        for (std::int64_t i = 0; i < per_producer; ++i) {
          m.words[0] = static_cast<std::uint64_t>(i);
          (void)tx.send(Message(m));
        }
      });
    }
    { auto drop = std::move(tx); }
    std::uint64_t sum = 0;
    while (auto got = rx.recv())
      sum += got->words[0];
    for (auto& t : threads)
      t.join();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * per_producer * producers);
  state.SetBytesProcessed(state.iterations() * per_producer * producers * std::int64_t{sizeof(Message)});
}

void BM_Channel_1P1C(benchmark::State& state) {
  run(state, 1);
}
void BM_Channel_4P1C(benchmark::State& state) {
  run(state, 4);
}
BENCHMARK(BM_Channel_1P1C)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Channel_4P1C)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace torvelane::foundation
