/*
 * Checks quota readings from two sides: replies built by hand go straight to
 * apply_quota_reading(), and read_quota() is run against the test service. Results are observed
 * through the published state, the warning levels, the recorded notices and the log. These live
 * outside the fixture and outlast a test, so SetUp() resets them before each one.
 */
#include "desktop/sync/uploads/quota_reading.h"

#include <gtest/gtest.h>

#include "desktop/core/log/log.h"
#include "desktop/service/api/api_client.h"
#include "desktop/service/api/api_test_service.h"
#include "desktop/sync/tables/quota_state.h"
#include "desktop/sync/uploads/uploads_testing.h"

namespace vt::sync {
namespace {

using nlohmann::json;
using testing::notices;

// Carries figures for "bytes" alone. The other three limits are read as Unknown, so they add no
// alerts, levels or notices to a step.
json bytes_reply(std::int64_t used, std::int64_t limit) {
  return json{{"usage", {{"total_bytes", used}}}, {"quota", {{"max_total_bytes", limit}}}};
}

// Keeps the order of core::log_entries(), which the tests expect to be newest first.
std::vector<std::string> warn_lines() {
  std::vector<std::string> lines;
  for (const auto& entry : core::log_entries())
    if (entry.level == "warn") lines.push_back(entry.text);
  return lines;
}

class QuotaReadingTest : public service::testing::ServiceTest {
 protected:
  // The notifier is installed once for the suite; SetUp() then clears only what it has recorded.
  static void SetUpTestSuite() { testing::record_notices(); }
  void SetUp() override {
    ServiceTest::SetUp();
    core::clear_log();
    testing::clear_notices();
    quota_levels_clear();
    set_quota_state(std::nullopt);
    // Forgets the twelve keys warn() can build, four kinds by three levels. Without this, a notice
    // shown by an earlier test could be held back by notify_once() in a later one.
    for (const char* kind : {"bytes", "files", "month_bytes", "month_files"})
      for (const char* level : {"80", "95", "100"})
        core::notice_board().forget(std::string("quota:") + kind + ":" + level);
  }
  void TearDown() override {
    set_quota_state(std::nullopt);
    quota_levels_clear();
    ServiceTest::TearDown();
  }
};

TEST_F(QuotaReadingTest, EachLevelIsWarnedOnceAsALimitFills) {
  struct Step {
    std::int64_t used;
    std::int64_t limit;
    std::vector<QuotaAlert> alerts;
    std::optional<std::uint32_t> level;
    std::vector<std::string> new_notices;
  };
  const std::string almost = "Лимит CDN почти исчерпан | Место на CDN: занято ";
  const std::string stopped =
      "Загрузка на CDN приостановлена | Место на CDN: лимит исчерпан. Новые файлы загрузятся, когда освободится место "
      "или вырастет лимит.";
  // The steps build on each other, so their order matters. 960 of 1000 is 96 %, which raises the
  // level from 80 to 95. 850 gives step 80, below the stored 95, so the alert appears without a
  // new notice. 799 rounds down to 79 and erases the level that the unlimited step had left at
  // 100.
  const Step steps[] = {
      {800, 1000, {{"bytes", 80, false}}, 80, {almost + "80%."}},
      {810, 1000, {{"bytes", 81, false}}, 80, {}},
      {960, 1000, {{"bytes", 96, false}}, 95, {almost + "96%."}},
      {850, 1000, {{"bytes", 85, false}}, 95, {}},  // falling back keeps the level
      {1200, 1000, {{"bytes", 100, true}}, 100, {stopped}},
      {500, 0, {}, 100, {}},                        // no limit: the level stays
      {799, 1000, {}, std::nullopt, {}},            // below 80 %: forgotten
      {-5, 4, {}, std::nullopt, {}},                // negative use counts as nothing
  };
  // Counts the notices already checked, so the slice from here to the end holds just those the
  // current step added.
  std::size_t shown = 0;
  for (const auto& step : steps) {
    apply_quota_reading(bytes_reply(step.used, step.limit));
    auto state = quota_state();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->alerts, step.alerts) << step.used << "/" << step.limit;
    auto levels = quota_levels();
    EXPECT_EQ(levels.contains("bytes") ? std::optional(levels["bytes"]) : std::nullopt, step.level) << step.used;
    auto all = notices();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(shown), all.end()), step.new_notices) << step.used;
    shown = all.size();
  }
  // Newest first. Of the eight steps, only the three that raised the level wrote a line.
  EXPECT_EQ(warn_lines(), (std::vector<std::string>{"Место на CDN: лимит исчерпан, загрузка новых файлов приостановлена",
                                                    "Место на CDN: занято 96%", "Место на CDN: занято 80%"}));
}

