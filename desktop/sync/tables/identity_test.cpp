/*
 * Tests for the small JSON blob that names a file on the service, for the address built from such
 * a name, and for finding the name that belongs to a local path. The first tests are pure: text
 * goes in, and text or a parsed record comes out. The fixture tests run against a local
 * cloud-files layer in a temporary folder and seed three sources: the file index, the identity
 * cache and the blobs of placeholders. Index, cache and sync root outlive a single test, so the
 * fixture sets all three up again before each one.
 */
#include "desktop/sync/tables/identity.h"

#include <gtest/gtest.h>

#include "base/testing/temp_folder.h"
#include "desktop/core/i18n/i18n.h"
#include "desktop/sync/paths/paths.h"
#include "desktop/sync/tables/file_index.h"
#include "platform/cloud_files/cloud_files.h"

namespace vt::sync {
namespace {

TEST(IdentityBlob, IsCompactWithKeysInOrderAndReadsBack) {
  // The whole string is compared, so an added space or a different key order fails the test.
  EXPECT_EQ(identity_blob({"site", "img", "a.png"}, 42), R"({"d":"site","f":"img","s":"a.png","i":42})");
  // An empty folder is still written as a member, slashes in the stored name stay unescaped, and
  // the id may be negative.
  EXPECT_EQ(identity_blob({"site", "", "2024/jan/a.png"}, -7), R"({"d":"site","f":"","s":"2024/jan/a.png","i":-7})");
  EXPECT_EQ(identity_blob({"d", "f", "q\"b\\s"}, 1), R"({"d":"d","f":"f","s":"q\"b\\s","i":1})");
  EXPECT_EQ(identity_blob({"d", "f", "\b\t\n\f\r\x01\x1f"}, 1),
            R"({"d":"d","f":"f","s":"\b\t\n\f\r\u0001\u001f","i":1})");
  EXPECT_EQ(identity_blob({"сайт", "фото", "ёлка.png"}, 5), "{\"d\":\"сайт\",\"f\":\"фото\",\"s\":\"ёлка.png\",\"i\":5}");

