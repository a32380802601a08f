/*
 * Tests the single-file commands by calling them by name through the command fixture, so the
 * argument handling is covered along with the functions. FileCommands gives each test an empty
 * index and a sync folder under the temporary directory; tests add index entries and create real
 * files only where the disk matters. CopySigned builds on it with an in-process service and a
 * session, and reads the service's request log to see which lifetime was asked for. The order of
 * set-up matters there: the session must exist before the first service call.
 */
#include "desktop/commands/file_commands/file_commands.h"

#include <cstdlib>

#include "base/build_settings.h"

#include "desktop/commands/dispatcher/commands_test_fixture.h"
#include "desktop/core/lib/launch/launch_state.h"
#include "desktop/service/api/api_call.h"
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

// A sync folder whose index the test fills; the index, the identity cache and SYNC_ROOT are
// process-wide, so each test leaves them as it found them.
class FileCommands : public CommandsTest {
 protected:
  void SetUp() override {
    // The folder sits one level down in "home" so that tests can put siblings and outside files
    // next to it.
    root = temp.path() / "home" / "Varnotek CDN";
    fs::create_directories(root);
    sync::set_sync_root(root);
    sync::file_index_clear();
    sync::identity_cache_clear();
    (void)core::take_pending_open();
  }
  void TearDown() override {
    sync::file_index_clear();
    sync::identity_cache_clear();
    sync::set_sync_root(std::nullopt);
    (void)core::take_pending_open();
  }

  // An indexed file at <root>/<domain>/<folder>/<local name>, stored on the service as `stored`.
  fs::path index(std::int64_t id, const std::string& domain, const std::string& folder, const std::string& local,
                 const std::string& stored, std::int64_t size = 10) {
    // Only the index learns of this file; nothing is written to disk. The local name goes into the
    // path and the stored name into its own field, so the two can differ.
    fs::path path = root / domain;
    if (!folder.empty()) path /= folder;
    path /= local;
    sync::file_index_put(id, sync::FileEntry{path, domain, folder, stored, {}, {}, size});
    return path;
  }

  std::vector<std::string> names(const Json& results) {
    std::vector<std::string> out;
    for (const auto& item : results) out.push_back(item["name"].get<std::string>());
    return out;
  }

  fs::path root;
};

TEST_F(FileCommands, SearchMatchesEveryWordInTheLowerCasedNameOrStoredName) {
  const fs::path cat = index(1, "site", "img", "Cat.PNG", "Cat.PNG", 48213);
  index(2, "site", "img", "dog.jpg", "dog.jpg");
  index(3, "site", "docs", "Отчёт ΣΟΦΊΑ.pdf", "Отчёт ΣΟΦΊΑ.pdf");
  // Renamed here while its upload is pending: the stored name still finds it.
  index(4, "site", "", "local name.txt", "name-on-the-service.txt");
  struct Case {
    std::string query;
    std::vector<std::string> found;
  };
  // A blank query, including one of Unicode spaces only, finds nothing and not everything. A
  // no-break space separates words like a plain one. "img horse" fails on its one missing word,
  // and "png.cat" is a single word that occurs nowhere, though both its halves do. "SERVICE"
  // matches the stored name, yet the answer shows the local one.
  const Case cases[] = {
      {"", {}},
      {" \t\u3000\u2028 ", {}},
      {"IMG png", {"site/img/Cat.PNG"}},
      {"  cat\u00a0\u00a0site  ", {"site/img/Cat.PNG"}},
      {"img", {"site/img/Cat.PNG", "site/img/dog.jpg"}},
      {"img horse", {}},
      {"ОТЧЁТ", {"site/docs/Отчёт ΣΟΦΊΑ.pdf"}},
      {"ΣΟΦΊΑ", {"site/docs/Отчёт ΣΟΦΊΑ.pdf"}},  // the final sigma lowers alike on both sides
      {"SERVICE", {"site/local name.txt"}},
      {"png.cat", {}},
  };
  for (const auto& c : cases) {
    auto reply = call("search_files", {{"query", c.query}});
    ASSERT_TRUE(reply.ok) << c.query << ": " << reply.error;
    EXPECT_EQ(names(reply.value), c.found) << c.query;
  }

  auto reply = call("search_files", {{"query", "cat"}});
  ASSERT_EQ(reply.value.size(), 1u);
  const Json& hit = reply.value[0];
  // Comparing the dumped text checks the order of the members together with their values.
  EXPECT_EQ(hit.dump(), Json({{"name", "site/img/Cat.PNG"},
                              {"url", sync::cdn_url_of({"site", "img", "Cat.PNG"})},
                              {"size", 48213},
                              {"path", cat.string()}})
                            .dump())
      << "members in the contract's order: name, url, size, path";
}

