// The launcher's budgets: one desktop_process_running call (a full pass over
// the process list, run every 20 ms while the launcher waits), and a 64 MiB
// artifact downloaded from the loopback release service into the cache
// (request, 8 KiB writes, flush, digest, rename), with the curl command-line
// tool fetching the same file from the same server in the same run; and the
// install of a 64-file, 256 MiB release from the download cache (staging with
// digests, journal, and the readiness probe of the stand-in terminal).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "launcher_commands/artifact_download.hpp"
#include "launcher_commands/desktop_launch.hpp"
#include "launcher_commands/update_run.hpp"
#include "net_testing/test_peers.hpp"
#include "platform_runtime/lifecycle/release_store.hpp"
#include "test_support.hpp"

namespace {

using namespace torvelane;
namespace fs = std::filesystem;

// 64 << 20 is 67,108,864 bytes, which the 8 KiB writes of the download split into 8,192 pieces.
constexpr std::size_t kArtifactBytes = 64u << 20;

void BM_DesktopProcessRunning(benchmark::State& state) {
  // A program nobody runs: every call scans the whole list.
  const fs::path program = "/nonexistent/versions/00000000000000000031-bench/torvelane_desktop";
  // The path is only compared as written, so the file need not exist. DoNotOptimize uses the
  // result, so the compiler cannot drop the call.
  for (auto _ : state)
    benchmark::DoNotOptimize(launcher::desktop_process_running(program));
}
BENCHMARK(BM_DesktopProcessRunning)->Unit(benchmark::kMicrosecond);

// Both download benchmarks share this one object. Member order matters: anchors is initialized
// from authority, and content is declared before server, so the server is destroyed before the
// bytes its handler reads.
struct ReleaseService {
  net::testing::TestCertificateAuthority authority{"torvelane bench release service"};
  net::TrustAnchors anchors = authority.anchors();
  std::string content;
  std::unique_ptr<net::testing::HttpsTestServer> server;
  platform_runtime::testing::TempDir dir;
  platform_runtime::SignedReleaseManifest release;

  ReleaseService() : content(kArtifactBytes, '\0') {
    // Program-like bytes: not a run of one value that a link could shrink.
    std::uint64_t state = 0x9e3779b97f4a7c15u;
    // One xorshift step per byte, keeping the low 8 bits of the state. The fixed seed gives the
    // same content in each run, so results stay comparable.
    for (char& byte : content) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      byte = static_cast<char>(state);
    }
    // The handler keeps this and reads content on each request, so the object must stay at its
    // address while the server lives.
    server = std::make_unique<net::testing::HttpsTestServer>(
        authority.issue_localhost(), [this](const net::testing::HttpRequestSeen& request) {
          return net::testing::file_reply(request, content);
        });
    release.manifest.release_identity = "bench-build-000001";
    release.manifest.install_generation = 31;
    // The entry is made from the same bytes the server sends, so the size and digest checks of the
    // download can pass.
    platform_runtime::ReleaseFile file =
        platform_runtime::testing::release_file("torvelane_desktop", content);
    file.url = server->url("/releases/torvelane_desktop");
    release.manifest.files.push_back(file);
    // The temporary stream closes at the end of the statement, so the certificate is complete on
    // disk before curl reads it.
    std::ofstream(dir / "ca.pem") << authority.certificate_pem();
  }

  // Built on the first call, which both benchmarks make before their timed loop, so generating the
  // content and starting the server are not measured.
  static ReleaseService& instance() {
    static ReleaseService service;
    return service;
  }
};

