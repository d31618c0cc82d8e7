/*
 * Downloads account pictures over HTTPS, decodes them to RGBA and shows them as rounded elements.
 * Layout asks a shared store for an address; the first request starts a background fetch and
 * yields no image, and when the fetch completes the result is stored and the windows are asked for
 * a frame, whose layout then finds it. The announced size is checked before the decoder sees a
 * byte, again when the decoder reports its size, and once more on the decoded result. The store
 * has no lock, so its users must share one thread; the background step works on copies instead.
 */
#include "terminal_chrome/account_picture.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <unordered_map>
#include <utility>

#include "net/https_client.hpp"
#include "ui_framework/elements.hpp"

namespace torvelane::terminal_chrome {
namespace {

constexpr std::string_view HTTPS_PREFIX = "https://";
constexpr float ROUND = 9999.0F;
// Handed to the decoder in pieces, so that a header announcing too large an
// image stops the decode after the first piece.
constexpr std::size_t DECODE_CHUNK = 64 * 1024;

// Reads four bytes from at, and the caller must have checked that they exist. The casts come
// before the shifts because a byte promotes to signed int, which a top byte of 0x80 or more would
// overflow. The bytes 00 00 01 00 give 256.
std::uint32_t big_endian_32(std::span<const std::uint8_t> b, std::size_t at) {
  return (static_cast<std::uint32_t>(b[at]) << 24) | (static_cast<std::uint32_t>(b[at + 1]) << 16) |
         (static_cast<std::uint32_t>(b[at + 2]) << 8) | static_cast<std::uint32_t>(b[at + 3]);
}
std::uint32_t big_endian_16(std::span<const std::uint8_t> b, std::size_t at) {
  return (static_cast<std::uint32_t>(b[at]) << 8) | static_cast<std::uint32_t>(b[at + 1]);
}
std::uint32_t little_endian_16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8);
}

// The char is cast before comparing because it may be signed: the 0x89 that opens a PNG would
// otherwise be negative and match no byte.
bool starts_with(std::span<const std::uint8_t> bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), bytes.begin(),
                    [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; });
}

// Walks the segments after the two-byte start marker until one is a frame header. At the top of
// each pass, at must point to an 0xFF.
std::optional<PictureHeader> jpeg_header(std::span<const std::uint8_t> b) {
  std::size_t at = 2;
  while (at + 1 < b.size()) {
    if (b[at] != 0xFF)
      return std::nullopt;
    const std::uint8_t marker = b[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    at += 2;
    // These markers stand alone, with no length field after them, so the next marker follows
    // directly.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8))
      continue;
    if (marker == 0xD9 || marker == 0xDA || at + 2 > b.size())
      return std::nullopt;  // no frame header before the image data
    const std::uint32_t length = big_endian_16(b, at);
    // C0 to CF are frame headers except three: C4 holds Huffman tables, C8 is reserved and CC
    // holds arithmetic coding conditions.
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      // From at come two length bytes, one precision byte, two of height and two of width, seven
      // in all. Height is stored before width, hence the swapped offsets below.
      if (length < 7 || at + 7 > b.size())
        return std::nullopt;
      return PictureHeader{big_endian_16(b, at + 5), big_endian_16(b, at + 3)};
    }
    // The length counts its own two bytes, so a smaller value would leave at inside the length
    // field. A length that leads past the end simply ends the loop.
    if (length < 2)
      return std::nullopt;
    at += length;
  }
  return std::nullopt;
}

