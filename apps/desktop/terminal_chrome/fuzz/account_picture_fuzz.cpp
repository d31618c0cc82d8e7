// Arbitrary bytes as an account picture that the account service's address
// served: the header read and the decode must refuse whatever they cannot
// take as a value, and a decoded picture must keep within 4,096 pixels a side
// with a pixel buffer that matches its size. Nothing may abort.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "terminal_chrome/account_picture.hpp"

namespace tc = torvelane::terminal_chrome;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const auto header = tc::read_picture_header(bytes);
  const auto image = tc::decode_account_picture(bytes);
  if (!image)
    return 0;
  if (!header || image->width > tc::PICTURE_MAX_SIDE || image->height > tc::PICTURE_MAX_SIDE ||
      image->pixels.size() != static_cast<std::size_t>(image->width) * image->height * 4)
    std::abort();
  return 0;
}
