// The pages' contract files against the native answers: every command of the table is either
// served, with its contract file's arguments accepted and an answer of the file's shape (members,
// their order and their JSON types), or not served yet and refused as an unknown command.
#include <dirent.h>

#include <cstdlib>

#include <fstream>
#include <set>

#include "base/build_settings.h"
#include "desktop/commands/about/eula_texts.h"
#include "desktop/commands/dispatcher/command_table.h"
#include "desktop/commands/dispatcher/commands_test_fixture.h"
#include "desktop/commands/dispatcher/engine_seams.h"
#include "desktop/core/lib/launch/launch_state.h"
#include "desktop/core/settings/accounts.h"
#include "desktop/shell/screenshot/qr_request.h"
#include "desktop/service/api/api_call.h"
#include "desktop/sync/engine/engine.h"
#include "desktop/sync/local_changes/conflicts_file.h"
#include "desktop/sync/paths/paths.h"
#include "desktop/sync/session/session.h"
#include "desktop/sync/tables/file_index.h"
#include "desktop/sync/tables/identity.h"
#include "devservice/service.h"

namespace vt::commands {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testing::CommandsTest;

// Commands of the table whose subsystems have not joined the dispatcher yet.
const std::set<std::string> kNotYetServed = {};

// They start work that outlives the call (the send window's opening, the file dialog, the send
// run) or act on the screenshot overlay that calls them; their own tests follow that work.
const std::set<std::string> kStartWork = {
    "shot_cancel",
    "shot_copy",
    "shot_finish",
    "shot_show",
    "shot_upload",
    "send_add",
    "send_pick",
    "send_run",
    "upload_files",
};

// The pages of versions, shares and trash: served by desktop/commands, and reaching the service.
const std::set<std::string> kServiceLists = {
    "file_versions", "restore_version", "save_version", "share_create", "share_remove",
    "share_update",  "shares_list",     "trash_items",  "trash_purge",  "trash_restore",
};

std::set<std::string> joined(std::set<std::string> names, const std::set<std::string>& more) {
  names.insert(more.begin(), more.end());
  return names;
}

// They reach the service, and are called against the development service in an order that
// makes sense of their arguments (TheCommandsThatReachTheService...).
const std::set<std::string> kReachTheService = joined(
    {
        "sign_in", "sign_out", "status", "quota", "device_login_start", "device_login_poll", "account_add",
        "account_cancel_add", "account_switch", "account_remove", "copy_signed", "about_info", "check_update",
        "install_update",
    },
    kServiceLists);

// The commands of desktop/commands: each has a contract file.
const std::set<std::string> kServedHere = joined({
    "app_info", "clear_log", "conflicts_list", "eula_text", "open_sync_folder", "open_url", "pick_folder",
    "set_auto_pause_settings", "set_auto_update", "set_autostart", "set_copy_after", "set_delete_guard",
    "set_direct_upload", "set_domain_hidden", "set_download_limit", "set_exclude", "set_free_after",
    "set_language", "set_notifications", "set_paused", "set_schedule", "set_shot_quick", "set_shot_settings",
    "set_signed_ttl", "set_strip_meta", "set_sync_folder", "set_upload_limit", "shot_info", "sync_domains",
    "sync_now", "sync_status", "test_notification", "search_files", "reveal", "take_open", "copy_text",
    "copy_signed",
    "confirm_delete", "restore_deleted",
    "conflict_resolve",
    "tray_do",
    "tray_fit",
    "tray_hide",
    "tray_info",
    "set_clip_settings",
    "shot_domains",
    "take_qr",
    "take_screenshot",
    "upload_clipboard",
}, kServiceLists);

std::map<std::string, Json> load_contracts() {
  std::map<std::string, Json> contracts;
  for (const auto& item : fs::directory_iterator(VT_CONTRACTS_DIR)) {
    if (item.path().extension() != ".json") continue;
    std::ifstream in(item.path());
    Json contract = Json::parse(in);
    contracts[contract["command"].get<std::string>()] = contract;
  }
  return contracts;
}

std::string kind_of(const Json& value) {
  if (value.is_null()) return "null";
  if (value.is_boolean()) return "bool";
  if (value.is_number_integer()) return "integer";
  if (value.is_number()) return "number";
  if (value.is_string()) return "string";
  if (value.is_array()) return "array";
  return "object";
}

// The first difference of shape, or nothing. A null in the contract stands for "text or null";
// an empty object for a map with any members; an array's first element for every element.
std::optional<std::string> shape_difference(const Json& expected, const Json& actual, const std::string& at) {
  if (expected.is_null()) {
    if (actual.is_null() || actual.is_string()) return std::nullopt;
    return at + ": text or null expected, got " + kind_of(actual);
  }
  if (kind_of(expected) != kind_of(actual) && !(expected.is_number_float() && actual.is_number())) {
    return at + ": " + kind_of(expected) + " expected, got " + kind_of(actual);
  }
  if (expected.is_object() && !expected.empty()) {
    std::vector<std::string> want, got;
    for (const auto& item : expected.items()) want.push_back(item.key());
    for (const auto& item : actual.items()) got.push_back(item.key());
    if (want != got) return at + ": members " + Json(got).dump() + " instead of " + Json(want).dump();
    for (const auto& item : expected.items()) {
      if (auto d = shape_difference(item.value(), actual[item.key()], at + "." + item.key())) return d;
    }
  }
  if (expected.is_array() && !expected.empty()) {
    for (std::size_t i = 0; i < actual.size(); ++i) {
      if (auto d = shape_difference(expected[0], actual[i], at + "[" + std::to_string(i) + "]")) return d;
    }
  }
  return std::nullopt;
}

class Contracts : public CommandsTest {
 protected:
  // The file the contracts name, indexed in the sync folder they name, and the share verb's
  // request for it waiting.
  void SetUp() override {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");  // the file manager's bus would answer asynchronously
    const fs::path folder = temp.path() / "home" / "Varnotek CDN";
    const fs::path logo = folder / "example.com" / "img" / "logo.png";
    fs::create_directories(logo.parent_path());
    std::ofstream(logo) << "png";
    sync::set_sync_root(folder);
    sync::file_index_clear();
    sync::file_index_put(1, sync::FileEntry{logo, "example.com", "img", "logo.png", {}, {}, 48213});
    core::set_pending_open({"shares", logo.string()});
    {
      std::lock_guard lock(shell::PENDING_QR.mutex);
      shell::PENDING_QR.request = shell::PendingQr{"http://127.0.0.1:18750/cdn/example.com/img/logo.png", "logo.png"};
    }
    app.write_clipboard = [this](const std::string& text) -> Status {
      clipboard.push_back(text);
      return ok();
    };
  }
  void TearDown() override {
    sync::file_index_clear();
    sync::set_sync_root(std::nullopt);
    (void)core::take_pending_open();
  }

