/*
 * Tests that the built-in web page unpacks through platform::AssetTable and refers only to files
 * the table holds. They also check that lookups map request paths to entries, that file extensions
 * map to content types, and that build_app_context yields a desktop context with the expected
 * package fields, windows, icon and plugin settings. The brotli helper compresses text inside the
 * test, so AssetTable can be given hand-made entries, including ones whose recorded sizes do not
 * match their data. The page tests read only platform::embedded_assets(), so they hold for
 * whatever page is built in.
 */
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <regex>
#include <string>

#include "app_context.hpp"
#include "platform/assets.hpp"

namespace {

std::string brotli(const std::string& text) {
  // The buffer gets the encoder's worst-case bound plus 16 spare bytes. size starts at the full
  // capacity because BrotliEncoderCompress reads it as the space available and writes back the
  // number of bytes it produced.
  std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
  std::size_t size = out.size();
  // Quality 5 with the default window and generic mode; a failed compress is reported through
  // EXPECT_TRUE, but the buffer is still returned.
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  // Shrinks to the produced length so callers can pass size() as the packed size of an entry.
  out.resize(size);
  return out;
}

TEST(EmbeddedPage, EveryEntryUnpacksToItsRecordedSize) {
  platform::AssetTable table(platform::embedded_assets());
  ASSERT_FALSE(platform::embedded_assets().empty());
  for (const auto& entry : platform::embedded_assets()) {
    auto bytes = table.get(entry.path);
    ASSERT_TRUE(bytes.has_value()) << entry.path;
    EXPECT_EQ(bytes->size(), entry.original_size) << entry.path;
    // Stored data may exceed the unpacked size by at most 63 bytes, which still admits files that
    // do not compress.
    EXPECT_LT(entry.size, entry.original_size + 64) << entry.path;
  }
}

TEST(EmbeddedPage, IndexNamesOnlyFilesOfTheTable) {
  platform::AssetTable table(platform::embedded_assets());
  auto index = table.get("/index.html");
  ASSERT_TRUE(index.has_value());
  EXPECT_NE(index->find("<title>Tarnvel Launcher</title>"), std::string::npos);
  EXPECT_NE(index->find("id=\"root\""), std::string::npos);
  // Captures the path of every src or href attribute whose value starts with /assets/, up to the
  // closing quote.
  std::regex asset_ref(R"re((?:src|href)="(/assets/[^"]+)")re");
  int references = 0;
  for (std::sregex_iterator it(index->begin(), index->end(), asset_ref), end; it != end; ++it) {
    ++references;
    // Every referenced path must resolve in the same table, so the page names no file that was
    // left out of it.
    EXPECT_TRUE(table.get((*it)[1].str()).has_value()) << (*it)[1].str();
  }
  EXPECT_GE(references, 2);  // the module script and the style sheet
}

TEST(AssetTable, LooksUpRequestPaths) {
  const std::string page = "<html>page</html>";
  const std::string packed = brotli(page);
  const auto* data = reinterpret_cast<const unsigned char*>(packed.data());
  // All three entries share one compressed buffer: the second is cut one byte short, and the third
  // claims one byte more than the page unpacks to.
  const platform::AssetEntry entries[] = {
      {"/index.html", data, packed.size(), page.size()},
      {"/assets/broken.js", data, packed.size() - 1, page.size()},
      {"/assets/wrong-size.js", data, packed.size(), page.size() + 1},
  };
  platform::AssetTable table(entries);
  struct Case {
    const char* path;
    std::optional<std::string> expected;
  };
  // "/", "" and "index.html" all reach the page, lookup is case-sensitive, and both damaged
  // entries give nullopt rather than partial bytes.
  const Case cases[] = {
      {"/index.html", page},
      {"/", page},
      {"", page},
      {"index.html", page},
      {"/missing.html", std::nullopt},
      {"/assets/broken.js", std::nullopt},
      {"/assets/wrong-size.js", std::nullopt},
      {"/INDEX.HTML", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(table.get(c.path), c.expected) << c.path;
}

TEST(AssetTable, ContentTypes) {
  // The extension match ignores case (.PNG gives image/png), a dot in a directory name such as
  // "/assets.d/file" is not an extension, and anything unmatched falls back to
  // application/octet-stream.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-Dq5LCkw5.js", "text/javascript; charset=utf-8"},
      {"/assets/index-93CuI9Z-.css", "text/css; charset=utf-8"},
      {"/assets/logo-mF62yum3.PNG", "image/png"},
      {"/assets/font.woff2", "font/woff2"},
      {"/assets/no-extension", "application/octet-stream"},
      {"/assets.d/file", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(platform::content_type_for(path), type) << path;
}

TEST(AppContext, PackageAndWindows) {
  auto built = build_app_context();
  // build_app_context hands back a base pointer; the test requires the object to be a
  // DesktopContext before it reads desktop-only fields.
  auto* desktop = dynamic_cast<platform::DesktopContext*>(built.get());
  ASSERT_NE(desktop, nullptr);
  const auto& context = *desktop;
  EXPECT_EQ(context.product_name, "Tarnvel Launcher");
  EXPECT_EQ(context.version, "0.4.0");
  EXPECT_FALSE(context.identifier.empty());
  // Exactly two windows, with the main window first and the console second.
  ASSERT_EQ(context.windows.size(), 2u);

  const auto& main = context.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.title, "Tarnvel Launcher");
  EXPECT_EQ(std::pair(main.width, main.height), std::pair(1080, 680));
  EXPECT_TRUE(main.visible);
  EXPECT_FALSE(main.decorations);
  EXPECT_TRUE(main.transparent);
  EXPECT_FALSE(main.resizable);
  EXPECT_TRUE(main.center);
  EXPECT_TRUE(main.focus);

  const auto& console = context.windows[1];
  EXPECT_EQ(console.label, "debug-console");
  EXPECT_EQ(console.url, "index.html");
  EXPECT_EQ(console.title, "Tarnvel Debug Console");
  EXPECT_EQ(std::pair(console.width, console.height), std::pair(760, 460));
  EXPECT_FALSE(console.visible);
  EXPECT_TRUE(console.decorations);
  EXPECT_FALSE(console.transparent);
  EXPECT_TRUE(console.resizable);
  EXPECT_TRUE(console.center);

  EXPECT_TRUE(context.assets.get("/index.html").has_value());
  EXPECT_EQ(context.icon.size, 512);
  // 1048576 is 512 × 512 pixels at four RGBA bytes each, matching the square icon size.
  EXPECT_EQ(context.icon.rgba.size(), 1048576u);
  EXPECT_EQ(context.plugins, nlohmann::json::parse(R"({"shell":{"open":true}})"));
}

}  // namespace