// The decoder sizes each GIF frame by its own descriptor, not by the screen
// the header announces, so a 1 x 1 picture can hold a frame that makes it
// clear gigabytes. Every frame must lie within the largest picture taken,
// and all frames together hold no more pixels than one such picture.
// Structure cut short is left to the decoder to refuse.
bool gif_frames_fit(std::span<const std::uint8_t> b) {
  constexpr std::uint64_t MAX_AREA = static_cast<std::uint64_t>(PICTURE_MAX_SIDE) * PICTURE_MAX_SIDE;
  // The top bit says whether a table follows, and the low three bits n give 2^(n+1) colours of
  // three bytes each. 0x80 yields 6 bytes, 0xF7 yields 768, and 0x77 none.
  const auto colour_table = [](std::uint8_t packed) -> std::size_t {
    return (packed & 0x80U) != 0 ? 3U * (std::size_t{1} << ((packed & 0x07U) + 1)) : 0;
  };
  // Past a run of data sub-blocks and its terminator; nothing when cut short.
  const auto skip_sub_blocks = [&b](std::size_t at) -> std::optional<std::size_t> {
    while (at < b.size()) {
      const std::size_t length = b[at];
      ++at;
      if (length == 0)
        return at;
      at += length;
    }
    return std::nullopt;
  };
  // Six signature bytes and a seven-byte screen descriptor, whose packed flags are at offset 10.
  std::size_t at = 13;
  if (b.size() < at)
    return true;
  at += colour_table(b[10]);
  std::uint64_t area = 0;
  while (at < b.size()) {
    const std::uint8_t block = b[at];
    if (block == 0x3B)
      return true;
    if (block == 0x21) {
      // An extension is its introducer, a label byte and then sub-blocks; the contents do not
      // matter here.
      if (at + 2 > b.size())
        return true;
      const auto next = skip_sub_blocks(at + 2);
      if (!next)
        return true;
      at = *next;
    } else if (block == 0x2C) {
      // An image descriptor takes ten bytes: the introducer, four 16-bit values for left, top,
      // width and height, and the packed flags at offset 9.
      if (at + 10 > b.size())
        return true;
      const std::uint64_t left = little_endian_16(b, at + 1);
      const std::uint64_t top = little_endian_16(b, at + 3);
      const std::uint64_t width = little_endian_16(b, at + 5);
      const std::uint64_t height = little_endian_16(b, at + 7);
      // The offset counts as well as the size: a frame one pixel wide whose left equals
      // PICTURE_MAX_SIDE is refused. The 64-bit sums cannot wrap, as each operand has at most 16
      // bits.
      if (left + width > PICTURE_MAX_SIDE || top + height > PICTURE_MAX_SIDE)
        return false;
      // Checked after each frame, so the sum stops early. One frame of the full size passes, and
      // any further frame with pixels in it is refused.
      area += width * height;
      if (area > MAX_AREA)
        return false;
      at += 10 + colour_table(b[at + 9]);
      const auto next = skip_sub_blocks(at + 1);  // past the LZW code size
      if (!next)
        return true;
      at = *next;
    } else {
      ++at;  // the decoder passes over stray bytes looking for the next block, so this does too
    }
  }
  return true;
}

// Links the signal handler to the decode loop, which feeds no more data once the flag is set.
struct DecodeGuard {
  bool too_large = false;
};

// Called by the loader from inside a write or close, as soon as it knows the size. A handler
// cannot return an error, so it leaves its verdict in the guard passed as data.
void on_size_prepared(GdkPixbufLoader* loader, gint width, gint height, gpointer data) {
  if (width <= 0 || height <= 0 || static_cast<std::uint32_t>(width) > PICTURE_MAX_SIDE ||
      static_cast<std::uint32_t>(height) > PICTURE_MAX_SIDE) {
    static_cast<DecodeGuard*>(data)->too_large = true;
    // Whatever the decoder still does with this piece goes into one pixel.
    gdk_pixbuf_loader_set_size(loader, 1, 1);
  }
}

struct LoaderRelease {
  void operator()(GdkPixbufLoader* loader) const { g_object_unref(loader); }
};

// ---- the store ----

struct Entry {
  PictureState state = PictureState::Loading;
  // Null unless the state is Ready.
  std::shared_ptr<const ui::RenderImage> image;
  ui::Task task;
  // The store's generation when this fetch began, compared again when it completes.
  std::uint64_t generation = 0;
};

