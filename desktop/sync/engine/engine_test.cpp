/*
 * Drives sync_start, sync_stop and switch_active_account on the test's thread while the real
 * engine thread polls the in-process service. A typical test saves settings, stores a key, starts
 * the engine, waits for a state such as "idle" or "error", and then checks the status, the logged
 * requests, the cloud-files calls and the process-wide tables. Settings, active account and key
 * must be in place before the start, which otherwise returns without effect. Session, flags and
 * exclusions belong to the process and not to the App, so tests put back values that would disturb
 * the next one.
 */
#include "desktop/sync/engine/engine.h"

#include <gtest/gtest.h>

#include "base/fake_clock.h"
#include "desktop/core/settings/accounts.h"
#include "desktop/core/settings/settings.h"
#include "desktop/service/host/host_routing.h"
#include "desktop/sync/accounts_switch/accounts_switch.h"
#include "desktop/sync/activities/activities.h"
#include "desktop/sync/engine/engine_service_testing.h"
#include "desktop/sync/paths/path_sets.h"
#include "desktop/sync/session/session.h"
#include "desktop/sync/tables/change_records.h"
#include "desktop/sync/tables/engine_flags.h"
#include "desktop/sync/tables/quota_state.h"
#include "desktop/upload/exclusions/exclusions.h"
#include "devservice/service.h"
#include "platform/credentials_fake.h"
#include "platform/known_folders_fake.h"

namespace vt::sync {
namespace {

using devservice::Rule;

// A real engine against the development service on a real sync folder: the tick sleeps are
// real, but the poll that matters runs at once at the first tick, and a stop cuts a sleep short.
class Engine : public testing::ServiceEngineTest {
 protected:
  // The base goes first because its quiet_parts sets these same two steps and would replace the
  // recorders. sync_start and sync_stop call them on the calling thread, so the members they write
  // need no lock.
  void SetUp() override {
    ServiceEngineTest::SetUp();
    with_parts([this](EngineParts& parts) {
      parts.apply_bandwidth_schedule = [this](const core::Settings& s) { schedules_.push_back(s.upload_limit_kbps); };
      parts.forget_conflicts = [this] { ++conflicts_forgotten_; };
    });
  }

  core::Account account(const std::string& id, const std::string& folder) {
    return core::Account{id, "", service_->api_base(), (temp_.path() / folder).string(), {}};
  }
  // sync_start takes the server and folder from the top-level settings, not from the account list,
  // so the active account's values are copied up. It also asks core::active_account() whose key to
  // use, hence the separate set_active_account after the save.
  void save(const std::vector<core::Account>& accounts, const std::string& active,
            const std::function<void(core::Settings&)>& more = {}) {
    core::Settings settings;
    settings.accounts = accounts;
    settings.active = active;
    for (const auto& a : accounts) {
      if (a.id != active) continue;
      settings.server = a.server;
      settings.sync_folder = a.sync_folder;
    }
    // Runs last, so a test can override anything set above, the copied server and folder included.
    if (more) more(settings);
    ASSERT_TRUE(core::save_settings(folders_, settings));
    core::set_active_account(active);
  }
  // A failed issue is reported here and yields an empty key, so the caller goes on to its own
  // checks without reading a missing value.
  std::string issue() {
    auto key = service_->state().issue_key(service_->state().demo_account().id, "Тест", devservice::KeyKind::Plain);
    EXPECT_TRUE(key);
    return key.value_or("");
  }
  // Every later poll of the feed gets an empty last page.
  void serve_empty_feed() {
    Rule rule;
    rule.path = "/sync/changes";
    rule.body = R"({"changes":[],"next_cursor":"c0","has_more":false})";
    service_->control().add_rule(rule);
  }
  // Keeps the order of the service's request log: the tests read the front as the first poll and
  // the back as the latest.
  std::vector<devservice::LoggedRequest> polls() {
    std::vector<devservice::LoggedRequest> out;
    for (auto& request : service_->control().requests())
      if (request.path == "/sync/changes") out.push_back(request);
    return out;
  }
  // Copies the shared pointer under the engine lock, so the status stays readable even if a stop
  // empties the slot right after. Null means that no handle is in the slot; an engine that ended
  // by itself still has one.
  std::shared_ptr<EngineStatus> status() {
    std::lock_guard lock(app_.state.sync_mutex);
    return app_.state.sync ? app_.state.sync->engine_status : nullptr;
  }
  std::string state() {
    auto s = status();
    return s ? s->copy().state : "";
  }
  // A thread that has finished but is not joined keeps its id, so equal ids before and after a
  // start prove that the handle was not replaced, even for an engine that has already ended.
  std::thread::id engine_thread() {
    std::lock_guard lock(app_.state.sync_mutex);
    return app_.state.sync ? app_.state.sync->thread.get_id() : std::thread::id();
  }
  // Must match the id under which the engine registers the folder. For user id 1000 and account
  // "acc" it ends in "S-1-22-1-1000!acc".
  std::string root_id(const std::string& account) {
    return "Varnotek.CDN!S-1-22-1-" + std::to_string(::getuid()) + "!" + account;
  }

