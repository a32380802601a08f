#include "webshell/page_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "pages/webshell_test_pages.h"
#include "webshell/csp.h"

namespace vt::webshell {
namespace {

namespace fs = std::filesystem;

std::string read_source(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

const PageSet& pages() { return pages::webshell_test_pages(); }

TEST(PageSet, EveryFileOfTheFolderDecodesToItsSourceBytes) {
  const fs::path root = VT_TEST_PAGES_DIR;
  std::vector<std::string> on_disk;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (!item.is_regular_file() || item.path().filename().string().starts_with('.')) continue;
    on_disk.push_back("/" + fs::relative(item.path(), root).generic_string());
  }
  std::sort(on_disk.begin(), on_disk.end());

  std::vector<std::string> stored;
  for (const PageEntry& entry : pages().entries) {
    stored.emplace_back(entry.path);
    auto bytes = decode_page(entry);
    ASSERT_TRUE(bytes) << entry.path;
    EXPECT_EQ(*bytes, read_source(root / std::string(entry.path.substr(1)))) << entry.path;
  }
  // Sorted (lookup relies on it), complete, and without hidden files.
  EXPECT_EQ(stored, on_disk);
}

TEST(PageSet, LookupFallsBackToHtmlThenFolderIndexThenMainPage) {
  struct Case {
    std::string_view request;
    std::string_view served;
  };
  const Case cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/tray", "/tray.html"},
      {"tray", "/tray.html"},
      {"/tray.html", "/tray.html"},
      {"/setup", "/setup/index.html"},
      {"/setup/", "/setup/index.html"},
      {"/app.js", "/app.js"},
      {"/crlf/app.js", "/crlf/app.js"},
      {"/no/such/page", "/index.html"},
      {"/APP.JS", "/index.html"},
      {"/../tray.html", "/index.html"},
      {"/.hidden", "/index.html"},
  };
  for (const auto& c : cases) {
    const PageEntry* entry = find_page(pages(), c.request);
    ASSERT_NE(entry, nullptr) << c.request;
    EXPECT_EQ(entry->path, c.served) << c.request;
  }
  EXPECT_EQ(find_page(PageSet{}, "/"), nullptr);
}

TEST(PageSet, ContentTypesFollowTheFileKind) {
  struct Case {
    std::string_view path;
    std::string_view type;
  };
  const Case cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/setup/uninstall.HTML", "text/html; charset=utf-8"},
      {"/app.js", "text/javascript; charset=utf-8"},
      {"/app.css", "text/css; charset=utf-8"},
      {"/i18n/en.json", "application/json"},
      {"/logo.png", "image/png"},
      {"/eula/ru.txt", "text/plain; charset=utf-8"},
      {"/fonts/onest-latin.woff2", "font/woff2"},
      {"/fonts.d/noextension", "application/octet-stream"},
      {"/archive.bin", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
  EXPECT_TRUE(is_html_path("/tray.html"));
  EXPECT_FALSE(is_html_path("/tray.js"));
}

TEST(PageSet, DamagedStreamIsAFailureNotACrash) {
  const PageEntry* entry = find_exact(pages(), "/fonts/all-bytes.woff2");
  ASSERT_NE(entry, nullptr);
  const std::string whole(entry->brotli);
  const std::string cut = whole.substr(0, whole.size() / 2);
  const std::string garbage = "not a brotli stream at all";
  const std::string trailing = whole + "x";
  for (const std::string* stream : {&cut, &garbage, &trailing}) {
    auto decoded = decode_page(PageEntry{"/broken.bin", *stream});
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().kind, FailureKind::Parse);
    EXPECT_NE(decoded.error().message.find("/broken.bin"), std::string::npos);
  }
}

TEST(ScriptHashes, CrLfAndLfCopiesHashAlikeAndTheListIsSorted) {
  const std::string lf = read_source(fs::path(VT_TEST_PAGES_DIR) / "app.js");
  const std::string crlf = read_source(fs::path(VT_TEST_PAGES_DIR) / "crlf/app.js");
  ASSERT_NE(lf, crlf);  // the fixture really holds both line ends
  EXPECT_EQ(script_hash_source(lf), script_hash_source(crlf));
  // A lone CR is part of the text.
  EXPECT_NE(script_hash_source("a\rb"), script_hash_source("a\nb"));
  // Known digests: SHA-256 of "" and of "alert(1)".
  EXPECT_EQ(script_hash_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(script_hash_source("alert(1)"),
            "'sha256-bhHHL3z2vDgxUt0W3dWQOrprscmda2Y5pLsLg4GF+pI='");

  // Three scripts in the fixture (two of them the same text), none from other kinds of file.
  std::vector<std::string> expected = {script_hash_source(lf), script_hash_source(crlf),
                                       script_hash_source(read_source(
                                           fs::path(VT_TEST_PAGES_DIR) / "crlf/lone_cr.js"))};
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> stored(pages().script_hashes.begin(), pages().script_hashes.end());
  EXPECT_EQ(stored, expected);
}

TEST(ContentSecurityPolicy, FourDirectivesThenTheScriptHashes) {
  const std::string_view hashes[] = {"'sha256-AAA='", "'sha256-BBB='"};
  EXPECT_EQ(page_content_security_policy("https://CDN.Example.test/files", hashes),
            "default-src 'self'; connect-src ipc: ipc://localhost; "
            "img-src 'self' data: https://cdn.example.test shot: shot://localhost; "
            "style-src 'self'; script-src 'self' 'sha256-AAA=' 'sha256-BBB='");
  EXPECT_EQ(page_content_security_policy("http://127.0.0.1:18750/cdn", {}),
            "default-src 'self'; connect-src ipc: ipc://localhost; "
            "img-src 'self' data: http://127.0.0.1:18750 shot: shot://localhost; "
            "style-src 'self'; script-src 'self'");
}

TEST(ContentSecurityPolicy, OriginOfAnAddress) {
  struct Case {
    std::string_view url;
    std::string_view origin;
  };
  const Case cases[] = {
      {"https://cdn.example.test/a/b?c#d", "https://cdn.example.test"},
      {"HTTPS://CDN.example.test", "https://cdn.example.test"},
      {"http://127.0.0.1:18750/cdn", "http://127.0.0.1:18750"},
      {"https://user:secret@cdn.example.test/x", "https://cdn.example.test"},
      {"app://localhost/index.html", "app://localhost"},
      {"cdn.example.test/path", ""},
      {"https:///path", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(origin_of(c.url), c.origin) << c.url;
}

TEST(ContentSecurityPolicy, CustomSchemeAddressesInThisPlatformsForm) {
  EXPECT_EQ(custom_scheme_url("shot", "/last.png"), "shot://localhost/last.png");
  EXPECT_EQ(custom_scheme_url("shot", "last.png"), "shot://localhost/last.png");
  EXPECT_EQ(custom_scheme_url("app", "/папка/a b#?.png"),
            "app://localhost/%D0%BF%D0%B0%D0%BF%D0%BA%D0%B0/a%20b%23%3F.png");
}

}  // namespace
}  // namespace vt::webshell