  const Target targets[] = {{"site", "img", "a.png"},
                            {"d", "", "q\"b\\s/ü"},
                            {"сайт", "фото", "ёлка \x01 /x"},
                            {"", "", ""}};
  for (const auto& target : targets) {
    // The lowest 64-bit value is written as a subtraction because 9223372036854775808 without its
    // sign does not fit a signed literal.
    for (std::int64_t id : {std::int64_t{0}, std::int64_t{-9223372036854775807 - 1}, std::int64_t{9223372036854775807}}) {
      auto read = parse_identity(identity_blob(target, id));
      ASSERT_TRUE(read) << read.error().message;
      EXPECT_EQ(*read, (Identity{target.d, target.f, target.s, id}));
    }
  }
}

TEST(IdentityBlob, ReadingAcceptsAnyOrderAndSkipsUnknownKeys) {
  const Identity expected{"site", "img", "a.png", 42};
  // The blobs cover reversed order, whitespace around the object with an unknown nested member in
  // the middle, and an unknown member after the last known one.
  for (const char* blob : {R"({"i":42,"s":"a.png","f":"img","d":"site"})",
                           " \t\r\n{\"d\":\"site\",\"x\":[1,{\"y\":[]}],\"f\":\"img\",\"s\":\"a.png\",\"i\":42}\n ",
                           R"({"d":"site","f":"img","s":"a.png","i":42,"later":null})"}) {
    auto read = parse_identity(blob);
    ASSERT_TRUE(read) << blob << ": " << read.error().message;
    EXPECT_EQ(*read, expected);
  }
  auto target = parse_target(R"({"d":"site","f":"","s":"a.png"})");
  ASSERT_TRUE(target);
  EXPECT_EQ(*target, (Target{"site", "", "a.png"}));
  // The blob that parse_target accepts is refused here: without "i" it is a target but not an
  // identity.
  EXPECT_FALSE(parse_identity(R"({"d":"site","f":"","s":"a.png"})"));
}

TEST(IdentityBlob, AnythingElseIsAFailureNamingWhereReadingStopped) {
  struct Case {
    std::string blob;
    std::string message;
  };
  // Columns count from 1 and show how far reading got. The first blob is 25 characters long and a
  // missing field is known only at the closing brace, hence column 25. In the second, the repeated
  // key ends at character 12, and the fault comes before its value is looked at. Empty input has
  // read nothing, hence column 0.
  const Case cases[] = {
      {R"({"d":"a","f":"b","s":"c"})", "missing field `i` at line 1 column 25"},
      {R"({"d":"a","d":"a","f":"b","s":"c","i":1})", "duplicate field `d` at line 1 column 12"},
      {R"({"d":"a","f":"b","s":"c","i":42.0})", "invalid type: floating point `42.0`, expected i64 at line 1 column 33"},
      {R"({"d":"a","f":"b","s":"c","i":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 48"},
      {R"({"d":"a","f":"b","s":"c","i":"1"})", "invalid type: string \"1\", expected i64 at line 1 column 32"},
      {R"({"d":null,"f":"b","s":"c","i":1})", "invalid type: null, expected a string at line 1 column 9"},
      {R"({"d":"a","f":"b","s":"c","i":1} x)", "trailing characters at line 1 column 33"},
      {"dir:photos", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[\"a\",\"b\",\"c\",1]", "invalid type: sequence, expected struct Identity at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto read = parse_identity(c.blob);
    ASSERT_FALSE(read) << c.blob;
    // The full message is compared, position included, so changing the moment at which a reader
    // notices a fault changes the expected text.
    EXPECT_EQ(read.error().message, c.message) << c.blob;
  }
}

TEST(IdentityBlob, HostileBlobsAreRefusedWithoutCrashing) {
  // Deep nesting inside a skipped member, and a blob past the layer's size.
  const std::string deep = R"({"x":)" + std::string(100000, '[') + std::string(100000, ']') + R"(,"d":"a","f":"","s":"b","i":1})";
  EXPECT_FALSE(parse_identity(deep));
  // A hundred levels inside a skipped member must still be read, so a nesting bound may not be set
  // below that. This blob is also far shorter than 4096 bytes.
  const std::string nested_ok = R"({"x":)" + std::string(100, '[') + std::string(100, ']') + R"(,"d":"a","f":"","s":"b","i":1})";
  EXPECT_TRUE(parse_identity(nested_ok));
  // The stored name alone takes 4096 bytes, so the keys and braces around it push the blob over
  // the limit that the message has to name.
  std::string large = identity_blob({"d", "f", std::string(4096, 'x')}, 1);
  auto refused = parse_identity(large);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("4096"), std::string::npos);
  for (const char* broken : {"{", "{\"d\"", "{\"d\":\"\\u", "{\"d\":\"\\ud800\"}", "\xFF", "{\"d\":\"\xC3\"}", "nul"})
    EXPECT_FALSE(parse_identity(broken)) << broken;
}

TEST(CdnUrl, EncodesEachPartAndKeepsTheStoredNamesLevels) {
  const std::string base = "https://cdn.example";
  EXPECT_EQ(cdn_url_of({"site", "img", "a.png"}, base), "https://cdn.example/site/img/a.png");
  // Escapes are made per UTF-8 byte, so each of the two Cyrillic letters gives two of them, while
  // the slash in the stored name still separates levels.
  EXPECT_EQ(cdn_url_of({"site", "img", "2024/Ёж 1.png"}, base), "https://cdn.example/site/img/2024/%D0%81%D0%B6%201.png");
  // An empty folder keeps its place as an empty segment, and the empty level in "x//y" is not
  // collapsed.
  EXPECT_EQ(cdn_url_of({"a b", "", "x//y"}, base), "https://cdn.example/a%20b//x//y");
  // A slash in the folder is encoded as %2F, unlike one in the stored name. The marks -_.!~*'()
  // pass unchanged.
  EXPECT_EQ(cdn_url_of({"d", "f/g", "-_.!~*'()+&%"}, base), "https://cdn.example/d/f%2Fg/-_.!~*'()%2B%26%25");
}

class IdentityForPath : public ::testing::Test {
 protected:
  void SetUp() override {
    // The expected error texts below are Russian, so the language has to be fixed first.
    core::set_current_language("ru");
    root_ = temp_.path() / "Sync";
    std::filesystem::create_directories(root_ / "site" / "img");
    layer_ = platform::make_local_cloud_files({temp_.path() / "state"});
    platform::SyncRootInfo info;
    info.id = "test-root";
    info.path = root_.string();
    ASSERT_TRUE(layer_->register_sync_root(info));
    // The root has to be the folder registered above, because paths outside it are refused before
    // any source is asked.
    set_sync_root(root_);
    file_index_clear();
    identity_cache_clear();
  }
  // The sync root is left as the test set it; the next SetUp overwrites it.
  void TearDown() override {
    file_index_clear();
    identity_cache_clear();
  }
  // Creates one placeholder in site/img with the given bytes as its blob. An attributes value of 0
  // stands for an ordinary file. It returns void because the ASSERT macros need that, and a failed
  // one leaves only this helper, not the calling test.
  void placeholder(const std::string& name, const std::string& identity, std::uint32_t attributes = 0) {
    platform::PlaceholderCreateInfo entry;
    entry.relative_file_name = name;
    entry.fs_metadata.file_attributes = attributes ? attributes : platform::FILE_ATTRIBUTE_NORMAL;
    entry.file_identity = identity;
    entry.flags = platform::CF_PLACEHOLDER_CREATE_FLAG_MARK_IN_SYNC;
    ASSERT_TRUE(layer_->create_placeholders(root_ / "site" / "img", {&entry, 1}, platform::CF_CREATE_FLAG_NONE));
    // The call reports success as a whole and for each entry, so both are checked.
    ASSERT_EQ(entry.result, platform::S_OK);
  }
  // Folds both outcomes into one string, so that a single comparison covers them: "site|img|a.png"
  // for a target, "! " and the message for a failure.
  std::string resolve(const std::filesystem::path& path) {
    auto target = identity_for_path(layer_.get(), path);
    if (!target) return "! " + target.error().message;
    return target->d + "|" + target->f + "|" + target->s;
  }

  // Members are destroyed in reverse order, so the layer goes before the temporary folder that
  // holds its state.
  vt::testing::TempFolder temp_{"vt-identity"};
  std::filesystem::path root_;
  std::unique_ptr<platform::LocalCloudFiles> layer_;
};

TEST_F(IdentityForPath, IndexThenCacheThenThePlaceholdersBlob) {
  placeholder("blob.png", identity_blob({"site", "", "blob.png"}, 3));
  // This blob parses, but its stored name is empty, which counts as not uploaded.
  placeholder("no-s.png", identity_blob({"site", "img", ""}, 4));
  // This one does not parse as a target, since "f" and "s" are missing; the caller gets the same
  // message as for an empty name.
  placeholder("bad.png", R"({"d":"site"})");
  placeholder("sub", "dir:sub", platform::FILE_ATTRIBUTE_DIRECTORY);
  file_index_put(1, FileEntry{root_ / "site" / "img" / "Ёлка.png", "site", "img", "yolka.png", {}, {}, 10});
  identity_cache_put(root_ / "site" / "img" / "new.png", {"site", "img", "new-1.png"});
  // The stored name differs from the one in the placeholder's blob, so the result shows which
  // source answered.
  file_index_put(2, FileEntry{root_ / "site" / "img" / "blob.png", "site", "img", "indexed.png", {}, {}, 10});

  // Case folding has to reach beyond ASCII: the entry was put as "Ёлка.png".
  EXPECT_EQ(resolve(root_ / "site" / "img" / "ёЛКА.PNG"), "site|img|yolka.png");
  EXPECT_EQ(resolve(root_ / "site" / "img" / "blob.png"), "site|img|indexed.png");  // the index comes first
  EXPECT_EQ(resolve(root_ / "site" / "img" / "NEW.png"), "site|img|new-1.png");
  // With the index entry gone, and nothing cached for this path, the blob written at the start
  // becomes visible.
  file_index_remove(2);
  EXPECT_EQ(resolve(root_ / "site" / "img" / "blob.png"), "site||blob.png");  // an empty folder resolves
  EXPECT_EQ(resolve(root_ / "site" / "img" / "no-s.png"), "! Файл ещё не загружен на CDN: no-s.png");
  EXPECT_EQ(resolve(root_ / "site" / "img" / "bad.png"), "! Файл ещё не загружен на CDN: bad.png");
  EXPECT_EQ(resolve(root_ / "site" / "img" / "sub"), "! Файл ещё не загружен на CDN: sub");
  EXPECT_EQ(resolve(root_ / "site" / "img" / "missing.png"), "! Файл ещё не загружен на CDN: missing.png");
  EXPECT_EQ(resolve(temp_.path() / "Other" / "a.png"), "! Файл не в папке Varnotek CDN: a.png");
  // The path begins with the root's text but lies in the sibling folder "Syncx", so the check has
  // to compare whole path components.
  EXPECT_EQ(resolve(std::filesystem::path(root_.string() + "x") / "a.png"), "! Файл не в папке Varnotek CDN: a.png");
}

// The service holds "Note.txt" and "note.txt" side by side: each path names its own file,
// wherever it is known from; a twin only stands in when nothing knows the path itself.
TEST_F(IdentityForPath, CaseTwinsEachResolveToTheirOwnFile) {
  const auto dir = root_ / "site" / "img";
  file_index_put(1, FileEntry{dir / "note.txt", "site", "img", "note.txt", {}, {}, 1});
  file_index_put(2, FileEntry{dir / "Note.txt", "site", "img", "Note.txt", {}, {}, 1});
  identity_cache_put(dir / "new.txt", {"site", "img", "new.txt"});
  identity_cache_put(dir / "New.txt", {"site", "img", "New.txt"});
  // The blob knows "Photo.png" exactly while the index has only "photo.png". The exact match must
  // win, although the index is normally asked first.
  placeholder("Photo.png", identity_blob({"site", "img", "Photo.png"}, 5));
  file_index_put(3, FileEntry{dir / "photo.png", "site", "img", "photo.png", {}, {}, 1});
  struct Case {
    const char* name;
    const char* target;
  };
  // "NOTE.TXT" and "PHOTO.png" match no spelling given above, so they fall back to a twin. With
  // two twins in the index, "NOTE.TXT" gets the entry with id 1.
  const Case cases[] = {
      {"note.txt", "site|img|note.txt"},   {"Note.txt", "site|img|Note.txt"},
      {"NOTE.TXT", "site|img|note.txt"},   {"new.txt", "site|img|new.txt"},
      {"New.txt", "site|img|New.txt"},     {"Photo.png", "site|img|Photo.png"},
      {"PHOTO.png", "site|img|photo.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve(dir / c.name), c.target) << c.name;
}

TEST_F(IdentityForPath, ReadingAPlaceholderGivesItsBytesAndState) {
  placeholder("a.png", identity_blob({"site", "img", "a.png"}, 7));
  // An empty blob is read successfully as empty bytes; reading does not parse, so whether the
  // bytes mean anything is decided later.
  placeholder("empty.png", "");
  placeholder("sub", "dir:sub", platform::FILE_ATTRIBUTE_DIRECTORY);
  auto read = read_placeholder_identity(*layer_, root_ / "site" / "img" / "a.png");
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->identity, identity_blob({"site", "img", "a.png"}, 7));
  EXPECT_TRUE(read->in_sync);
  auto empty = read_placeholder_identity(*layer_, root_ / "site" / "img" / "empty.png");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->identity, "");
  // A folder is refused even though it has a blob, and so is a path where nothing exists.
  EXPECT_FALSE(read_placeholder_identity(*layer_, root_ / "site" / "img" / "sub"));
  EXPECT_FALSE(read_placeholder_identity(*layer_, root_ / "site" / "img" / "none.png"));
}

TEST_F(IdentityForPath, WithoutASyncRootAnyPathIsLookedUp) {
  placeholder("a.png", identity_blob({"site", "img", "a.png"}, 7));
  // Nothing exists on disk at this path, so only the index can answer for it.
  file_index_put(9, FileEntry{"/nowhere/d/x.png", "d", "", "x.png", {}, {}, 1});
  set_sync_root("/nowhere");
  EXPECT_EQ(resolve(root_ / "site" / "img" / "a.png"), "! Файл не в папке Varnotek CDN: a.png");
  // Without a root the containment check falls away: the placeholder refused a moment ago resolves
  // through its blob, and the last path through the index in another letter case.
  set_sync_root(std::nullopt);
  EXPECT_EQ(resolve(root_ / "site" / "img" / "a.png"), "site|img|a.png");
  EXPECT_EQ(resolve("/nowhere/d/X.PNG"), "d||x.png");
}

}  // namespace
}  // namespace vt::sync
