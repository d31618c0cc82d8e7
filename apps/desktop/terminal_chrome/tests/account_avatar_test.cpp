/*
 * Tests the account picture from its address to the screen, and the avatar that shows it. The
 * order follows the picture's own path: the address is checked, the header is read against the
 * size limits, the image is decoded, and a fetch from a local HTTPS server puts these steps
 * together. The avatar is then tested as an element tree, with initials, a picture or a
 * silhouette, and last as drawn pixels. That last test uses fetch options and stored pictures
 * shared by the whole process, so it clears them before and after.
 */
#include "terminal_chrome/account_avatar.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "native_ui/palette_colors.hpp"
#include "net_testing/test_peers.hpp"
#include "terminal_chrome/account_picture.hpp"
#include "test_support.hpp"
#include "ui_framework/png.hpp"
#include "ui_harness.hpp"

namespace torvelane::terminal_chrome {
namespace {

using desktop_clients::AccountMenuLabels;
using terminal_ui::DesktopTheme;
using terminal_ui::ThemeMode;

// Makes a PNG of a single colour, so that a test can check any pixel without knowing where it
// lies.
std::string png_of(std::uint32_t width, std::uint32_t height, ui::Rgba8 colour) {
  ui::RgbaImage image;
  image.width = width;
  image.height = height;
  // Four bytes a pixel. The width is widened first, so that the product is not worked out in 32
  // bits.
  image.pixels.resize(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    image.pixels[i] = colour.r;
    image.pixels[i + 1] = colour.g;
    image.pixels[i + 2] = colour.b;
    image.pixels[i + 3] = colour.a;
  }
  const auto bytes = ui::encode_png(image);
  EXPECT_TRUE(bytes.has_value());
  return {bytes->begin(), bytes->end()};
}

// A view, not a copy: the string must live as long as the bytes are read. A temporary passed
// inside one call expression lives long enough.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(AccountPicture, AddressAcceptance) {
  const std::string long_tail(2048 - 8, 'a');
  struct Case {
    std::string name;
    std::string address;
    bool accepted;
  };
  // The check looks at prefix, length and white space, not at whether a host follows: the prefix
  // alone is accepted. The scheme is compared with regard to case.
  const Case cases[] = {
      {"7 bytes", "https:/", false},
      {"8 bytes, the prefix alone", "https://", true},
      {"2,048 bytes", "https://" + long_tail, true},
      {"2,049 bytes", "https://" + long_tail + "a", false},
      {"empty", "", false},
      {"plain http", "http://example.com/a.png", false},
      {"upper-case scheme", "HTTPS://example.com/a.png", false},
      {"tab", "https://example.com/\ta.png", false},
      {"line feed", "https://example.com/a.png\n", false},
      {"carriage return", "https://exa\rmple.com/a.png", false},
      {"space", "https://example.com/a b.png", false},
      {"query and port", "https://example.com:8443/a.png?s=96", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(account_picture_address_accepted(c.address), c.accepted);
  }
}

TEST(AccountPicture, HeaderTableRefusesWhatIsNotDecoded) {
  // Width and height differ, so that a mix-up of the two would be seen.
  const std::string small = png_of(3, 2, {1, 2, 3, 255});
  const auto header = read_picture_header(bytes_of(small));
  ASSERT_TRUE(header);
  EXPECT_EQ(header->width, 3U);
  EXPECT_EQ(header->height, 2U);
  // A frame header of 16 x 4,097 after the start of image.
  const std::string tall_jpeg("\xFF\xD8\xFF\xE0\x00\x04\x00\x00\xFF\xC0\x00\x11\x08\x10\x01\x00\x10", 17);
  EXPECT_EQ(read_picture_header(bytes_of(tall_jpeg)).error(), PictureError::TooLarge);
  // The lengths are given outright in these byte strings because they hold zero bytes, at which a
  // plain literal would end. The height comes before the width here: 0x60 is 96 and 0x40 is 64.
  const std::string jpeg("\xFF\xD8\xFF\xC2\x00\x11\x08\x00\x60\x00\x40", 11);
  ASSERT_TRUE(read_picture_header(bytes_of(jpeg)));
  EXPECT_EQ(read_picture_header(bytes_of(jpeg))->width, 64U);
  EXPECT_EQ(read_picture_header(bytes_of(jpeg))->height, 96U);
  EXPECT_EQ(read_picture_header(bytes_of(std::string("GIF89a\x01\x10\x01\x00", 10))).error(),
            PictureError::TooLarge);
  EXPECT_EQ(read_picture_header(bytes_of("<svg xmlns='http://www.w3.org/2000/svg'/>")).error(),
            PictureError::UnknownFormat);
  EXPECT_EQ(read_picture_header(bytes_of(std::string("\xFF\xD8\xFF\xDA\x00\x02", 6))).error(),
            PictureError::DecodeFailed);
  // A PNG has 8 bytes of signature, then 4 of length, 4 of chunk type and 4 of width, so 20 bytes
  // end just before the height. The format is known by then, hence DecodeFailed and not
  // UnknownFormat.
  EXPECT_EQ(read_picture_header(bytes_of(small.substr(0, 20))).error(), PictureError::DecodeFailed);

  const auto decoded = decode_account_picture(bytes_of(small));
  ASSERT_TRUE(decoded);
  // The last pixel of the 3 x 2 picture, which is right only if rows and columns are both read
  // through to the end.
  EXPECT_EQ(decoded->pixel(2, 1), (ui::Rgba8{1, 2, 3, 255}));
  // The limit belongs to the allowed range: PICTURE_MAX_SIDE itself decodes, one more is refused.
  EXPECT_EQ(decode_account_picture(bytes_of(png_of(PICTURE_MAX_SIDE + 1, 1, {0, 0, 0, 255}))).error(),
            PictureError::TooLarge);
  EXPECT_TRUE(decode_account_picture(bytes_of(png_of(PICTURE_MAX_SIDE, 1, {0, 0, 0, 255}))));
  // The header whole, the image data cut short.
  const auto damaged = decode_account_picture(bytes_of(small.substr(0, 40)));
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error(), PictureError::DecodeFailed);
}

// A 1 x 1 GIF of two colours whose frames have the given extents
// (left, top, width, height), each holding the one-pixel image data.
std::string gif_with_frames(std::initializer_list<std::array<std::uint16_t, 4>> frames) {
  // 19 bytes come before the first frame: 13 of signature and screen description, then two colours
  // of 3 bytes. A case below inserts bytes at that offset.
  std::string gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff", 19);
  // GIF stores its numbers low byte first: 4,096, or 0x1000, becomes 0x00 and 0x10.
  const auto le16 = [&gif](std::uint16_t v) {
    gif.push_back(static_cast<char>(v & 0xFF));
    gif.push_back(static_cast<char>(v >> 8));
  };
  for (const auto& frame : frames) {
    gif.append("\x21\xf9\x04\x00\x00\x00\x00\x00", 8);  // a graphic control extension before each
    gif.push_back('\x2c');
    for (std::uint16_t v : frame)
      le16(v);
    gif.append("\x00\x02\x02\x44\x01\x00", 6);
  }
  gif.push_back('\x3b');
  return gif;
}

// The picture's own size is 1 x 1 in each of these files, so a check of that size alone would let
// them through. The frames' extents have to be looked at too.
TEST(AccountPicture, AGifWhoseFramesOutgrowThePictureIsRefusedBeforeItIsDecoded) {
  const auto decoded = decode_account_picture(bytes_of(gif_with_frames({{0, 0, 1, 1}})));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 1U);
  // Two small frames pass, so the refusals below are not for having more than one frame.
  ASSERT_TRUE(read_picture_header(bytes_of(gif_with_frames({{0, 0, 1, 1}, {0, 0, 1, 1}}))));
  struct Case {
    const char* name;
    std::string gif;
  };
  // The first case comes to 14,406 * 24,889 * 4 = 1,434,203,736 bytes. The next two pass the limit
  // by offset plus size: 4,090 + 10 = 4,100 and 4,096 + 1 = 4,097. In the last one each frame
  // fits, but together they hold one pixel more than 4,096 * 4,096.
  const Case refused[] = {
      // Would have the decoder clear about 1.4 GB for a picture of one pixel.
      {"a frame of 14,406 x 24,889", gif_with_frames({{93, 0, 14'406, 24'889}})},
      {"a frame reaching past 4,096", gif_with_frames({{4'090, 0, 10, 1}})},
      {"a frame starting below 4,096", gif_with_frames({{0, 4'096, 1, 1}})},
      {"a frame behind stray bytes",
       [] {
         std::string gif = gif_with_frames({{0, 0, 1, 1}, {93, 0, 14'406, 24'889}});
         // Puts two bytes between the colour table and the first frame. The oversized frame behind
         // them must still be found.
         gif.insert(19, "\x04\x01");
         return gif;
       }()},
      {"frames holding more than one largest picture", gif_with_frames({{0, 0, 4'096, 4'096}, {0, 0, 1, 1}})},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    // Header and decoder are asked separately and must give the same error, so that a caller of
    // either one is covered.
    const auto refused_header = read_picture_header(bytes_of(c.gif));
    ASSERT_FALSE(refused_header);
    EXPECT_EQ(refused_header.error(), PictureError::TooLarge);
    const auto refused_decode = decode_account_picture(bytes_of(c.gif));
    ASSERT_FALSE(refused_decode);
    EXPECT_EQ(refused_decode.error(), PictureError::TooLarge);
  }
}

// A local HTTPS server with a certificate authority of its own; each path stands for one way a
// fetch can go. The authority is declared before the anchors, which are made from it.
struct PicturePeer {
  net::testing::TestCertificateAuthority authority{"Torvelane picture test"};
  net::TrustAnchors anchors = authority.anchors();
  std::string picture = png_of(8, 8, {200, 30, 40, 255});
  std::unique_ptr<net::testing::HttpsTestServer> server;
  // The User-Agent of each request, "" where none was sent.
  std::mutex seen_mutex;
  std::vector<std::string> user_agents;
  // The handler keeps a pointer to this object, which therefore has to stay where it is; the mutex
  // member already rules out copying and moving.
  PicturePeer() {
    server = std::make_unique<
        net::testing::HttpsTestServer>(authority.issue_localhost(), [this](
                                                                        const net::testing::HttpRequestSeen&
                                                                            r) {
      {
        // The handler and the test both use the list, so each takes the lock, here only for the
        // one entry.
        std::lock_guard lock(seen_mutex);
        user_agents.push_back(r.header("user-agent").value_or(""));
      }
      net::testing::HttpReply reply;
      if (r.target == "/picture.png") {
        reply.headers = {{"Content-Type", "image/png"}};
        reply.body = picture;
      } else if (r.target == "/moved") {
        reply.status = 302;
        reply.headers = {{"Location", server->url("/picture.png")}};
      } else if (r.target == "/to-http") {
        reply.status = 302;
        // The same server and port but with plain http, so it is the scheme of the redirect that
        // is put to the test.
        reply.headers = {{"Location", "http://127.0.0.1:" + std::to_string(server->port()) + "/picture.png"}};
      } else if (r.target == "/huge") {
        // Begins with a whole valid picture and passes the byte limit by exactly that picture's
        // length, so only the amount of data speaks against it.
        reply.body = picture + std::string(PICTURE_MAX_BYTES, '\0');
      } else if (r.target == "/slow") {
        reply.delay = std::chrono::milliseconds(1500);
        reply.body = picture;
      } else if (r.target == "/wide.png") {
        // The opposite of /huge: few bytes, but one pixel too wide.
        reply.body = png_of(PICTURE_MAX_SIDE + 1, 1, {0, 0, 0, 255});
      } else {
        reply.status = 404;
      }
      return reply;
    });
  }
  // The result points to this peer's anchors, so the peer must outlive whatever uses the options.
  // The user agent stays empty unless a test sets it.
  PictureFetchOptions options(std::chrono::milliseconds timeout = PICTURE_FETCH_TIMEOUT) const {
    return {timeout, &anchors, {}};
  }
};

TEST(AccountPicture, FetchesOverHttpsOnlyWithinItsBounds) {
  PicturePeer peer;
  const auto got = fetch_account_picture(peer.server->url("/picture.png"), peer.options());
  ASSERT_TRUE(got) << message(got.error());
  EXPECT_EQ(got->width, 8U);
  EXPECT_EQ(got->pixel(4, 4), (ui::Rgba8{200, 30, 40, 255}));
  EXPECT_TRUE(fetch_account_picture(peer.server->url("/moved"), peer.options()));
  // The application's user agent goes with every request, a redirect's too.
  PictureFetchOptions named = peer.options();
  named.user_agent = "Torvelane/0.2.2";
  {
    std::lock_guard lock(peer.seen_mutex);
    // The two fetches above have left three entries, one for the picture and two for the redirect,
    // which must not mix with those counted next.
    peer.user_agents.clear();
  }
  EXPECT_TRUE(fetch_account_picture(peer.server->url("/moved"), named));
  {
    std::lock_guard lock(peer.seen_mutex);
    // One entry for /moved and one for the picture it leads to.
    EXPECT_EQ(peer.user_agents, (std::vector<std::string>{"Torvelane/0.2.2", "Torvelane/0.2.2"}));
  }

  struct Case {
    const char* path;
    PictureError expected;
  };
  const Case cases[] = {
      {"/to-http", PictureError::FetchFailed},
      {"/missing", PictureError::NotFound},
      {"/huge", PictureError::TooLarge},
      {"/wide.png", PictureError::TooLarge},
  };
  // The address itself is acceptable in each of these cases; the error comes from what the server
  // answers.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto failed = fetch_account_picture(peer.server->url(c.path), peer.options());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), c.expected);
  }
  const auto start = std::chrono::steady_clock::now();
  // The reply takes 1,500 ms and the fetch may take 300. Ending within 1,400 ms shows that it gave
  // up before the reply, with ample room for a slow machine.
  const auto slow =
      fetch_account_picture(peer.server->url("/slow"), peer.options(std::chrono::milliseconds(300)));
  EXPECT_FALSE(slow);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1400));
  // Without the test authority the peer is not trusted.
  EXPECT_EQ(fetch_account_picture(peer.server->url("/picture.png"), {}).error(), PictureError::FetchFailed);
  // AddressRefused is the error for the address as given. The redirect to plain http above yields
  // FetchFailed instead, because there the first address had passed.
  EXPECT_EQ(fetch_account_picture("https://exa mple.com/a.png", {}).error(), PictureError::AddressRefused);
  EXPECT_EQ(fetch_account_picture("http://127.0.0.1/a.png", {}).error(), PictureError::AddressRefused);
}

// Direct children only, in their order. The pointers belong to the element and last no longer than
// it does.
std::vector<const ui::Element*> children(const ui::Element& e) {
  std::vector<const ui::Element*> all;
  e.for_each_child([&](const ui::Element& c) { all.push_back(&c); });
  return all;
}
// Goes down depth first and returns the first text that is not empty, or "" when there is none.
std::string text_in(const ui::Element& e) {
  if (const auto* t = dynamic_cast<const ui::Text*>(&e))
    return std::string(t->content());
  std::string found;
  e.for_each_child([&](const ui::Element& c) {
    if (found.empty())
      found = text_in(c);
  });
  return found;
}

AccountMenuLabels labels(std::string title, std::string name, std::string email, std::string picture) {
  AccountMenuLabels l;
  l.title = std::move(title);
  l.display_name = std::move(name);
  l.email = std::move(email);
  l.photo_url = std::move(picture);
  return l;
}

// The title decides first: only "Account", in exactly that case, gives initials; any other title
// gives the silhouette, even with a name and a picture at hand.
TEST(AccountAvatar, InitialsPictureOrSilhouette) {
  const DesktopTheme theme = DesktopTheme::make(ThemeMode::Dark);
  struct Case {
    const char* name;
    AccountMenuLabels in;
    const char* initials;  // none: the silhouette
    bool picture;
  };
  // Two words give two letters and one word gives one. With an empty name the first two letters of
  // the e-mail are used, and where neither has a letter the result is "A". Letters outside ASCII
  // are raised to upper case as well. A refused picture address leaves the initials alone.
  const Case cases[] = {
      {"signed in, no picture", labels("Account", "Ada Lovelace", "ada@example.com", ""), "AL", false},
      {"signed in, picture", labels("Account", "Ada Lovelace", "", "https://example.com/a.png"), "AL", true},
      {"picture with a space", labels("Account", "Ada", "", "https://example.com/a b.png"), "A", false},
      {"picture over plain http", labels("Account", "Ada", "", "http://example.com/a.png"), "A", false},
      {"no letter anywhere", labels("Account", "--- !!", "@@", "https://x"), "A", true},
      {"empty names", labels("Account", "", "", ""), "A", false},
      {"non-Latin name", labels("Account", "\xc5\x82ukasz \xc5\xbc\xc3\xb3\xc5\x82w", "", ""),
       "\xc5\x81\xc5\xbb", false},
      {"e-mail only", labels("Account", "", "grace@example.com", ""), "GR", false},
      {"signed out", labels("Sign in", "Ada", "ada@example.com", "https://example.com/a.png"), nullptr,
       false},
      {"waiting", labels("Waiting for browser", "Ada", "", "https://example.com/a.png"), nullptr, false},
      {"other case", labels("account", "Ada", "", ""), nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ui::AnyElement avatar = render_account_avatar(c.in, theme);
    const std::vector<const ui::Element*> parts = children(*avatar);
    // The silhouette is two plain boxes, head and shoulders, with no text anywhere in it.
    if (!c.initials) {
      ASSERT_EQ(parts.size(), 2U);
      const auto* head = dynamic_cast<const ui::Div*>(parts[0]);
      const auto* shoulders = dynamic_cast<const ui::Div*>(parts[1]);
      ASSERT_TRUE(head && shoulders);
      EXPECT_EQ(head->style_ref().width, ui::px(7.0F));
      EXPECT_EQ(shoulders->style_ref().width, ui::px(14.0F));
      EXPECT_EQ(shoulders->style_ref().corner_radii.bottom_left, 0.0F);
      EXPECT_EQ(text_in(*avatar), "");
      continue;
    }
    // The initials come first and the picture second, so that the picture lies over them once it
    // has arrived.
    EXPECT_EQ(text_in(*parts.front()), c.initials);
    ASSERT_EQ(parts.size(), c.picture ? 2U : 1U);
    if (c.picture) {
      EXPECT_NE(dynamic_cast<const AccountPicture*>(parts[1]), nullptr);
    }
  }
}

TEST(AccountAvatar, PictureArrivesOverTheInitialsAndAFailureKeepsThem) {
  PicturePeer peer;
  // These options serve the whole process and point to the peer's anchors, so they are reset at
  // the end, before the peer goes.
  set_account_picture_fetch_options(peer.options());
  // Drops what earlier tests may have stored, so that both addresses are really fetched.
  clear_account_pictures();
  const DesktopTheme theme = DesktopTheme::make(ThemeMode::Light);
  const std::string good = peer.server->url("/picture.png");
  const std::string missing = peer.server->url("/gone.png");
  std::vector<const AccountPicture*> shown;
  ui::testing::Harness h(
      [&](ui::UiWindow&) {
        // Each frame builds new elements, and the pointers from the frame before must not be kept.
        shown.clear();
        ui::Div row = ui::div();
        row.flex_row().gap(ui::px(10)).p(ui::px(7)).size(ui::percent(100), ui::percent(100));
        row.bg(native_ui::hsla_from_rgba(theme.surface));
        for (const std::string* address : {&good, &missing}) {
          ui::AnyElement avatar =
              render_account_avatar(labels("Account", "Ada Lovelace", "", *address), theme);
          // Taken before the avatar is moved into its frame. The picture is the last child, behind
          // the initials, while it is loading and after a failure too.
          shown.push_back(dynamic_cast<const AccountPicture*>(children(*avatar).back()));
          ui::Div frame = ui::div();
          frame.size(ui::px(26), ui::px(26))
              .rounded(9999)
              .overflow_hidden()
              .flex()
              .items_center()
              .justify_center();
          frame.child(std::move(avatar));
          row.child(std::move(frame));
        }
        return ui::into_element(std::move(row));
      },
      {80, 40});
  // Rendering has started the fetches, and the application has to run for their outcomes to
  // arrive. The wait ends once one is ready and the other has failed, or after 10 seconds.
  const bool settled =
      ui::testing::app().run_until(foundation::Deadline::after(std::chrono::seconds(10)), [&] {
        return account_picture_state(good) == PictureState::Ready &&
               account_picture_state(missing) == PictureState::Failed;
      });
  ASSERT_TRUE(settled);
  // Draws the row again now that both outcomes are known, and fills the list with the elements of
  // this frame.
  h.frame();
  ASSERT_EQ(shown.size(), 2U);
  ASSERT_NE(shown[0], nullptr);
  EXPECT_TRUE(shown[0]->showing());
  EXPECT_FALSE(shown[1]->showing());
  const ui::RgbaImage shot =
      ui::testing::screenshot(h.window->window(), "account_avatar_picture_and_initials");
  const float scale = h.window->window().scale_factor();
  // The row's padding of 7 and half of the 26 px frame make 20, the centre of the first avatar.
  // The screenshot is in device pixels, hence the scale.
  EXPECT_EQ(shot.pixel(static_cast<std::uint32_t>(20 * scale), static_cast<std::uint32_t>(20 * scale)),
            (ui::Rgba8{200, 30, 40, 255}));
  // Both addresses were asked for once: later frames reuse the outcome.
  const std::size_t requests = peer.server->requests();
  h.frame();
  h.frame();
  // The failed address counts here as well: a failure is remembered and not tried again with each
  // frame.
  EXPECT_EQ(peer.server->requests(), requests);
  clear_account_pictures();
  set_account_picture_fetch_options({});
}

}  // namespace
}  // namespace torvelane::terminal_chrome