TEST_F(FileCommands, SearchKeepsTheFirst200ByLowerCasedNameAndIndexOrderAmongEqualOnes) {
  // Ids run against the names, so the index's order is not the answer's.
  for (int i = 0; i < 250; ++i) {
    char name[32];
    // Zero padding makes the text order equal the numeric order, which the expected positions
    // below rely on. The ids run from 1000 down to 751, the reverse of the names.
    std::snprintf(name, sizeof name, "f%03d.txt", i);
    index(1000 - i, "site", "", name, name);
  }
  // Equal once lower-cased: the index's order (by id) decides.
  index(1, "site", "", "F000.TXT", "F000.TXT");
  auto reply = call("search_files", {{"query", "TXT"}});
  ASSERT_TRUE(reply.ok) << reply.error;
  auto found = names(reply.value);
  // 251 entries match and 200 stay. "F000.TXT" (id 1) and "f000.txt" (id 1000) share a key and
  // take places 0 and 1, so place n holds number n - 1 from there on, and the last place, 199,
  // holds f198.
  ASSERT_EQ(found.size(), kSearchLimit);
  EXPECT_EQ(found[0], "site/F000.TXT");
  EXPECT_EQ(found[1], "site/f000.txt");
  EXPECT_EQ(found[2], "site/f001.txt");
  EXPECT_EQ(found.back(), "site/f198.txt");
}

TEST_F(FileCommands, SearchWithoutASyncFolderNamesTheWholePath) {
  const fs::path cat = index(1, "site", "img", "cat.png", "cat.png");
  // The entry was indexed while the root was set and keeps its absolute path, so dropping the root
  // changes only how the file is named.
  sync::set_sync_root(std::nullopt);
  auto reply = call("search_files", {{"query", "cat"}});
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(names(reply.value), std::vector<std::string>{cat.string()});
}

TEST_F(FileCommands, RevealShowsOnlyWhatLiesInTheSyncFolder) {
  unsetenv("DBUS_SESSION_BUS_ADDRESS");  // the file manager's bus would answer asynchronously
  fs::create_directories(root / "site" / "img");
  std::ofstream(root / "site" / "img" / "cat.png") << "png";
  // This folder's path begins with the whole text of the sync folder's path, so a plain string
  // prefix test would wrongly accept it.
  fs::create_directories(temp.path() / "home" / "Varnotek CDN2");
  std::ofstream(temp.path() / "home" / "Varnotek CDN2" / "a.txt") << "a";
  std::ofstream(temp.path() / "home" / "secret.txt") << "s";

  const std::string outside = "Файл не в папке Varnotek CDN: ";
  const std::string r = root.string();
  const std::string home = (temp.path() / "home").string();
  struct Case {
    std::string path;
    std::string refusal;  // empty: revealed
  };
  // The last case lies inside the folder and passes the path check; its error comes from the
  // opener, which finds no such file. It must therefore differ from the refusal the outside paths
  // get.
  const Case cases[] = {
      {r + "/site/img/cat.png", ""},
      {r + "//site/./img/cat.png", ""},
      {home + "/Varnotek CDN2/a.txt", outside},                  // a sibling that only starts alike
      {home + "/varnotek cdn/site/img/cat.png", outside},        // names keep their letter case
      {r + "/../secret.txt", outside},                           // judged by where it leads
      {"Varnotek CDN/site/img/cat.png", outside},                // relative to wherever we run
      {"", outside},
      {r + "/site/img/gone.png", "Путь не найден: " + r + "/site/img/gone.png"},
  };
  for (const auto& c : cases) {
    auto reply = call("reveal", {{"path", c.path}});
    if (c.refusal.empty()) {
      EXPECT_TRUE(reply.ok) << c.path << ": " << reply.error;
    } else {
      ASSERT_FALSE(reply.ok) << c.path;
      // The refusal quotes the path exactly as it was asked, not its normalised form, so `outside`
      // is completed with the case's own path. Other messages are compared whole.
      EXPECT_EQ(reply.error, c.refusal == outside ? outside + c.path : c.refusal) << c.path;
    }
  }
  // Only the two accepted paths reached the file manager, each as its folder.
  auto started = launcher.started();
  ASSERT_EQ(started.size(), 2u);
  std::string folder_uri = "file://" + r + "/site/img";
  // The folder reaches the launcher as a URI, where the space in "Varnotek CDN" is written %20.
  // Only the first space is replaced, so the temporary directory's own path must not contain one.
  folder_uri.replace(folder_uri.find(' '), 1, "%20");
  for (const auto& argv : started) EXPECT_EQ(argv.back(), folder_uri);

  // The path is one accepted above, so the missing sync folder is the only reason left for
  // refusing it.
  sync::set_sync_root(std::nullopt);
  auto reply = call("reveal", {{"path", r + "/site/img/cat.png"}});
  EXPECT_EQ(reply.error, outside + r + "/site/img/cat.png") << "no sync folder: nothing is inside it";
}