  // One upload limit for each start that got as far as applying the settings, so an empty list
  // shows that a start returned early.
  std::vector<std::uint64_t> schedules_;
  int conflicts_forgotten_ = 0;
};

TEST_F(Engine, AStartRegistersAndConnectsTheFolderAndPolls) {
  const std::string key = issue();
  save({account("default", "Sync")}, "default", [](core::Settings& s) { s.paused = false; });
  ASSERT_TRUE(keys_.store_api_key("default", key));
  serve_empty_feed();

  sync_start(app_);
  ASSERT_TRUE(status());
  ASSERT_TRUE(eventually([&] { return state() == "idle"; })) << state();
  auto s = status()->copy();
  // Compared in resolved form, since the temp directory itself may be reached through a link.
  EXPECT_EQ(s.folder, std::filesystem::canonical(temp_.path() / "Sync").string());
  EXPECT_TRUE(s.last_sync);
  EXPECT_FALSE(s.error);
  EXPECT_EQ(current_session(), (Session{service_->api_base(), key}));
  auto info = layer_->find_sync_root(root_id("default"));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->display_name_resource, "Varnotek CDN");
  auto first = polls();
  ASSERT_FALSE(first.empty());
  // A new run holds no cursor, so its first request carries the page limit alone.
  EXPECT_EQ(first[0].query, "limit=500");
  EXPECT_EQ(first[0].headers.at("x-api-key"), key);
  EXPECT_EQ(first[0].headers.at("user-agent"), "Varnotek-CDN-Desktop/0.37.0");
  EXPECT_EQ(log_texts("info"), (std::vector<std::string>{"Папка подключена: " + s.folder}));

  sync_stop(app_, Unregister::No);
  EXPECT_FALSE(status());
  EXPECT_TRUE(layer_->find_sync_root(root_id("default")));  // a plain stop keeps the registration
  // The disconnect happens as the engine thread unwinds, and sync_stop joins that thread, so the
  // call is already in the list here.
  const auto calls = layer_->calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "disconnect_sync_root 1"), calls.end());
  EXPECT_EQ(current_session(), (Session{service_->api_base(), key}));
}

