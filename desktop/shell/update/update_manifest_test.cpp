/*
 * Checks the address builder and the manifest reader with plain strings, without a server. The
 * reader's cases run from one table against the running version 0.37.0, each result folded into a
 * single word or message so that all outcomes compare the same way. The optional fields are then
 * checked separately on one full manifest.
 */
#include "desktop/shell/update/update_manifest.h"

#include <gtest/gtest.h>

namespace vt::shell {
namespace {

TEST(UpdateEndpoint, PlaceholdersFilled) {
  EXPECT_EQ(update_endpoint("http://h/app/desktop/update/{{target}}/{{arch}}/{{current_version}}", "linux-machine",
                            "x86_64", "0.37.0"),
            "http://h/app/desktop/update/linux-machine/x86_64/0.37.0");
}

TEST(UpdateManifest, Outcomes) {
  const std::string top = R"({"version":"0.38.0","notes":"n","pub_date":"2026-03-05T10:00:00+03:00","url":"http://u","signature":"s"})";
  const std::string per_platform =
      R"({"version":"0.38.0","platforms":{"windows-x86_64":{"url":"http://w","signature":"w"},"linux-x86_64":{"url":"http://l","signature":"l"}}})";
  struct Case {
    long status;
    std::string body;
    std::string outcome;  // "none", "fail: <message>" or the url found
  };
  // The 500 row carries a complete manifest to show that the status is judged before the body. The
  // release candidate row shows that a pre-release of 0.38.0 still counts as newer than 0.37.0.
  const Case cases[] = {
      {204, "", "none"},
      {200, top, "http://u"},
      {200, per_platform, "http://l"},
      {200, R"({"version":"0.37.0","url":"u","signature":"s"})", "none"},
      {200, R"({"version":"0.36.1","url":"u","signature":"s"})", "none"},
      {200, R"({"version":"0.38.0-rc.1","url":"u","signature":"s"})", "u"},
      {200, R"({"version":"0.38.0","signature":"s"})", "fail: the update manifest has no download address"},
      {200, R"({"version":"0.38.0","url":"u"})", "fail: the update manifest has no signature"},
      {200, R"({"version":"0.38.0","platforms":{"windows-x86_64":{"url":"w","signature":"w"}}})",
       "fail: the update manifest has no download for linux-x86_64"},
      {200, R"({"url":"u","signature":"s"})", "fail: the update manifest has no valid version"},
      {200, R"({"version":"latest","url":"u","signature":"s"})", "fail: the update manifest has no valid version"},
      {200, "<html>", "fail: the update manifest is not a JSON object"},
      {404, "", "fail: the update server answered with status 404"},
      {500, top, "fail: the update server answered with status 500"},
  };
  for (const auto& c : cases) {
    auto read = read_update_manifest(c.status, c.body, "0.37.0");
    // Two layers are unwrapped: a failed Result gives the message, an empty optional gives "none",
    // and otherwise the address stands for the update found.
    std::string outcome = !read ? "fail: " + read.error().message : !*read ? "none" : (*read)->url;
    EXPECT_EQ(outcome, c.outcome) << c.status << " " << c.body;
  }
  auto found = read_update_manifest(200, top, "0.37.0");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->notes, "n");
  // The date must come back letter for letter, with its +03:00 offset, and not converted to
  // another zone.
  EXPECT_EQ((*found)->pub_date, "2026-03-05T10:00:00+03:00");
  EXPECT_EQ((*found)->signature, "s");
}

}  // namespace
}  // namespace vt::shell
