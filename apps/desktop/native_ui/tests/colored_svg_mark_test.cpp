/*
 * Checks coloured SVG marks from the bottom up: first the hash of the cache key against OpenSSL's
 * SipHash, then the text scan and arithmetic that turn a document and a target size into a zoom,
 * then whole frames. The frame test renders marks through a window, which supplies the scale, and
 * finds the results in the cache by building the same key again from path, size and scale.
 */
#include "native_ui/colored_svg_mark.hpp"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <bit>
#include <cstring>
#include <limits>

#include "ui_harness.hpp"

namespace torvelane::native_ui {
namespace {

// Gives the reference value for hash_svg_mark_key from a separate implementation. The key is k0
// then k1, low byte first, and the eight output bytes are read back the same way, so the result
// does not depend on the host's byte order.
std::uint64_t openssl_siphash13(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> bytes) {
  std::uint8_t key[16];
  for (int i = 0; i < 8; ++i) {
    key[i] = static_cast<std::uint8_t>(k0 >> (8 * i));
    key[8 + i] = static_cast<std::uint8_t>(k1 >> (8 * i));
  }
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  // OpenSSL defaults to the 2-4 variant of SipHash, so both round counts must be given. The
  // parameter array holds pointers to these three locals, which have to stay alive until
  // EVP_MAC_init has read them.
  unsigned int c_rounds = 1;
  unsigned int d_rounds = 3;
  std::size_t out_size = 8;
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &out_size),
                               OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
                               OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds), OSSL_PARAM_END};
  std::uint8_t out[8] = {};
  std::size_t written = 0;
  EXPECT_EQ(EVP_MAC_init(ctx, key, sizeof key, params), 1);
  EXPECT_EQ(EVP_MAC_update(ctx, bytes.data(), bytes.size()), 1);
  EXPECT_EQ(EVP_MAC_final(ctx, out, &written, sizeof out), 1);
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i)
    value |= static_cast<std::uint64_t>(out[i]) << (8 * i);
  return value;
}

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(SvgMarkKey, HashesTheKeysPartsWithSipHash13) {
  // Paths of every length modulo 8 leave every tail length to the last block.
  const std::string input = "torvelane/exchange_logo/rithmic.svg and then some more bytes";
  // Steps of 3 reach every remainder modulo 8, because 3 and 8 share no factor. The input is 60
  // bytes, so n runs from 0, the empty path, to 60.
  for (std::size_t n = 0; n <= input.size(); n += 3) {
    SCOPED_TRACE(n);
    const ColoredSvgMarkKey key{std::make_shared<const std::string>(input.substr(0, n)),
                                std::bit_cast<std::uint32_t>(24.0F), std::bit_cast<std::uint32_t>(2.0F)};
    // The byte stream the hash has to cover: the path, a 0xFF byte that valid UTF-8 cannot
    // contain, then both words widened to 64 bits, low byte first. A 3-byte path gives 3 + 1 + 16
    // = 20 bytes, two full blocks and a tail of 4.
    std::string flat = *key.path + '\xFF';
    for (std::uint64_t word : {key.size_bits, key.scale_bits})
      for (int i = 0; i < 8; ++i)
        flat.push_back(static_cast<char>(word >> (8 * i)));
    EXPECT_EQ(hash_svg_mark_key(0x0706050403020100ULL, 0x0F0E0D0C0B0A0908ULL, key),
              openssl_siphash13(0x0706050403020100ULL, 0x0F0E0D0C0B0A0908ULL, bytes_of(flat)));
  }
  const ColoredSvgMarkKey key{std::make_shared<const std::string>("torvelane/brand/torvelane_logo.svg"),
                              std::bit_cast<std::uint32_t>(24.0F), std::bit_cast<std::uint32_t>(2.0F)};
  // Just the second key half differs, so a hash that ignored k1 would fail here.
  EXPECT_NE(hash_svg_mark_key(1, 2, key), hash_svg_mark_key(1, 3, key));
}