// Two hundred pages at 20 ms each take at least 4 seconds, and has_more keeps one poll going
// through them. The stop comes after three requests, so a total under 20 shows that the listing
// was cut off between pages.
TEST_F(Engine, AStopIsNotHeldUpByALongListing) {
  save({account("default", "Sync")}, "default");
  ASSERT_TRUE(keys_.store_api_key("default", issue()));
  for (int page = 1; page <= 200; ++page) {
    Rule rule;
    rule.path = "/sync/changes";
    rule.delay_ms = 20;
    rule.body = R"({"changes":[{"id":)" + std::to_string(page) +
                R"(,"domain":"d","name":"n","stored_name":"s"}],"next_cursor":"c)" + std::to_string(page) +
                R"(","has_more":true})";
    rule.times = 1;
    service_->control().add_rule(rule);
  }
  sync_start(app_);
  ASSERT_TRUE(eventually([&] { return polls().size() >= 3; }));
  sync_stop(app_, Unregister::No);
  // The thread is joined by now, so this count is final.
  const std::size_t asked = polls().size();
  EXPECT_LT(asked, 20u) << "the stop waited for the listing";
  EXPECT_EQ(SERVER_FAILURES.load(), 0u);  // a stop is no failure of the service
}

TEST_F(Engine, ASecondStartReappliesTheSettingsAndStartsNothing) {
  save({account("default", "Sync")}, "default");
  ASSERT_TRUE(keys_.store_api_key("default", issue()));
  serve_empty_feed();
  sync_start(app_);
  const auto thread = engine_thread();

  // A session that differs from the account's own: if the second start published again, the check
  // below would find the account's key instead.
  set_session(Session{"http://elsewhere", "other"});
  // From 0 to the saved 3 is a change, so the exchange in the start raises FREE_SPACE_RUN_NOW. The
  // quiet free-space worker only waits and leaves the flag alone.
  FREE_AFTER_DAYS.store(0);
  FREE_SPACE_RUN_NOW.store(false);
  save({account("default", "Sync")}, "default", [](core::Settings& s) {
    s.exclude = {"*.tmp"};
    // Spaces and capitals are there on purpose: the domain has to match as "photos".
    s.hidden_domains = {" Photos "};
    s.strip_meta = false;
    s.direct_upload = false;
    s.delete_guard = 7;
    s.free_after_days = 3;
    s.upload_limit_kbps = 64;
    s.paused = true;
  });
  sync_start(app_);
  EXPECT_EQ(engine_thread(), thread);
  EXPECT_EQ(upload::exclude_patterns(), std::vector<std::string>{"*.tmp"});
  EXPECT_TRUE(upload::is_domain_hidden("photos"));
  EXPECT_FALSE(STRIP_META_ON.load());
  EXPECT_FALSE(service::upload_routing().direct_upload_on());
  EXPECT_EQ(DELETE_GUARD_LIMIT.load(), 7u);
  EXPECT_EQ(FREE_AFTER_DAYS.load(), 3u);
  EXPECT_TRUE(FREE_SPACE_RUN_NOW.load());
  EXPECT_EQ(schedules_.back(), 64u);
  EXPECT_EQ(current_session(), (Session{"http://elsewhere", "other"}));  // left as it was
  // The saved settings say paused, but a start reads that value only when it fills an empty slot.
  EXPECT_FALSE(PAUSED.load());

  // The same free-after days again raise no request for an age pass.
  FREE_SPACE_RUN_NOW.store(false);
  sync_start(app_);
  EXPECT_FALSE(FREE_SPACE_RUN_NOW.load());
  service::upload_routing().set_direct_upload_on(true);
  STRIP_META_ON.store(true);
  upload::apply_exclude_patterns({});
  upload::apply_hidden_domains({});
}

// The key is looked up before any setting is applied, so the saved pattern and pause must leave no
// trace.
TEST_F(Engine, WithoutAKeyAStartChangesNothingAtAll) {
  save({account("default", "Sync")}, "default", [](core::Settings& s) {
    s.exclude = {"*.bak"};
    s.paused = true;
  });
  sync_start(app_);
  EXPECT_FALSE(status());
  EXPECT_FALSE(current_session());
  EXPECT_TRUE(upload::exclude_patterns().empty());
  EXPECT_FALSE(PAUSED.load());
  EXPECT_TRUE(schedules_.empty());

  // Now a key is stored but reading it fails, which has to end the start just as a missing key
  // does.
  credentials_.fail_read = platform::ERROR_NO_SUCH_LOGON_SESSION;
  ASSERT_TRUE(keys_.store_api_key("default", "k"));
  core::KeyStore failing{credentials_, key_clock_};
  core::App other{folders_, failing};
  sync_start(other);
  EXPECT_FALSE(other.state.sync);
}

