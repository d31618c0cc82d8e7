/*
 * Tests the sampler first on the running process, whose memory is made to grow by a known amount,
 * then on a status file the test writes and deletes, and last on the bare text parser. A
 * successful start already takes the first reading, and later calls to sample move the current
 * size and the high water.
 */
#include "readiness_conformance/working_set_sampler.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "scratch_directory.hpp"

namespace torvelane::readiness_conformance {
namespace {

TEST(WorkingSetSampler, FollowsThisProcesssResidentSize) {
  auto sampler = WorkingSetSampler::start();
  ASSERT_TRUE(sampler) << sampler.error();
  EXPECT_EQ(sampler->process_id(), ::getpid());
  EXPECT_GT(sampler->baseline(), 0u);
  EXPECT_EQ(sampler->current(), sampler->baseline());
  EXPECT_EQ(sampler->high_water(), sampler->baseline());

  constexpr std::size_t TOUCHED = 48u << 20;
  {
    auto block = std::make_unique<char[]>(TOUCHED);
    // Freshly mapped pages become resident only once written, so allocating alone might not raise
    // the reading.
    std::memset(block.get(), 1, TOUCHED);
    ASSERT_TRUE(sampler->sample());
    // Reading the block after the sample keeps it in use, so the compiler has no ground to drop
    // the fill.
    EXPECT_NE(block[TOUCHED - 1], 0);
  }
  // Half of the 48 MiB leaves 24 MiB of slack for pages that were already resident or were given
  // back meanwhile.
  EXPECT_GE(sampler->high_water(), sampler->baseline() + TOUCHED / 2);
  EXPECT_EQ(sampler->growth(), sampler->high_water() - sampler->baseline());
  EXPECT_TRUE(sampler->within_bound());
  // The high water does not follow the memory back down.
  const std::uint64_t high = sampler->high_water();
  ASSERT_TRUE(sampler->sample());
  EXPECT_EQ(sampler->high_water(), std::max(high, sampler->current()));
}

TEST(WorkingSetSampler, AMissingEntryIsTheAbsentProcess) {
  testing::ScratchDirectory scratch;
  auto missing = WorkingSetSampler::start_from(scratch.path() / "status");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "current process is absent from the system process table");

  const auto status = scratch.path() / "status";
  testing::write_text(status, "Name:\ttest\nVmRSS:\t    2048 kB\n");
  auto sampler = WorkingSetSampler::start_from(status);
  ASSERT_TRUE(sampler);
  EXPECT_EQ(sampler->baseline(), 2048u * 1024);
  std::filesystem::remove(status);
  auto sampled = sampler->sample();
  ASSERT_FALSE(sampled);
  EXPECT_EQ(sampled.error(), PROCESS_ABSENT);
  // The failed sample keeps the last good reading, 2048 kB or 2,097,152 bytes, instead of dropping
  // to zero.
  EXPECT_EQ(sampler->current(), 2048u * 1024);
}

TEST(WorkingSetSampler, ReadsTheResidentLineOnly) {
  struct Case {
    const char* status;
    // Empty means no usable reading, which is distinct from a resident size of zero.
    std::optional<std::uint64_t> bytes;
  };
  const Case cases[] = {
      {"VmPeak:\t 9000 kB\nVmRSS:\t 12 kB\nRssAnon:\t 4 kB\n", 12u * 1024},
      {"VmRSS:\t0 kB", 0u},
      {"VmHWM:\t 12 kB\n", std::nullopt},
      {"VmRSS:\t 12 MB\n", std::nullopt},
      {"VmRSS:\t\n", std::nullopt},
      {"VmRSS:\t 99999999999999999999 kB\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // 12 kB gives 12,288 bytes, with the neighbouring lines ignored; the twenty nines exceed the
    // 64-bit maximum of about 1.8e19 and give no value rather than a wrapped one.
    EXPECT_EQ(resident_bytes_from_status(c.status), c.bytes);
  }
}

}  // namespace
}  // namespace torvelane::readiness_conformance
