// The account's picture, fetched from the address the account service gave:
// over https only (a redirect to anything else fails), within 10 s and 5 MiB,
// and decoded only when the image is PNG, JPEG or GIF of at most 4,096 x
// 4,096 pixels. The fetch runs on the framework's background workers; what
// it brought is kept per address for the process, so every avatar showing
// that address shares one fetch, and a failed address is not fetched again.
// The element and the store are UI-thread only; fetch and decode may run on
// any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "foundation/result.hpp"
#include "net/trust_anchors.hpp"
#include "ui_framework/image.hpp"
#include "ui_framework/ui_window.hpp"

namespace torvelane::terminal_chrome {

inline constexpr std::size_t PICTURE_ADDRESS_MIN_BYTES = 8;
inline constexpr std::size_t PICTURE_ADDRESS_MAX_BYTES = 2048;
inline constexpr std::size_t PICTURE_MAX_BYTES = 5 * 1024 * 1024;
inline constexpr std::uint32_t PICTURE_MAX_SIDE = 4096;
inline constexpr std::chrono::seconds PICTURE_FETCH_TIMEOUT{10};
inline constexpr unsigned PICTURE_MAX_REDIRECTS = 5;
// Addresses whose outcome is kept; the oldest finished one makes room.
inline constexpr std::size_t PICTURE_STORE_CAPACITY = 16;

// 8 to 2,048 bytes, starting with "https://" in lower case, and without a
// tab, line break or space anywhere.
bool account_picture_address_accepted(std::string_view address);

enum class PictureError : std::uint8_t {
  AddressRefused,
  ClientUnavailable,
  FetchFailed,
  NotFound,
  UnknownFormat,
  TooLarge,
  DecodeFailed,
  UserAgentRefused,
};
std::string_view message(PictureError error);

struct PictureFetchOptions {
  std::chrono::milliseconds timeout = PICTURE_FETCH_TIMEOUT;
  // Trusted beside the system store (a development server's authority).
  const net::TrustAnchors* extra_anchors = nullptr;
  // Sent as the User-Agent header; none when empty.
  std::string user_agent;
};

// The pixel size an image's header announces, for the formats decoded.
struct PictureHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
foundation::Result<PictureHeader, PictureError> read_picture_header(std::span<const std::uint8_t> bytes);
foundation::Result<ui::RgbaImage, PictureError> decode_account_picture(std::span<const std::uint8_t> bytes);
// Blocking: the request and the decode.
foundation::Result<ui::RgbaImage, PictureError> fetch_account_picture(std::string_view address,
                                                                      const PictureFetchOptions& options);

// How fetches that the store starts from now on are made (tests trust
// their own authority here).
void set_account_picture_fetch_options(PictureFetchOptions options);
const PictureFetchOptions& account_picture_fetch_options();

// The image client of the application: fetches started from now on name
// themselves with `user_agent`. Refused, keeping the options as they were,
// when the text is empty or holds anything but printable ASCII (a line
// break would end the header early), or when no HTTPS client can be made on
// this machine, so that no fetch could run.
foundation::Result<void, PictureError> install_picture_user_agent(std::string user_agent);

enum class PictureState : std::uint8_t { Unknown, Loading, Ready, Failed };
PictureState account_picture_state(std::string_view address);
// Forgets every kept outcome; fetches under way are dropped.
void clear_account_pictures();

// Fills its box with the picture once it has arrived, rounded to a circle;
// draws nothing before that or when it failed. The first layout of an
// address starts its fetch.
class AccountPicture final : public ui::Element {
 public:
  explicit AccountPicture(std::string address) : address_(std::move(address)) {}
  ui::LayoutId request_layout(ui::UiWindow& window) override;
  void prepaint(ui::UiWindow& window, ui::Point origin) override;
  void paint(ui::UiWindow& window) override;
  void for_each_child(const std::function<void(const ui::Element&)>& visit) const override;
  const std::string& address() const { return address_; }
  // What it shows this frame.
  bool showing() const { return shown_ != nullptr; }

 private:
  std::string address_;
  ui::AnyElement child_;
  const ui::Element* shown_ = nullptr;
};

}  // namespace torvelane::terminal_chrome
