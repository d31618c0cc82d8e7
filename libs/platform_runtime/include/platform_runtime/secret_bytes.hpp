// SecretBytes: an owned buffer of secret bytes of any content (zero bytes and
// text that is not UTF-8 included). Its size is fixed at creation, so the
// bytes are never copied by a reallocation, and every byte is set to zero
// before the memory is released. Move-only; a moved-from buffer is empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace torvelane::platform_runtime {

class SecretBytes {
 public:
  SecretBytes() = default;
  // Copies the bytes; the caller wipes its own copy.
  explicit SecretBytes(std::span<const std::uint8_t> bytes);
  static SecretBytes copy_of(std::string_view text);
  // A buffer of `size` zero bytes for the caller to fill through data().
  static SecretBytes zeroed(std::size_t size);

  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes();

  std::uint8_t* data() { return bytes_.get(); }
  const std::uint8_t* data() const { return bytes_.get(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::span<const std::uint8_t> bytes() const { return {bytes_.get(), size_}; }

  // Zeroes and releases the bytes now.
  void wipe();

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t size_ = 0;
};

// Sets every byte to zero in a way the compiler cannot drop.
void wipe_bytes(void* data, std::size_t size);

}  // namespace torvelane::platform_runtime