  std::vector<std::string> clipboard;

  // Paths of the contract files lie under /home/user; here they lie in the test's own home.
  Json sandboxed(const Json& value) {
    if (value.is_string()) {
      const std::string text = value.get<std::string>();
      if (text.rfind("/home/user", 0) == 0) return (temp.path() / "home").string() + text.substr(10);
      return value;
    }
    if (!value.is_structured()) return value;
    Json copy = value;
    for (auto& item : copy.items()) item.value() = sandboxed(item.value());
    return copy;
  }
};

TEST_F(Contracts, EveryCommandIsServedAsItsContractSaysOrRefusedAsUnknown) {
  const auto contracts = load_contracts();
  // The conflict the contract settles.
  const fs::path logo = temp.path() / "home" / "Varnotek CDN" / "example.com" / "img" / "logo.png";
  sync::forget_conflicts();
  sync::with_conflicts([&](sync::ConflictList& list) {
    list.push_back({2, logo, logo.parent_path() / "logo (copy).png", "2025-03-01 14:05", false});
  });
  for (const auto& name : kServedHere) EXPECT_TRUE(contracts.count(name)) << "no contract file for " << name;
  // A name outside the pages' table stays unknown.
  EXPECT_EQ(call("shot_everything", Json::object()).error,
            core::tr("Команда {command} не найдена", {{"command", "shot_everything"}}));

  for (const CommandSpec& spec : page_commands()) {
    const std::string name(spec.name);
    if (kNotYetServed.count(name)) {
      auto reply = call(name, Json::object());
      EXPECT_FALSE(reply.ok) << name;
      EXPECT_EQ(reply.error, core::tr("Эта возможность недоступна в этой версии")) << name;
      continue;
    }
    auto found = contracts.find(name);
    if (kReachTheService.count(name) || kStartWork.count(name) || found == contracts.end()) continue;
    const Json& contract = found->second;

    dialogs.answer({(temp.path() / "home" / "Новая папка").string()});
    auto reply = call(name, sandboxed(contract["args"]));
    if (name == "eula_text" && !eula_russian()) {
      EXPECT_FALSE(reply.ok) << "the licence texts are missing from the build, and the command says so";
      continue;
    }
    ASSERT_TRUE(reply.ok) << name << ": " << reply.error;
    if (name == "sync_status" && reply.value.is_null()) continue;  // no engine runs here
    const Json expected = sandboxed(contract["result"]);
    if (expected.is_null()) {
      EXPECT_TRUE(reply.value.is_null()) << name << " answers " << reply.value.dump();
      continue;
    }
    auto difference = shape_difference(expected, reply.value, name);
    EXPECT_FALSE(difference) << *difference << "\n  answer: " << reply.value.dump();
  }
}

TEST_F(Contracts, TheStatusRecordOfARunningEngineKeepsTheContractsShape) {
  const auto contracts = load_contracts();
  const Json contract = contracts.at("sync_status")["result"];
  services.engine.snapshot = [&](const sync::SyncEngineHandle&) { return contract; };
  {
    std::lock_guard lock(app.state.sync_mutex);
    app.state.sync.emplace();
  }
  auto reply = call("sync_status");
  {
    std::lock_guard lock(app.state.sync_mutex);
    app.state.sync.reset();
  }
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(reply.value.dump(), contract.dump()) << "passed on as the engine gives it, members in order";
}

// Against the development service: a device sign-in started and polled, a key sign-in, the
// account's status and quota, the running engine's status record, a signed link, an account
// added, given up, added again, left and removed, and the sign-out; each answer in its contract's
// shape.
class ServiceContracts : public Contracts {
 protected:
  void SetUp() override {
    Contracts::SetUp();
    auto started = devservice::DevService::start(devservice::Options{temp.path() / "service"});
    ASSERT_TRUE(started) << started.error().message;
    service = std::move(*started);
    auto key = service->state().issue_key("demo", "Рабочий ноутбук", devservice::KeyKind::Plain);
    ASSERT_TRUE(key);
    demo_key = *key;
    sync::clear_session();
    services.engine = engine_seams();  // the status record of the engine that the sign-in starts
  }
  void TearDown() override {
    sync::sync_stop(app, sync::Unregister::No);
    sync::clear_session();
    Contracts::TearDown();
  }