// Both containers hold the same addresses, each once, so an entry must be added to or removed from
// the two together; make_room looks up each queued address with at(), which throws if one is
// missing.
struct Store {
  std::unordered_map<std::string, Entry> entries;
  std::deque<std::string> order;  // oldest first
  PictureFetchOptions options;
  std::uint64_t generation = 0;
};

Store& store() {
  static Store instance;
  return instance;
}

// Drops the oldest entry that has finished, whether ready or failed, and passes over those still
// loading. With A loading, B ready and C failed, in that order, B goes. Returns false if the store
// is full and everything in it is loading.
bool make_room(Store& s) {
  if (s.entries.size() < PICTURE_STORE_CAPACITY)
    return true;
  const auto finished = std::find_if(s.order.begin(), s.order.end(), [&](const std::string& address) {
    return s.entries.at(address).state != PictureState::Loading;
  });
  if (finished == s.order.end())
    return false;
  s.entries.erase(*finished);
  s.order.erase(finished);
  return true;
}

using Outcome = foundation::Result<ui::RgbaImage, PictureError>;

// Returns null while loading and after a failure. A failed address stays in the store and is not
// fetched again until it is evicted or cleared. With no room left no entry is made, so a later
// layout tries again.
std::shared_ptr<const ui::RenderImage> picture_for(const std::string& address, ui::UiWindow& window) {
  Store& s = store();
  if (const auto found = s.entries.find(address); found != s.entries.end())
    return found->second.image;
  if (!make_room(s))
    return nullptr;
  const std::uint64_t generation = s.generation;
  ui::Application& application = window.app().application();
  // The entry exists before the fetch is started, so the next layout finds it as Loading and does
  // not start another.
  Entry& entry = s.entries[address];
  entry.generation = generation;
  s.order.push_back(address);
  entry.task = application.background().spawn<Outcome>(
      [address, options = s.options]() { return fetch_account_picture(address, options); },
      [address, generation, &application](Outcome outcome) {
        Store& now = store();
        // Looked up afresh because the entry may be gone by now. The generation catches an address
        // that was cleared and requested again: a result started under generation 0 is dropped
        // when the entry now says 1.
        const auto found = now.entries.find(address);
        if (found == now.entries.end() || found->second.generation != generation)
          return;
        Entry& done = found->second;
        // Set first, so that a failed fetch and an image that cannot be built both end as Failed.
        done.state = PictureState::Failed;
        if (outcome) {
          if (auto image = ui::RenderImage::from_rgba(std::move(*outcome))) {
            done.image = std::move(*image);
            done.state = PictureState::Ready;
          }
        }
        // The store does not record who asked for the address, so every window is asked to redraw.
        for (const ui::WindowId id : application.windows())
          if (ui::Window* w = application.window(id))
            w->request_frame();
      });
  return nullptr;
}

}  // namespace

bool account_picture_address_accepted(std::string_view address) {
  if (address.size() < PICTURE_ADDRESS_MIN_BYTES || address.size() > PICTURE_ADDRESS_MAX_BYTES)
    return false;
  if (!address.starts_with(HTTPS_PREFIX))
    return false;
  return address.find_first_of("\t\n\r ") == std::string_view::npos;
}

std::string_view message(PictureError error) {
  switch (error) {
    case PictureError::AddressRefused:
      return "account picture address refused";
    case PictureError::ClientUnavailable:
      return "account picture client unavailable";
    case PictureError::FetchFailed:
      return "account picture fetch failed";
    case PictureError::NotFound:
      return "account picture not found";
    case PictureError::UnknownFormat:
      return "account picture format unknown";
    case PictureError::TooLarge:
      return "account picture too large";
    case PictureError::DecodeFailed:
      return "account picture could not be decoded";
    case PictureError::UserAgentRefused:
      return "image client user agent is not a header value";
  }
  return "account picture fetch failed";
}

