// Hashing one 256 MiB release file, against `openssl dgst -sha256` on the same
// file in the same run: the check should stay within 1.25 times the tool.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform_runtime/base64url.hpp"
#include "platform_runtime/lifecycle/release_file_verification.hpp"

// Handed to posix_spawnp so that the tool runs with this process's environment. POSIX leaves the
// declaration to the program.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using torvelane::platform_runtime::ReleaseFile;

// 268,435,456 bytes, exactly 256 blocks of 1 MiB, so the write loop ends on the size that the
// entry states.
constexpr std::size_t FILE_BYTES = 256u << 20;

// One file for the whole run, removed at exit; its entry carries the digest
// the check must find.
struct BenchFile {
  fs::path path;
  ReleaseFile entry;

  BenchFile() {
    // mkstemp fills in the X characters in place, so path is taken from pattern only after the
    // call.
    std::string pattern = (fs::temp_directory_path() / "torvelane-hash-bench-XXXXXX").string();
    int fd = ::mkstemp(pattern.data());
    ::close(fd);
    path = pattern;
    std::vector<char> block(1 << 20);
    // The start value must not be zero, since shifts and XORs would keep it at zero for ever.
    // Being fixed, it gives the same bytes in each run, and the state carries over from block to
    // block.
    std::uint64_t state = 0x9e3779b97f4a7c15u;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (std::size_t written = 0; written < FILE_BYTES; written += block.size()) {
      for (char& c : block) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        c = static_cast<char>(state);
      }
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    // Closed before hashing, so that no bytes are still in the stream's buffer when digest_of
    // reads the file.
    out.close();
    entry.path = "bench.bin";
    entry.size = FILE_BYTES;
    entry.sha256 = digest_of(path);
  }
  ~BenchFile() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove(path, ec);
  }

  // The digest text the entry must carry, so that every timed check succeeds.
  static std::string digest_of(const fs::path& file);
};

std::string BenchFile::digest_of(const fs::path& file) {
  std::FILE* f = std::fopen(file.c_str(), "rb");
  auto digest = torvelane::platform_runtime::sha256_of_descriptor(::fileno(f));
  std::fclose(f);
  return torvelane::platform_runtime::base64url_encode(std::span<const std::uint8_t>(*digest));
}

// Built on first use. Both benchmarks call it ahead of their timed loop, so writing 256 MiB is not
// measured.
BenchFile& bench_file() {
  static BenchFile file;
  return file;
}

void BM_HashFileSha256(benchmark::State& state) {
  BenchFile& file = bench_file();
  for (auto _ : state) {
    auto result = torvelane::platform_runtime::hash_file_sha256(AT_FDCWD, file.path.string(), file.entry);
    if (!result) {
      state.SkipWithError("digest mismatch");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FILE_BYTES));
}
// The tool's work happens in a child process, which this process's CPU time leaves out, so both
// benchmarks use wall time to stay comparable.
BENCHMARK(BM_HashFileSha256)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpensslDgstSha256(benchmark::State& state) {
  BenchFile& file = bench_file();
  std::string program = "openssl";
  std::string command = "dgst";
  std::string algorithm = "-sha256";
  std::string path = file.path.string();
  // argv points into the strings above, which must live and stay unchanged while the loop runs.
  char* argv[] = {program.data(), command.data(), algorithm.data(), path.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Keeps the printed digests out of the benchmark report.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    pid_t pid = 0;
    int status = 0;
    // The order matters: waitpid runs only after a successful spawn, and the status is read only
    // once that child has been reaped.
    if (posix_spawnp(&pid, "openssl", &actions, nullptr, argv, environ) != 0 ||
        ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("openssl dgst failed");
      // Leaves only the loop, so that the file actions are still destroyed below.
      break;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FILE_BYTES));
}
BENCHMARK(BM_OpensslDgstSha256)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