TEST_F(Engine, AStopForgetsTheAccountsStateInMemoryAndKeepsTheRest) {
  save({account("default", "Sync")}, "default");
  ASSERT_TRUE(keys_.store_api_key("default", issue()));
  serve_empty_feed();
  sync_start(app_);
  ASSERT_TRUE(eventually([&] { return state() == "idle"; }));
  // One entry goes into each table that a stop empties. QUOTA_REFRESH is lowered so that the stop
  // has to raise it, while the pause, the activity and the queued delete must survive.
  file_index_put(1, FileEntry{"/x", "d", "", "x", {}, {}, 1});
  identity_cache_put("/y", {"d", "", "y"});
  local_edits_put("/z", Change{});
  push_recent("/", "/r", {"d", "", "r"}, 1, false);
  set_quota_state(QuotaReading{1, 2, 3, 4, {{"bytes", 85, false}}});
  QUOTA_REFRESH.store(false);
  PAUSED.store(true);
  const auto activity = activity_begin("upload", "keeps", 1);
  mark_delete_queued("/q");

  sync_stop(app_, Unregister::No);
  EXPECT_EQ(file_index_size(), 0u);
  EXPECT_TRUE(identity_cache_entries().empty());
  EXPECT_TRUE(local_edits_copy().empty());
  EXPECT_TRUE(recent_uploads().empty());
  EXPECT_FALSE(quota_state());
  EXPECT_TRUE(QUOTA_REFRESH.load());
  EXPECT_EQ(conflicts_forgotten_, 1);
  EXPECT_TRUE(PAUSED.load());
  EXPECT_TRUE(is_delete_queued("/q"));
  EXPECT_EQ(activities().size(), 1u);
  EXPECT_FALSE(core::log_entries().empty());
  EXPECT_TRUE(current_session());
  activity_end(activity);
  PAUSED.store(false);
}

TEST_F(Engine, AnUnregisteringStopRemovesTheRootTheEngineRegisteredAndTheSession) {
  save({account("acc", "Sync")}, "acc");
  ASSERT_TRUE(keys_.store_api_key("acc", issue()));
  serve_empty_feed();
  sync_start(app_);
  // The root is registered on the engine thread; a stop before that would find no id to
  // unregister.
  ASSERT_TRUE(eventually([&] { return state() == "idle"; }));
  ASSERT_TRUE(layer_->find_sync_root(root_id("acc")));
  sync_stop(app_, Unregister::Yes);
  EXPECT_FALSE(layer_->find_sync_root(root_id("acc")));
  EXPECT_FALSE(current_session());
}

// The refused registration ends the thread, but its handle stays in the slot with the error
// readable. A further start sees the slot taken and only applies settings again.
TEST_F(Engine, AnEngineThatEndedByItselfStaysUntilStopped) {
  save({account("acc", "Sync")}, "acc");
  ASSERT_TRUE(keys_.store_api_key("acc", issue()));
  layer_->inject_failure(platform::CloudOp::RegisterSyncRoot, platform::hresult_from_win32(platform::ERROR_ACCESS_DENIED));
  sync_start(app_);
  ASSERT_TRUE(eventually([&] { return state() == "error"; }));
  const auto thread = engine_thread();
  sync_start(app_);
  EXPECT_EQ(engine_thread(), thread);  // not replaced

  // Nothing was registered, so nothing is unregistered; the session goes all the same.
  sync_stop(app_, Unregister::Yes);
  const auto calls = layer_->calls();
  // Matches the start of the text, so calls beginning with "register" are not counted.
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("unregister", 0) == 0; }), 0);
  EXPECT_FALSE(current_session());
  EXPECT_FALSE(status());
}