TEST_F(FileCommands, TakeOpenDescribesTheFileOnceAndSaysWhyWhenThereIsNone) {
  // The logo exists in the index but not on disk, which shows that take_open needs only the
  // identity. "new.txt" below is the opposite: on disk, but not indexed.
  const fs::path logo = index(5, "site", "img", "my logo.png", "my logo.png");
  fs::create_directories(root / "site" / "docs");
  std::ofstream(root / "site" / "new.txt") << "not uploaded";

  EXPECT_TRUE(call("take_open").value.is_null()) << "no request waits";

  core::set_pending_open({"versions", logo.string()});
  auto reply = call("take_open");
  ASSERT_TRUE(reply.ok) << reply.error;
  const std::string base(build::kCdnBase);
  EXPECT_EQ(reply.value.dump(),
            Json({{"page", "versions"},
                  {"file",
                   {{"name", "site/img/my logo.png"},
                    {"url", base + "/site/img/my logo.png"},
                    {"link", base + "/site/img/my%20logo.png"},
                    {"path", logo.string()}}},
                  {"error", nullptr}})
                .dump());
  EXPECT_TRUE(call("take_open").value.is_null()) << "a request is taken once";

  struct Case {
    std::string path;
    std::string error;
  };
  // One case for each way to fail: a folder is caught by the directory check, a file in the sync
  // folder without an identity counts as not uploaded yet, and a path outside the folder is turned
  // down by the identity lookup. The messages name only the last part of the path.
  const Case cases[] = {
      {(root / "site" / "docs").string(), "Это папка, а не файл: docs"},
      {(root / "site" / "new.txt").string(), "Файл ещё не загружен на CDN: new.txt"},
      {(temp.path() / "home" / "elsewhere.txt").string(), "Файл не в папке Varnotek CDN: elsewhere.txt"},
  };
  for (const auto& c : cases) {
    core::set_pending_open({"shares", c.path});
    auto failed = call("take_open");
    // The call itself succeeds and the reason travels in `error`, with `page` still filled in so
    // the page that was asked for is known.
    ASSERT_TRUE(failed.ok) << c.path;
    EXPECT_EQ(failed.value["page"], "shares");
    EXPECT_TRUE(failed.value["file"].is_null()) << c.path;
    EXPECT_EQ(failed.value["error"], c.error) << c.path;
  }
}

TEST_F(FileCommands, CopyTextPutsTheTextOnTheClipboardOrSaysWhyNot) {
  std::vector<std::string> clipboard;
  app.write_clipboard = [&](const std::string& text) -> Status {
    if (text == "refused") return fail("clipboard busy");
    clipboard.push_back(text);
    return ok();
  };
  EXPECT_TRUE(call("copy_text", {{"text", "ABCD-1234"}}).ok);
  auto refused = call("copy_text", {{"text", "refused"}});
  // The clipboard's own message arrives with a prefix that says what failed.
  EXPECT_EQ(refused.error, "Не удалось скопировать: clipboard busy");
  // A call without `text` fails and must not reach the clipboard, which the comparison below
  // confirms: only the first text is there.
  EXPECT_FALSE(call("copy_text", Json::object()).ok);
  EXPECT_EQ(clipboard, std::vector<std::string>{"ABCD-1234"});
}