// Chooses the format from the leading bytes alone and reads the size without decoding. Both sides
// must lie between 1 and PICTURE_MAX_SIDE; zero counts as a broken picture rather than a large
// one.
foundation::Result<PictureHeader, PictureError> read_picture_header(std::span<const std::uint8_t> bytes) {
  std::optional<PictureHeader> header;
  if (starts_with(bytes, "\x89PNG\r\n\x1a\n")) {
    // Eight signature bytes and a four-byte chunk length come before the IHDR name at 12, followed
    // by width at 16 and height at 20, so 24 bytes are needed.
    if (bytes.size() < 24 || !std::equal(bytes.begin() + 12, bytes.begin() + 16, "IHDR"))
      return foundation::fail(PictureError::DecodeFailed);
    header = PictureHeader{big_endian_32(bytes, 16), big_endian_32(bytes, 20)};
  } else if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) {
    if (bytes.size() < 10)
      return foundation::fail(PictureError::DecodeFailed);
    header = PictureHeader{little_endian_16(bytes, 6), little_endian_16(bytes, 8)};
    if (!gif_frames_fit(bytes))
      return foundation::fail(PictureError::TooLarge);
  } else if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8) {
    header = jpeg_header(bytes);
    if (!header)
      return foundation::fail(PictureError::DecodeFailed);
  } else {
    return foundation::fail(PictureError::UnknownFormat);
  }
  if (header->width == 0 || header->height == 0)
    return foundation::fail(PictureError::DecodeFailed);
  if (header->width > PICTURE_MAX_SIDE || header->height > PICTURE_MAX_SIDE)
    return foundation::fail(PictureError::TooLarge);
  return *header;
}

foundation::Result<ui::RgbaImage, PictureError> decode_account_picture(std::span<const std::uint8_t> bytes) {
  auto header = read_picture_header(bytes);
  if (!header)
    return foundation::fail(header.error());
  const std::unique_ptr<GdkPixbufLoader, LoaderRelease> loader(gdk_pixbuf_loader_new());
  if (!loader)
    return foundation::fail(PictureError::DecodeFailed);
  DecodeGuard guard;
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &guard);
  bool written = true;
  GError* error = nullptr;
  for (std::size_t at = 0; at < bytes.size() && written && !guard.too_large; at += DECODE_CHUNK) {
    const std::size_t n = std::min(DECODE_CHUNK, bytes.size() - at);
    written = gdk_pixbuf_loader_write(loader.get(), bytes.data() + at, n, &error) != FALSE;
  }
  // The loader must be closed before its last reference goes, even after a failed write. In that
  // case error is already set, and a GError slot must not be filled twice, so null is passed
  // instead.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &error : nullptr) != FALSE;
  if (error)
    g_error_free(error);
  // Tested before the general failures, because a decode stopped halfway can also fail to close
  // and would then be reported as DecodeFailed.
  if (guard.too_large)
    return foundation::fail(PictureError::TooLarge);
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!written || !closed || !pixbuf || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8)
    return foundation::fail(PictureError::DecodeFailed);
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  if (width <= 0 || height <= 0 || static_cast<std::uint32_t>(width) > PICTURE_MAX_SIDE ||
      static_cast<std::uint32_t>(height) > PICTURE_MAX_SIDE || (channels != 3 && channels != 4))
    return foundation::fail(PictureError::DecodeFailed);
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  ui::RgbaImage image;
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  image.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  for (int y = 0; y < height; ++y) {
    // Rows may be padded, so the source advances by stride while the output is packed. A row of 3
    // RGB pixels has 9 bytes of data but can have a stride of 12, and fills 12 bytes of output.
    const guint8* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    std::uint8_t* out =
        image.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 4;
    for (int x = 0; x < width; ++x) {
      const guint8* p = row + static_cast<std::ptrdiff_t>(x) * channels;
      out[0] = p[0];
      out[1] = p[1];
      out[2] = p[2];
      out[3] = channels == 4 ? p[3] : 255;
      out += 4;
    }
  }
  return image;
}

