/*
 * Pins the text that write_settings_json produces and checks that parse_settings reads it back. A
 * filled-in record is compared byte for byte with the golden file and then rebuilt from it. A
 * nearly empty record shows how nulls, empty lists and the default account are spelled, and
 * damaged paths must return with U+FFFD in place of the bad bytes.
 */
#include <gtest/gtest.h>

#include "desktop/core/settings/settings.h"
#include "desktop/core/settings/settings_test_files.h"

namespace vt::core {
namespace {

// The record that settings_test_golden.json holds: every member away from its default.
Settings golden_record() {
  Settings s;
  s.server = "https://api.example.test";
  s.sync_folder = "C:\\Users\\Анна\\Varnotek CDN";
  s.paused = true;
  s.auto_update = false;
  s.notifications = false;
  s.last_version = "0.36.2";
  s.language = "uk";
  s.copy_after_upload = true;
  s.exclude = {"*.tmp", "~$*"};
  s.delete_guard = 0;
  // 18446744073709551615 does not fit a double exactly, so a writer or parser that went through
  // one would break the comparison.
  s.upload_limit_kbps = UINT64_MAX;
  s.download_limit_kbps = 512;
  s.hidden_domains = {"old.example.test"};
  s.signed_ttl = 3600;
  s.free_after_days = UINT32_MAX;
  s.schedule_on = true;
  s.schedule_from = 255;
  s.schedule_to = 0;
  s.schedule_upload_kbps = 1;
  s.schedule_download_kbps = 2;
  s.shot_hotkey = "Ctrl+Shift+1";
  s.shot_domain = "img.example.test";
  s.shot_subfolder = "shots/2026";
  s.shot_quick = true;
  s.clip_hotkey = "Ctrl+Shift+2";
  s.clip_sub = "clip";
  s.upload_domain = "files.example.test";
  s.upload_sub = "a/b";
  s.upload_overwrite = true;
  s.strip_meta = false;
  s.upload_webp = true;
  s.pause_metered = false;
  s.direct_upload = false;
  s.pause_battery = true;
  s.link_format = "md";
  // The first account copies the server, folder and hidden domains set above, so those assignments
  // have to come first. The names bring quotes and control characters under the golden check of
  // escaping.
  s.accounts = {
      {"default", "Анна \"работа\"", s.server, s.sync_folder, s.hidden_domains},
      {"second", "tab\there\nline\x01\x1f\b\f\r/", "https://other.example.test",
       "/home/ann/Varnotek CDN 2", {}},
  };
  s.active = "default";
  return s;
}

TEST(WriteSettingsJson, MatchesTheGoldenLayout) {
  const std::string golden = testing::read_bytes(VT_SETTINGS_GOLDEN);
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(write_settings_json(golden_record()), golden);

  // Reading back catches a member missing from both writer and golden file: it would parse as its
  // default, which the record avoids.
  auto parsed = parse_settings(golden);
  ASSERT_TRUE(parsed) << parsed.error().message;
  EXPECT_EQ(*parsed, golden_record());
}

TEST(WriteSettingsJson, WritesEmptyAndAbsentValuesCompactly) {
  Settings s;
  s.server = "s";
  s.sync_folder = "f";
  const std::string written = write_settings_json(s);
  for (const char* fragment : {"{\n  \"server\": \"s\",\n", "  \"last_version\": null,\n",
                               "  \"exclude\": [],\n", "  \"accounts\": [],\n",
                               "  \"active\": \"default\"\n}"}) {
    EXPECT_NE(written.find(fragment), std::string::npos) << fragment;
  }
  // No newline follows the closing brace.
  EXPECT_EQ(written.back(), '}');
}

TEST(WriteSettingsJson, ReplacesBrokenUtf8SoTheFileStaysReadable) {
  struct Case {
    std::string held;
    std::string read_back;
  };
  // "a\xFF" and "b" are separate literals because b is a hex digit and would be read as part of
  // the escape.
  const Case cases[] = {
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"a\xC3", "a\xEF\xBF\xBD"},                        // cut short at the end
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},          // overlong "/"
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xD0\x90\xF0\x9F\x98\x80\x7F", "\xD0\x90\xF0\x9F\x98\x80\x7F"},  // valid stays
  };
  for (const auto& c : cases) {
    Settings s;
    s.server = "s";
    s.sync_folder = c.held;
    auto parsed = parse_settings(write_settings_json(s));
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(parsed->sync_folder, c.read_back);
  }
}

}  // namespace
}  // namespace vt::core