// The signed link against the development service, signed in as its demo account.
class CopySigned : public FileCommands {
 protected:
  void SetUp() override {
    FileCommands::SetUp();
    auto started = devservice::DevService::start(devservice::Options{temp.path() / "service"});
    ASSERT_TRUE(started) << started.error().message;
    service = std::move(*started);
    auto key = service->state().issue_key("demo", "Test", devservice::KeyKind::Plain);
    ASSERT_TRUE(key);
    // The key was just issued by this service, and the session has to be in place before the
    // listing below is requested.
    sync::set_session({service->api_base(), *key});
    app.write_clipboard = [this](const std::string& text) -> Status {
      clipboard.push_back(text);
      return ok();
    };
    // A file the demo account holds.
    auto listing = service::api_call("GET", "/sync/changes?limit=1");
    // A fatal failure in SetUp keeps the test body from running, so the tests can rely on
    // `file_url` naming a file the service knows.
    ASSERT_TRUE(listing) << listing.error().message;
    const auto& change = (*listing)["changes"][0];
    file_url = sync::cdn_url_of({change["domain"], change["folder"], change["stored_name"]});
  }
  void TearDown() override {
    // Taken down in the reverse order of SetUp: the session goes first, then the tables and the
    // sync folder.
    sync::clear_session();
    FileCommands::TearDown();
  }

  std::vector<Json> sign_requests() {
    std::vector<Json> bodies;
    // The log also holds the listing request from SetUp, so only the signing path is kept. The
    // bodies stay in the log's order, which lets tests pair them with their calls.
    for (const auto& request : service->control().requests())
      if (request.path == "/file/sign") bodies.push_back(Json::parse(request.body));
    return bodies;
  }

  std::unique_ptr<devservice::DevService> service;
  std::vector<std::string> clipboard;
  std::string file_url;
};

TEST_F(CopySigned, CopiesALinkThatLivesAsLongAsTheSettingSays) {
  auto first = call("copy_signed", {{"url", file_url}});
  ASSERT_TRUE(first.ok) << first.error;
  // The setting changes between two otherwise equal calls, so the lifetimes in the two request
  // bodies can differ only because of it.
  ASSERT_TRUE(call("set_signed_ttl", {{"seconds", 3600}}).ok);
  auto second = call("copy_signed", {{"url", file_url}});
  ASSERT_TRUE(second.ok) << second.error;

  auto bodies = sign_requests();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0]["ttl_seconds"], 604800) << "the default lifetime";
  EXPECT_EQ(bodies[1]["ttl_seconds"], 3600) << "read afresh, no restart";
  EXPECT_EQ(bodies[1]["url"], file_url);
  ASSERT_EQ(clipboard.size(), 2u);
  // Only the presence of the two query parameters is checked, as their values are up to the
  // service.
  for (const auto& link : clipboard) {
    EXPECT_NE(link.find("sig="), std::string::npos) << link;
    EXPECT_NE(link.find("expires="), std::string::npos) << link;
  }
}

TEST_F(CopySigned, FailuresLeaveTheClipboardAlone) {
  break_settings();  // unreadable settings: the default lifetime, no failure
  // The suffix turns a known URL into one the service doesn't hold. Searching with rfind from
  // position 0 is a starts-with test, so the rest of the message may vary.
  auto unknown = call("copy_signed", {{"url", file_url + ".gone"}});
  ASSERT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.error.rfind("сервер ответил кодом 404", 0), 0u) << unknown.error;

  devservice::Rule no_url;
  no_url.path = "/file/sign";
  // The answer is valid JSON with a `url` member, but a number is no link, and the command must
  // say so instead of copying it.
  no_url.body = R"({"url": 5})";
  service->control().add_rule(no_url);
  auto no_link = call("copy_signed", {{"url", file_url}});
  EXPECT_EQ(no_link.error, "Сервер не вернул ссылку");

  // Signing out comes last because the cases above need the session to reach the service.
  sync::clear_session();
  auto signed_out = call("copy_signed", {{"url", file_url}});
  EXPECT_EQ(signed_out.error, "нет входа");
  EXPECT_FALSE(call("copy_signed", Json::object()).ok);

  // None of the failed calls, whether turned down by the service, by the client or for a missing
  // argument, may have written anything.
  EXPECT_TRUE(clipboard.empty());
  auto bodies = sign_requests();
  ASSERT_FALSE(bodies.empty());
  // The first body belongs to the ".gone" call, made when the settings could no longer be read, so
  // it shows the fallback lifetime in use.
  EXPECT_EQ(bodies[0]["ttl_seconds"], 604800);
}

}  // namespace
}  // namespace vt::commands