// Blocks until the response is in, so picture_for runs it in the background. It takes its settings
// from the arguments and does not touch the store.
foundation::Result<ui::RgbaImage, PictureError> fetch_account_picture(std::string_view address,
                                                                      const PictureFetchOptions& options) {
  if (!account_picture_address_accepted(address))
    return foundation::fail(PictureError::AddressRefused);
  auto client = net::HttpsClient::create();
  if (!client)
    return foundation::fail(PictureError::ClientUnavailable);
  net::HttpsRequest request;
  request.url = std::string(address);
  request.max_response_bytes = PICTURE_MAX_BYTES;
  request.timeout = options.timeout;
  request.max_redirects = PICTURE_MAX_REDIRECTS;
  request.extra_anchors = options.extra_anchors;
  if (!options.user_agent.empty())
    request.headers.emplace_back("User-Agent", options.user_agent);
  auto response = client->perform(request);
  if (!response)
    return foundation::fail(response.error() == net::HttpsError::ResponseTooLarge
                                ? PictureError::TooLarge
                                : PictureError::FetchFailed);
  // Any status other than 200 ends here, so a server error is also reported as NotFound.
  if (response->status != 200)
    return foundation::fail(PictureError::NotFound);
  const std::string& body = response->body;
  return decode_account_picture(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
}

// Replaces all options, including a user agent set by install_picture_user_agent, so that one has
// to be called afterwards to take effect. Fetches already started keep their copy.
void set_account_picture_fetch_options(PictureFetchOptions options) {
  store().options = std::move(options);
}

const PictureFetchOptions& account_picture_fetch_options() {
  return store().options;
}

foundation::Result<void, PictureError> install_picture_user_agent(std::string user_agent) {
  // Accepts 0x20 to 0x7E. Line breaks are refused because they would end the header early, and
  // bytes above 0x7F fail whether char is signed or not.
  const bool printable =
      std::all_of(user_agent.begin(), user_agent.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
  if (user_agent.empty() || !printable)
    return foundation::fail(PictureError::UserAgentRefused);
  // The client is created only to learn whether that works and is dropped at once; on failure the
  // stored agent stays unchanged.
  if (!net::HttpsClient::create())
    return foundation::fail(PictureError::ClientUnavailable);
  store().options.user_agent = std::move(user_agent);
  return {};
}

// Only looks; asking for the state does not start a fetch.
PictureState account_picture_state(std::string_view address) {
  const Store& s = store();
  const auto found = s.entries.find(std::string(address));
  return found == s.entries.end() ? PictureState::Unknown : found->second.state;
}

// Raising the generation makes fetches still under way drop their results, even if the same
// address is requested again meanwhile.
void clear_account_pictures() {
  Store& s = store();
  s.entries.clear();
  s.order.clear();
  ++s.generation;
}

// Rebuilds the child on each layout and must run before prepaint and paint, which use it
// unchecked. Without an image an empty box of the same style takes its place. shown_ points into
// child_, so the two have to change together.
ui::LayoutId AccountPicture::request_layout(ui::UiWindow& window) {
  std::shared_ptr<const ui::RenderImage> image =
      account_picture_address_accepted(address_) ? picture_for(address_, window) : nullptr;
  const auto cover = [](ui::Style& s) {
    s.position = ui::Position::Absolute;
    s.inset = ui::EdgeLengths::all(ui::px(0.0F));
    s.width = ui::percent(100);
    s.height = ui::percent(100);
    s.corner_radii = ui::Corners::all(ROUND);
  };
  if (image) {
    ui::Img picture(std::move(image));
    picture.style(cover);
    child_ = ui::into_element(std::move(picture));
    shown_ = child_.get();
  } else {
    ui::Div empty = ui::div();
    empty.style(cover);
    child_ = ui::into_element(std::move(empty));
    shown_ = nullptr;
  }
  return child_->request_layout(window);
}

void AccountPicture::prepaint(ui::UiWindow& window, ui::Point origin) {
  child_->prepaint(window, origin);
}

void AccountPicture::paint(ui::UiWindow& window) {
  child_->paint(window);
}

// May be called before the first layout, when there is no child yet.
void AccountPicture::for_each_child(const std::function<void(const ui::Element&)>& visit) const {
  if (child_)
    visit(*child_);
}

}  // namespace torvelane::terminal_chrome