// Registration succeeds and only the connection fails. The engine must have left the root id in
// the shared slot by then, or the sign-out would leave the root behind.
TEST_F(Engine, AFailedConnectionStillLetsSignOutUnregisterTheRoot) {
  save({account("acc", "Sync")}, "acc");
  ASSERT_TRUE(keys_.store_api_key("acc", issue()));
  layer_->inject_failure(platform::CloudOp::ConnectSyncRoot, platform::hresult_from_win32(platform::ERROR_ACCESS_DENIED));
  sync_start(app_);
  ASSERT_TRUE(eventually([&] { return state() == "error"; }));
  ASSERT_TRUE(layer_->find_sync_root(root_id("acc")));
  sync_stop(app_, Unregister::Yes);
  EXPECT_FALSE(layer_->find_sync_root(root_id("acc")));
}

TEST_F(Engine, AnUnregisteringStopWithoutAnEngineStillClearsTheSession) {
  set_session(Session{"http://x", "revoked"});
  sync_stop(app_, Unregister::No);
  EXPECT_TRUE(current_session());
  sync_stop(app_, Unregister::Yes);
  EXPECT_FALSE(current_session());
  EXPECT_TRUE(layer_->calls().empty());
}

// The start still creates a thread, which sets the error and returns before the first tick, so the
// feed is not asked.
TEST_F(Engine, WithoutTheCloudFilesLayerTheEngineEndsAndSaysWhy) {
  save({account("default", "Sync")}, "default");
  ASSERT_TRUE(keys_.store_api_key("default", issue()));
  with_parts([](EngineParts& parts) { parts.cloud_files = nullptr; });
  sync_start(app_);
  ASSERT_TRUE(eventually([&] { return state() == "error"; }));
  EXPECT_EQ(status()->copy().error,
            "Не удалось подключить папку к Проводнику: слой облачных файлов не подключён");
  EXPECT_TRUE(polls().empty());
}

TEST_F(Engine, ASwitchStopsOneEngineAndStartsTheOtherWithItsFolderAndKey) {
  const std::string key_a = issue(), key_b = issue();
  save({account("a", "A"), account("b", "B")}, "a");
  ASSERT_TRUE(keys_.store_api_key("a", key_a));
  ASSERT_TRUE(keys_.store_api_key("b", key_b));
  serve_empty_feed();
  sync_start(app_);
  ASSERT_TRUE(eventually([&] { return state() == "idle"; }));
  // Holding the old status keeps its address in use, so the new engine's status cannot compare
  // equal to it by chance.
  const auto first = status();

  ASSERT_TRUE(switch_active_account(app_, "b"));
  ASSERT_TRUE(eventually([&] { return state() == "idle"; }));
  EXPECT_NE(status(), first);
  EXPECT_EQ(status()->copy().folder, std::filesystem::canonical(temp_.path() / "B").string());
  EXPECT_EQ(current_session(), (Session{service_->api_base(), key_b}));
  EXPECT_EQ(polls().back().headers.at("x-api-key"), key_b);
  EXPECT_TRUE(layer_->find_sync_root(root_id("a")));  // a switch keeps the other's root
  auto info = layer_->find_sync_root(root_id("b"));
  ASSERT_TRUE(info);
  // The root is shown under the folder's name "B", not the account id "b".
  EXPECT_EQ(info->display_name_resource, "B");

  // An account without a key: no engine, and no key of the other account left behind.
  save({account("a", "A"), account("b", "B"), account("c", "C")}, "b");
  // Without a key sync_start returns before it publishes a session, so the switch itself has to
  // see to it that the old one goes.
  ASSERT_TRUE(switch_active_account(app_, "c"));
  EXPECT_FALSE(status());
  EXPECT_FALSE(current_session());
}

}  // namespace
}  // namespace vt::sync
