// Feeds arbitrary bytes to the credential record parser and checks what a
// success promises: the texts lie inside the record, fill it exactly after
// the header, and pass the credential checks; a copy agrees with the parse.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "rithmic_protocol/credential_record.hpp"

namespace {

using namespace torvelane::rithmic_protocol;

void require(bool condition) {
  if (!condition)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> record(data, size);
  const auto parsed = parse_credential_record(record);
  const auto copied = copy_credential_record(record);
  require(parsed.has_value() == copied.has_value());
  if (!parsed) {
    require(parsed.error() == copied.error());
    return 0;
  }
  const auto* begin = reinterpret_cast<const char*>(data);
  require(parsed->user.data() == begin + CREDENTIAL_RECORD_HEADER_BYTES);
  require(parsed->password.data() == parsed->user.data() + parsed->user.size());
  require(CREDENTIAL_RECORD_HEADER_BYTES + parsed->user.size() + parsed->password.size() == size);
  require(validate_rithmic_credentials(parsed->user, parsed->password).has_value());
  require(copied->size() == size);
  const auto rebuilt = build_credential_record(parsed->user, parsed->password);
  require(rebuilt && rebuilt->size() == size && std::equal(record.begin(), record.end(), rebuilt->data()));
  return 0;
}
