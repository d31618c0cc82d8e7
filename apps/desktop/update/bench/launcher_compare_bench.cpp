// The verification's byte comparison of two equal launchers that the page
// cache holds, as every update request runs it; budget: at least 1 GB/s.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "update/launcher_location.hpp"

namespace {

namespace fs = std::filesystem;
using torvelane::update::ComparedLaunchers;

std::size_t launcher_bytes() {
  return std::getenv("TORVELANE_BENCH_SMOKE") != nullptr ? 1U << 20 : torvelane::update::LAUNCHER_MAX_BYTES;
}

void BM_CompareCachedLaunchers(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("torvelane-launcher-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // Incompressible bytes, equal in both files, so every chunk is compared in full.
  std::string bytes(launcher_bytes(), '\0');
  std::mt19937_64 random(7);
  for (char& c : bytes)
    c = static_cast<char>(random());
  for (const char* name : {"installed", "active"})
    std::ofstream(dir / name, std::ios::binary) << bytes;
  const int installed = ::open((dir / "installed").c_str(), O_RDONLY | O_CLOEXEC);
  const int active = ::open((dir / "active").c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<std::byte> installed_buffer(torvelane::update::LAUNCHER_COMPARE_CHUNK_BYTES);
  std::vector<std::byte> active_buffer(torvelane::update::LAUNCHER_COMPARE_CHUNK_BYTES);
  for (auto _ : state) {
    auto compared =
        torvelane::update::compare_launcher_files(installed, active, installed_buffer, active_buffer);
    if (!compared || *compared != ComparedLaunchers::Equal) {
      state.SkipWithError("equal launchers compared unequal");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes.size()));
  ::close(installed);
  ::close(active);
  fs::remove_all(dir);
}
BENCHMARK(BM_CompareCachedLaunchers)->Unit(benchmark::kMillisecond);

}  // namespace
