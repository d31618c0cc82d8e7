// The canonical encoding of a publication assembled field by field into one
// contiguous buffer, as a reader of the format would write it, independently
// of the library's streaming encoder: the tests compare checksums with its
// SHA-256 and the benchmark hashes it as the reference cost.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chart_integration/publication.hpp"

namespace torvelane::chart_integration::testing {

struct Bytes {
  std::vector<std::uint8_t> data;

  void be(std::uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i)
      data.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  void u32(std::uint32_t value) { be(value, 4); }
  void u64(std::uint64_t value) { be(value, 8); }
  void i64(std::int64_t value) { be(static_cast<std::uint64_t>(value), 8); }
  void text(std::string_view value) {
    u64(value.size());
    data.insert(data.end(), value.begin(), value.end());
  }
  void optional(const std::optional<std::int64_t>& value) {
    data.push_back(value ? 1 : 0);
    if (value)
      i64(*value);
  }
  // All zero when OpenSSL fails, which no checksum equals by chance.
  Sha256Digest sha256() const {
    Sha256Digest digest{};
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
      return Sha256Digest{};
    return digest;
  }
};

inline Bytes canonical_bytes(const PublicationHeader& h, const InstrumentIdentity& instrument,
                             const BarDefinition& d, const std::vector<ReplayBar>& bars) {
  Bytes out;
  out.u64(h.session_generation);
  out.u64(h.publication_generation);
  out.u64(h.first_sequence);
  out.u64(h.last_sequence);
  out.u32(h.schema_version);
  out.text(instrument.instrument_id);
  out.u64(instrument.revision);
  out.text(d.id);
  out.u32(d.version);
  out.u32(d.interval_seconds);
  out.u32(d.trade_count.value_or(0));
  if (d.calendar_months) {
    out.data.push_back(1);
    out.u32(*d.calendar_months);
  }
  for (const ReplayBar& bar : bars) {
    const CanonicalBar& b = bar.bar;
    out.u64(b.source_sequence);
    for (std::int64_t v : {b.open_time, b.exchange_timestamp, b.open, b.high, b.low, b.close, b.volume})
      out.i64(v);
    const MarketProvenance& p = bar.provenance;
    out.text(p.event_id());
    out.i64(p.event_nanos);
    out.i64(p.stage4_nanos);
    out.text(p.producer());
    out.u32(p.schema_version);
    out.text(p.stream_id());
    out.text(p.auxiliary_id());
    out.text(p.entitlement_revision());
    out.u64(p.session_generation);
    out.text(p.source_id());
    out.u64(p.provenance_sequence);
    out.i64(p.exchange_nanos);
    out.i64(p.stage1_nanos);
    out.optional(p.aux_nanos_a);
    out.i64(p.stage2_nanos);
    out.i64(p.stage3_nanos);
    out.optional(p.aux_nanos_b);
    out.u64(p.aux_a);
    out.u64(p.aux_b);
    out.u32(p.aux_c);
    out.u32(p.aux_kind);
  }
  return out;
}

}  // namespace torvelane::chart_integration::testing
