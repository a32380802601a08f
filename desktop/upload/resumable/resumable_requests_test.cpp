/*
 * Pins down the plain-data side of resumable uploads: cutting a file into parts, the start body,
 * both reply readers, and the remembered sessions with their fingerprints. Most tests walk a table
 * of cases and print the failing input. The request tests are pure calls, while the session test
 * stores, looks up and forgets entries in state that outlives each call, so its steps depend on
 * their order.
 */
#include "desktop/upload/resumable/resumable_requests.h"

#include <gtest/gtest.h>

#include "desktop/upload/resumable/upload_sessions.h"

namespace vt::upload {
namespace {

constexpr std::uint64_t kPart = kSessionPartBytes;

TEST(SessionParts, FilesAreCutIntoWholePartsAndOneShorterLast) {
  struct Case {
    std::uint64_t size;
    std::uint32_t count;
    std::uint64_t last;
  };
  // The sizes sit on and around the part boundary, where rounding can slip by one. 500 MiB is 62.5
  // parts, hence 63 with a last one of 4 MiB; the empty file still has one part, of 0 bytes.
  const Case cases[] = {
      {0, 1, 0}, {1, 1, 1}, {kPart, 1, kPart}, {kPart + 1, 2, 1},
      {2 * kPart + 1, 3, 1}, {3 * kPart, 3, kPart}, {500ULL * 1024 * 1024, 63, 4 * 1024 * 1024},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(part_count(c.size), c.count) << c.size;
    EXPECT_EQ(expected_part_size(c.size, c.count), c.last) << c.size;
    // With a single part, the first is also the last and may be short, so the full size is
    // expected only from two parts up.
    if (c.count > 1) EXPECT_EQ(expected_part_size(c.size, 1), kPart) << c.size;
    EXPECT_EQ(expected_part_size(c.size, 0), 0u) << c.size;
    EXPECT_EQ(expected_part_size(c.size, c.count + 1), 0u) << c.size;
  }
}

TEST(SessionStart, TheExtensionComesFromTheLastDotOfTheName) {
  const std::pair<const char*, const char*> cases[] = {
      {"movie.MP4", "MP4"}, {"archive.tar.gz", "gz"}, {".hidden", "bin"}, {"README", "bin"},
      {"ends.", ""},        {"dir.d/file", "bin"},    {"dir/.profile", "bin"},
  };
  for (const auto& [name, ext] : cases) EXPECT_EQ(session_extension(name), ext) << name;
}

TEST(SessionStart, TheBodyHasItsKeysInOrderAndOnlyThoseGiven) {
  StartRequest bare{"site", "video", "movie.MP4", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(session_start_body(bare).dump(),
            R"({"domain":"site","ext":"MP4","filename":"movie.MP4","folder":"video","name_mode":"original"})");

  // An empty subpath and a ttl of 0 must still be sent: a field is left out when its optional is
  // unset, not when its value is empty or zero.
  StartRequest full{"site", "video", "a b.mkv", "", 0, "https://cdn/site/video/a%20b.mkv", "e1"};
  EXPECT_EQ(session_start_body(full).dump(),
            R"({"domain":"site","ext":"mkv","filename":"a b.mkv","folder":"video","if_match":"e1",)"
            R"("name_mode":"original","overwrite_url":"https://cdn/site/video/a%20b.mkv","subpath":"","ttl":0})");

  // A version tag goes only with the address it belongs to.
  StartRequest tag_alone = bare;
  tag_alone.if_match = "e1";
  EXPECT_FALSE(session_start_body(tag_alone).contains("if_match"));
}

TEST(SessionStart, TheStartReplyMustNameTheSession) {
  auto id = parse_start_resp(R"({"upload_id":"u-1","part_size":8388608})");
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, "u-1");
  // Covers an empty body, broken JSON, a non-object, a missing key, and a number or null in place
  // of the text.
  for (const char* body : {"", "not json", "[]", R"({"id":"u"})", R"({"upload_id":7})", R"({"upload_id":null})"}) {
    auto refused = parse_start_resp(body);
    ASSERT_FALSE(refused) << body;
    EXPECT_TRUE(refused.error().message.starts_with("error decoding response body")) << body;
  }
}

// A file of three parts whose last one is one byte long.
TEST(SessionStatus, OnlyWholePartsInRangeArePresent) {
  const std::uint64_t size = 2 * kPart + 1;
  struct Case {
    const char* body;
    std::set<std::uint32_t> present;
  };
  // Numbers 0 and 4 fall outside the three parts, and lengths one byte short or one over do not
  // count as whole. These elements are dropped, yet the reply stays usable. A part listed twice is
  // held once, and an unknown key is ignored.
  const Case cases[] = {
      {R"({"parts":[]})", {}},
      {R"({"parts":[{"part_no":1,"bytes":8388608},{"part_no":3,"bytes":1}]})", {1, 3}},
      {R"({"parts":[{"part_no":0,"bytes":8388608},{"part_no":4,"bytes":1}]})", {}},
      {R"({"parts":[{"part_no":2,"bytes":8388607},{"part_no":3,"bytes":2}]})", {}},
      {R"({"parts":[{"part_no":1,"bytes":8388608},{"part_no":1,"bytes":8388608}],"x":1})", {1}},
  };
  for (const auto& c : cases) {
    auto present = present_parts(c.body, size);
    ASSERT_TRUE(present) << c.body;
    EXPECT_EQ(*present, c.present) << c.body;
  }

  // Every part listed, the last one a byte short: only that one is missing.
  auto almost = present_parts(R"({"parts":[{"part_no":1,"bytes":8388608},{"part_no":2,"bytes":0}]})", kPart + 1);
  ASSERT_TRUE(almost);
  EXPECT_EQ(*almost, (std::set<std::uint32_t>{1}));
}

TEST(SessionStatus, AReplyWithOneBadElementCannotBeUsedAtAll) {
  // The list with part_no -2 also holds a valid part 1, yet yields nothing: a wrong type rejects
  // the whole reply, unlike a number that is merely out of range.
  for (const char* body : {
           "", "null", "[]", R"({})", R"({"parts":{}})",
           R"({"parts":[{"part_no":"1","bytes":8388608}]})",
           R"({"parts":[{"part_no":1}]})",
           R"({"parts":[{"part_no":1,"bytes":8388608},{"part_no":-2,"bytes":1}]})",
           R"({"parts":[{"part_no":1.5,"bytes":1}]})",
           R"({"parts":[{"part_no":1,"bytes":null}]})",
           R"({"parts":[7]})",
       }) {
    EXPECT_FALSE(present_parts(body, 3 * kPart)) << body;
  }
}

TEST(UploadSessions, FingerprintsJoinTheFileAndTheTarget) {
  FingerprintTarget plain{"site", "video", std::nullopt, "a.mp4", std::nullopt};
  const FileStamp stamp{20, 133, 134, 2049, 77};
  // An absent subpath or overwrite address leaves its field empty but keeps the separator, so the
  // later fields stay in place.
  EXPECT_EQ(session_fingerprint(stamp, plain), "20|133|134|2049:77|site|video||a.mp4|");
  FingerprintTarget full{"site", "video", "2024/may", "a.mp4", "https://cdn/site/video/a.mp4"};
  EXPECT_EQ(session_fingerprint(stamp, full), "20|133|134|2049:77|site|video|2024/may|a.mp4|https://cdn/site/video/a.mp4");
}

TEST(UploadSessions, OnePathOneSessionWhicheverSlashItIsWrittenWith) {
  session_store("/sync/site/video/big.bin", "f1", "u1");
  auto found = session_lookup("\\sync\\site\\video\\big.bin");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (UploadSession{"f1", "u1"}));
  // Only the slashes are treated alike; a name in other letter case is another file.
  EXPECT_FALSE(session_lookup("/sync/site/video/BIG.bin"));

  // The doubled slash leads to the same entry, so this store replaces u1 instead of adding a
  // second session, and forgetting by the backslash spelling then removes it.
  session_store("/sync//site/video/big.bin", "f2", "u2");
  EXPECT_EQ(session_lookup("/sync/site/video/big.bin")->upload_id, "u2");
  session_forget("\\sync\\site\\video\\big.bin");
  EXPECT_FALSE(session_lookup("/sync/site/video/big.bin"));
}

}  // namespace
}  // namespace vt::upload