// Mixes accepted and rejected number forms. 5.0 is a floating-point value and "3" a string, so
// both monthly limits are Unknown although their maxima are present. 18446744073709551615 exceeds
// the signed 64-bit range and becomes absent, whereas -3 fits and is kept as a negative remainder.
TEST_F(QuotaReadingTest, FiguresAreTakenOnlyAsWholeSignedNumbers) {
  json reply = json::parse(R"({
    "usage": {"total_bytes": 10, "total_files": 95, "monthly_uploaded_bytes": 5.0, "monthly_uploaded_files": "3"},
    "quota": {"max_total_bytes": 10, "max_total_files": 100, "max_monthly_upload_bytes": 10, "max_monthly_upload_files": 3},
    "remaining": {"total_bytes": -3, "total_files": 18446744073709551615, "monthly_upload_bytes": null,
                  "monthly_upload_files": 0}
  })");
  apply_quota_reading(reply);
  auto state = quota_state();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->remaining_bytes, -3);
  EXPECT_EQ(state->remaining_files, std::nullopt);
  EXPECT_EQ(state->remaining_month_bytes, std::nullopt);
  EXPECT_EQ(state->remaining_month_files, 0);
  EXPECT_EQ(state->alerts, (std::vector<QuotaAlert>{{"bytes", 100, true}, {"files", 95, false}}));
  EXPECT_EQ(quota_levels(), (std::map<std::string, std::uint32_t>{{"bytes", 100}, {"files", 95}}));

  // A reply without the limits forgets every level.
  apply_quota_reading(json{{"usage", reply["usage"]}});
  // Use without a limit is Unknown, not zero, and that erases the levels 100 and 95 set above. The
  // state is replaced as well, so the old alerts go with it.
  EXPECT_TRUE(quota_levels().empty());
  EXPECT_TRUE(quota_state()->alerts.empty());
}

TEST_F(QuotaReadingTest, TheEngineReadsTheServiceAndKeepsTheLastReadingOnAFailure) {
  auto client = service::api_client();
  StopSignal stop;
  EngineStatus status;
  EngineRun run{client.get(), service().api_base(), issue_key(), "/S", &stop, &status, nullptr};
  read_quota(run);
  auto first = quota_state();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->remaining_bytes.has_value());
  EXPECT_TRUE(first->remaining_files.has_value());

  for (int status_code : {503, 200}) {
    devservice::Rule rule;
    rule.method = "GET";
    rule.path = "/quota";
    rule.status = status_code;
    // The 503 reply carries a valid quota body on purpose: if the status were ignored,
    // remaining_bytes would become 1 and the comparison below would fail. The 200 reply tests the
    // opposite case, a good status with a body that does not parse.
    rule.body = status_code == 200 ? "not json" : R"({"remaining":{"total_bytes":1}})";
    rule.times = 1;
    script(rule);
    read_quota(run);
    EXPECT_EQ(quota_state(), first) << status_code;
  }
  EXPECT_TRUE(warn_lines().empty());
}

}  // namespace
}  // namespace vt::sync