  // Calls the command with these arguments and checks the answer against its contract.
  // `nullable` names members the contract shows filled that this run may leave null.
  Json expect_contract(const std::string& name, const Json& args, const std::vector<std::string>& nullable = {}) {
    const Json contract = contracts.at(name);
    auto reply = call(name, args);
    EXPECT_TRUE(reply.ok) << name << ": " << reply.error;
    if (!reply.ok) return nullptr;
    Json expected = sandboxed(contract["result"]);
    for (const auto& member : nullable) expected[member] = nullptr;
    if (expected.is_null()) {
      EXPECT_TRUE(reply.value.is_null()) << name << " answers " << reply.value.dump();
    } else {
      auto difference = shape_difference(expected, reply.value, name);
      EXPECT_FALSE(difference) << *difference << "\n  answer: " << reply.value.dump();
    }
    return reply.value;
  }

  const std::map<std::string, Json> contracts = load_contracts();
  std::unique_ptr<devservice::DevService> service;
  std::string demo_key;
};

TEST_F(ServiceContracts, TheCommandsThatReachTheServiceAnswerInTheirContractsShape) {
  const std::string api = service->api_base();
  Json device = expect_contract("device_login_start", {{"server", api}});
  EXPECT_EQ(expect_contract("device_login_poll", Json::object()), "pending");
  ASSERT_TRUE(call("device_login_cancel").ok);

  expect_contract("sign_in", {{"server", api}, {"key", demo_key}});
  Json status = expect_contract("status", Json::object());
  EXPECT_EQ(status.value("key_name", ""), "Рабочий ноутбук");
  expect_contract("quota", Json::object());
  Json about = expect_contract("about_info", Json::object());
  EXPECT_EQ(about.value("api_version", ""), std::string(build::kVersion)) << "the service answers its version";
  // Whatever the build's update endpoint answers, the check answers with the status record.
  Json update = expect_contract("check_update", Json::object(), {"checked"});
  EXPECT_TRUE(update["checked"].is_string()) << update.dump();
  auto install = call("install_update");
  EXPECT_FALSE(install.ok);
  EXPECT_EQ(install.error, core::tr("Новой версии нет"));
  {
    std::lock_guard lock(app.state.sync_mutex);
    ASSERT_TRUE(app.state.sync) << "a sign-in starts the engine";
  }
  // No poll has finished (the apply step is not built in here), so there is no last sync yet.
  Json record = expect_contract("sync_status", Json::object(), {"last_sync"});
  EXPECT_EQ(record.value("folder", ""), (temp.path() / "home" / "Varnotek CDN").string());

  auto listing = service::api_call("GET", "/sync/changes?limit=1");
  ASSERT_TRUE(listing) << listing.error().message;
  const auto& change = (*listing)["changes"][0];
  expect_contract("copy_signed", {{"url", sync::cdn_url_of({change["domain"], change["folder"], change["stored_name"]})}});
  ASSERT_EQ(clipboard.size(), 1u);
  EXPECT_NE(clipboard[0].find("sig="), std::string::npos) << clipboard[0];

  // The file pages' commands on the demo account's files: a file's versions, one saved and made
  // current again; a share made, listed, switched off and removed; a file trashed, listed,
  // restored, trashed again and purged.
  const std::string plan = std::string(build::kCdnBase) + "/demo-site/docs/readme.md";
  const Json versions = expect_contract("file_versions", {{"url", plan}});
  ASSERT_FALSE(versions["versions"].empty()) << "the demo account's file has earlier versions";
  const std::int64_t version = versions["versions"][0]["id"];
  dialogs.answer({(temp.path() / "home" / "readme (old).md").string()});
  expect_contract("save_version", {{"id", version}, {"name", "readme (old).md"}});
  expect_contract("restore_version", {{"url", plan}, {"id", version}});
  const std::string photo = std::string(build::kCdnBase) + "/demo-site/img/Team photo 2024.png";
  const Json share = expect_contract(
      "share_create", {{"url", photo}, {"ttl", 3600}, {"maxDownloads", 5}, {"name", "Для команды"}, {"password", nullptr}});
  ASSERT_TRUE(share["share"].is_object());
  const Json shares = expect_contract("shares_list", Json::object());
  for (const auto& listed : shares["shares"]) EXPECT_EQ(listed["file_url"], photo) << "the plain address";
  expect_contract("share_update", {{"id", share["share"]["id"]}, {"patch", {{"enabled", false}}}});
  expect_contract("share_remove", {{"id", share["share"]["id"]}});
  ASSERT_TRUE(service::api_call("POST", "/trash", nlohmann::json{{"urls", {plan}}}));
  const Json trash = expect_contract("trash_items", Json::object());
  std::int64_t trashed = 0;
  for (const auto& item : trash["items"])
    if (item["filename"] == "readme.md") trashed = item["id"];
  expect_contract("trash_restore", {{"ids", {trashed}}});
  ASSERT_TRUE(service::api_call("POST", "/trash", nlohmann::json{{"urls", {plan}}}));
  expect_contract("trash_purge", {{"ids", {trashed}}, {"all", false}});

  const std::string signed_in = core::active_account();
  expect_contract("account_add", Json::object());
  EXPECT_NE(core::active_account(), signed_in);
  expect_contract("account_cancel_add", Json::object());
  EXPECT_EQ(core::active_account(), signed_in);
  expect_contract("account_add", Json::object());
  const std::string added = core::active_account();
  expect_contract("account_switch", {{"id", signed_in}});
  EXPECT_EQ(core::active_account(), signed_in);
  expect_contract("account_remove", {{"id", added}});
  expect_contract("sign_out", Json::object());
  EXPECT_EQ(call("status").value.value("signed_in", true), false);
}

TEST(ContractShape, TellsMembersOrderAndKindsApart) {
  const Json expected = Json::parse(R"({"a": 1, "b": [{"x": "s"}], "c": null, "d": {}})");
  EXPECT_FALSE(shape_difference(expected, Json::parse(R"({"a": 5, "b": [], "c": "t", "d": {"k": 1}})"), "r"));
  EXPECT_FALSE(shape_difference(expected, Json::parse(R"({"a": 5, "b": [{"x": "y"}], "c": null, "d": {}})"), "r"));
  EXPECT_TRUE(shape_difference(expected, Json::parse(R"({"b": [], "a": 5, "c": null, "d": {}})"), "r"));
  EXPECT_TRUE(shape_difference(expected, Json::parse(R"({"a": "5", "b": [], "c": null, "d": {}})"), "r"));
  EXPECT_TRUE(shape_difference(expected, Json::parse(R"({"a": 5, "b": [{"x": 1}], "c": null, "d": {}})"), "r"));
  EXPECT_TRUE(shape_difference(expected, Json::parse(R"({"a": 5, "b": [], "c": 3, "d": {}})"), "r"));
  EXPECT_TRUE(shape_difference(expected, Json::parse(R"({"a": 5, "b": [], "c": null})"), "r"));
}

}  // namespace
}  // namespace vt::commands