void BM_ArtifactDownload64MiB(benchmark::State& state) {
  ReleaseService& service = ReleaseService::instance();
  auto client = launcher::ArtifactClient::create(&service.anchors);
  const fs::path cache = service.dir / "cache";
  for (auto _ : state) {
    state.PauseTiming();
    // A finished file would only be checked again and a ".part" file resumed, so the cache is
    // emptied, untimed, to make each iteration a full download.
    fs::remove_all(cache);
    fs::create_directories(cache);
    state.ResumeTiming();
    if (!launcher::download_release_artifacts(service.release, cache, *client))
      state.SkipWithError("download failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kArtifactBytes));
}
// Wall time is used because the calling thread also waits for the server and the disk, which its
// CPU time would leave out.
BENCHMARK(BM_ArtifactDownload64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CurlCommandLine64MiB(benchmark::State& state) {
  ReleaseService& service = ReleaseService::instance();
  const fs::path out = service.dir / "curl.out";
  // With --fail an HTTP error status gives a nonzero exit, so an error page does not count as a
  // download. The --cacert file lets curl accept the bench's own authority.
  const std::string command = "curl --silent --fail --cacert " + (service.dir / "ca.pem").string() + " -o " +
                              out.string() + " " + service.release.manifest.files[0].url;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(out);
    state.ResumeTiming();
    // The call returns when curl has ended, so each iteration also pays for a shell, a process
    // start and a new connection, unlike the client above, which is created once.
    if (std::system(command.c_str()) != 0)
      state.SkipWithError("curl failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kArtifactBytes));
}
BENCHMARK(BM_CurlCommandLine64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InstallRelease64Files256MiB(benchmark::State& state) {
  platform_runtime::testing::StoreScene scene;
  platform_runtime::testing::TempDir cache;
  const std::string identity = "bench-build-000031";
  const std::uint64_t generation = 31;
  std::vector<std::pair<std::string, std::string>> files;
  {
    std::ifstream in(TORVELANE_READINESS_CANDIDATE, std::ios::binary);
    files.emplace_back("torvelane_desktop",
                       std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  }
  // The other 63 files share what the program leaves of 256 MiB. With a program of 435,456 bytes,
  // 268,000,000 / 63 gives 4,253,968 each, and the 16 bytes left over are dropped. The program
  // must be smaller than 256 MiB, as the subtraction is unsigned.
  const std::size_t rest = ((256u << 20) - files.front().second.size()) / 63;
  // The zero padding makes byte order equal number order. Fill letters repeat after 26 files:
  // part-01 and part-27 both hold 'b'.
  for (int i = 1; i < 64; ++i)
    files.emplace_back("assets/part-" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".bin",
                       std::string(rest, static_cast<char>('a' + i % 26)));
  // Files go under their manifest paths, where the install looks for finished downloads.
  for (const auto& [path, content] : files)
    platform_runtime::testing::write_file(cache / path, content);
  auto manifest = platform_runtime::testing::valid_manifest(identity, generation, files);
  // Set before the sort, while the program is still the first entry; afterwards the "assets/"
  // paths precede it. Signing comes last, so that the signature covers the final list.
  manifest.files.front().executable = true;
  // Manifests list their files in byte order of their paths.
  std::sort(manifest.files.begin(), manifest.files.end(),
            [](const auto& a, const auto& b) { return a.path < b.path; });
  const auto release = platform_runtime::testing::sign_manifest(scene.signer(), manifest);
  const auto candidate = platform_runtime::ActiveRelease::of(identity, generation);
  ::setenv("TORVELANE_CANDIDATE_MODE", "report", 1);
  ::setenv("TORVELANE_CANDIDATE_REPORT",
           ("{\"schema_version\":2,\"release_identity\":\"" + identity +
            "\",\"install_generation\":31,\"desktop_process_id\":7,\"workspace_revision\":0,"
            "\"provider_count\":1,\"workspace_restored\":true,\"market_service_ready\":true,"
            "\"account_runtime_ready\":true}")
               .c_str(),
           1);
  const fs::path root = scene.layout().install_root();
  for (auto _ : state) {
    // The cache is filled once and not between iterations, so the second install reads the same
    // files as the first.
    auto installed = launcher::install_and_activate_release(scene.layout(), release, cache.path(), root);
    if (!installed) {
      state.SkipWithError(std::string(platform_runtime::message(installed.error())).c_str());
      break;
    }
    state.PauseTiming();
    // Removing the version's folder, the active record and the signed manifest lets the next
    // iteration install the same generation afresh.
    fs::remove_all(root / "versions" / candidate.directory_name);
    (void)platform_runtime::remove_active_release(scene.layout(), candidate);
    (void)platform_runtime::remove_signed_manifest(scene.layout(), candidate);
    state.ResumeTiming();
  }
  // Counts the nominal 268,435,456 bytes per install, at most 62 more than the files hold.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (256 << 20));
}
// Two fixed iterations bound the run, instead of repeating the 256 MiB install until a minimum
// time is reached.
BENCHMARK(BM_InstallRelease64Files256MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