TEST(ColoredSvgMark, ReadsTheIntrinsicWidthFromTheHeaderOnly) {
  struct Case {
    std::string name;
    std::string doc;
    std::optional<float> width;
  };
  // The stroke width case shows a plain text match: the root has no width, so the 1.5 of the path
  // is taken. The value must be a positive, finite number up to its closing quote, so 32px and inf
  // give nothing while 2.5e1 gives 25. In the long case the attribute starts 805 bytes in, past
  // the part that is read.
  const Case cases[] = {
      {"short document",
       R"(<svg width="32" height="32" viewBox="0 0 32 32"><rect width="32" height="32"/></svg>)", 32.0F},
      {"after a declaration",
       "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"800\">", 800.0F},
      {"a later stroke width counts", R"(<svg viewBox="0 0 9 9"><path stroke-width="1.5" d="M0 0"/></svg>)",
       1.5F},
      {"a unit", R"(<svg width="32px">)", std::nullopt},
      {"no root", R"(<g width="3"/>)", std::nullopt},
      {"beyond the header", "<svg " + std::string(800, ' ') + "width=\"3\">", std::nullopt},
      {"broken UTF-8 in the header", "<svg \xFF width=\"3\">", std::nullopt},
      {"zero", R"(<svg width="0">)", std::nullopt},
      {"negative", R"(<svg width="-4">)", std::nullopt},
      {"not a number", R"(<svg width="inf">)", std::nullopt},
      {"exponent", R"(<svg width="2.5e1">)", 25.0F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(svg_mark_intrinsic_width(bytes_of(c.doc)), c.width);
  }
  // Zoom is scale times size over intrinsic width: 2 * 24 / 800 = 0.06. With size 0 the product is
  // raised to one pixel, which gives 1 / 32.
  EXPECT_FLOAT_EQ(svg_mark_zoom(2.0F, 24.0F, 800.0F), 0.06F);
  EXPECT_FLOAT_EQ(svg_mark_zoom(1.0F, 0.0F, 32.0F), 1.0F / 32.0F) << "never below one pixel";
  EXPECT_EQ(svg_mark_effective_scale(0.75F), 1.0F);
  EXPECT_EQ(svg_mark_effective_scale(std::numeric_limits<float>::quiet_NaN()), 1.0F);
}

TEST(ColoredSvgMark, RendersOncePerPathSizeAndScaleAndFallsBackUncached) {
  const ui_assets::SharedString rithmic = exchange_logo_asset_path(ui_assets::ExchangeLogo::Rithmic);
  const ui_assets::SharedString unknown =
      std::make_shared<const std::string>("torvelane/exchange_logo/missing.svg");
  // Borrowed pointers into the tree built last, which owns the images, so each build starts the
  // list again.
  std::vector<ui::Img*> shown;
  ui::testing::Harness h(
      [&](ui::UiWindow& w) {
        shown.clear();
        ui::Div root = ui::div();
        root.flex_row();
        for (auto [path, size] : {std::pair(rithmic, 20.0F), std::pair(rithmic, 20.0F),
                                  std::pair(rithmic, 28.0F), std::pair(unknown, 20.0F)}) {
          auto img = std::make_unique<ui::Img>(ColoredSvgMark{path, size}.render(w));
          shown.push_back(img.get());
          root.child(ui::AnyElement(std::move(img)));
        }
        return ui::into_element(std::move(root));
      },
      {100, 40});
  h.window->window().set_offscreen_scale_factor(0.75F);
  h.frame();
  const auto first = cached_svg_mark(svg_mark_key(rithmic, 20.0F, 1.0F));
  ASSERT_TRUE(first) << "a scale below 1 renders as 1";
  EXPECT_EQ(first->width(), 20U);
  EXPECT_EQ(shown[0]->image(), first);
  EXPECT_EQ(shown[1]->image(), first) << "one image for equal marks";
  const auto larger = cached_svg_mark(svg_mark_key(rithmic, 28.0F, 1.0F));
  ASSERT_TRUE(larger);
  EXPECT_NE(larger, first);
  EXPECT_EQ(shown[0]->bounds().size, (ui::Size{20, 20}));
  // The missing asset was rendered in the same frame, yet a failed render leaves no entry under
  // its key.
  EXPECT_FALSE(cached_svg_mark(svg_mark_key(unknown, 20.0F, 1.0F)));

  h.window->window().set_offscreen_scale_factor(2.0F);
  h.frame();
  const auto sharp = cached_svg_mark(svg_mark_key(rithmic, 20.0F, 2.0F));
  ASSERT_TRUE(sharp);
  // 20 units at scale 2 are 40 pixels. The scale is part of the key, so this entry stands beside
  // the first one.
  EXPECT_EQ(sharp->width(), 40U);
  EXPECT_EQ(cached_svg_mark(svg_mark_key(rithmic, 20.0F, 1.0F)), first) << "the old scale's entry stays";
}

}  // namespace
}  // namespace torvelane::native_ui
