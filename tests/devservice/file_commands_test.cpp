// The routes behind the file pages: the trash list, restore and purge; shares and their links;
// versions; signed links; and the public CDN address of a stored file.
#include "tests/devservice/file_api_fixture.h"

namespace vt::devservice::testing {
namespace {

// The links the service hands out start with its configured public base, which is not the address
// it listens on here. served() swaps that base for the running listener's own, and fetch() then
// goes straight to send() instead of call(), which would add the account key. A test that fetches
// a public or signed link passes it through both, while a share's link is fetched as it stands.
class FileCommands : public FileApiTest {
 protected:
  // A public address on this service's own listener rather than the configured base.
  std::string served(const std::string& link) {
    // The base is cut off by length alone, so `link` must begin with cdn_base(); a link shorter
    // than the base makes substr throw. The rest is kept byte for byte, so an encoded name and the
    // query of a signed link arrive unchanged.
    return service().served_cdn_base() + link.substr(service().cdn_base().size());
  }
  // Without a key, as anyone who has the link.
  Reply fetch(const std::string& url) {
    service::HttpRequest request;
    request.url = url;
    return send(std::move(request));
  }
};

TEST_F(FileCommands, TrashListsRestoresAndPurges) {
  // The demo account already has an item in its trash, so the totals below are checked as
  // differences from these two figures.
  const json before = get("/trash").data;  // the demo account's own
  const int64_t count = before["count"], bytes = before["bytes"];
  const json a = put_file("demo-site", "bin", "a.txt", "aaaa");
  const json b = put_file("demo-site", "bin", "b.txt", "bb");
  ASSERT_EQ(post("/trash", json{{"urls", {url_of("demo-site", "bin", "a.txt")}}}).status, 200);
  // The two deletions need different times, or "newest first" would not settle which of them leads
  // the list.
  clock_.advance(std::chrono::seconds(5));
  ASSERT_EQ(post("/trash", json{{"urls", {url_of("demo-site", "bin", "b.txt")}}}).status, 200);

  auto list = get("/trash?limit=500");
  ASSERT_EQ(list.status, 200);
  EXPECT_EQ(list.data["count"], count + 2);
  // Four bytes of a.txt and two of b.txt make the 6.
  EXPECT_EQ(list.data["bytes"], bytes + 6);
  EXPECT_EQ(list.data["retention_days"], 30);
  ASSERT_EQ(list.data["items"].size(), static_cast<size_t>(count + 2));
  EXPECT_EQ(list.data["items"][0]["id"], b["id"]);  // newest first
  for (const char* member : {"id", "filename", "domain", "folder", "size", "deleted_at", "purge_at"})
    EXPECT_TRUE(list.data["items"][0].contains(member)) << member;
  EXPECT_EQ(get("/trash?limit=1").data["items"].size(), 1u);
  // A limit out of range is answered with 400, while a body of the wrong shape further down gets
  // 422.
  EXPECT_EQ(get("/trash?limit=0").status, 400);

  // a's place is taken meanwhile: it comes back beside the newcomer.
  put_file("demo-site", "bin", "a.txt", "newcomer");
  // One id is in the trash and the other is unknown. The request still succeeds as a whole, so a
  // caller has to read both `restored` and `failed` to learn what happened.
  auto restored = post("/trash/restore", json{{"ids", {a["id"], 424242}}});
  ASSERT_EQ(restored.status, 200);
  ASSERT_EQ(restored.data["restored"].size(), 1u);
  // The number goes before the extension, and the newcomer keeps the plain name.
  EXPECT_EQ(restored.data["restored"][0]["stored_name"], "a (1).txt");
  ASSERT_EQ(restored.data["failed"].size(), 1u);
  EXPECT_EQ(restored.data["failed"][0]["id"], 424242);
  // Getting "aaaa" rather than "newcomer" shows that the restored file came back with its own
  // content under the new name.
  EXPECT_EQ(get("/download/demo-site/bin/a%20(1).txt").body, "aaaa");

  // With `all` false only the listed ids are purged. Since a.txt has already left the trash,
  // purging b.txt brings the count back to where it started.
  auto purged = call("DELETE", "/trash", json{{"all", false}, {"ids", {b["id"]}}});
  ASSERT_EQ(purged.status, 200);
  EXPECT_EQ(purged.data["purged"], 1);
  EXPECT_EQ(get("/trash").data["count"], count);
  EXPECT_EQ(post("/trash/restore", json{{"ids", {b["id"]}}}).data["failed"].size(), 1u);

  // `ids` has to be a list of whole numbers: a bare string, a fraction, a number in quotes and a
  // missing member are each refused.
  for (const json& body : {json{{"ids", "1"}}, json{{"ids", {1.5}}}, json{{"ids", {"1"}}}, json::object()})
    EXPECT_EQ(post("/trash/restore", body).status, 422) << body.dump();
  EXPECT_EQ(call("DELETE", "/trash", json{{"all", "yes"}}).status, 422);
}

TEST_F(FileCommands, EmptyingTheTrashAndItsRetention) {
  const int64_t count = get("/trash").data["count"];  // the demo account's own
  for (const char* name : {"x.txt", "y.txt", "z.txt"}) {
    put_file("demo-site", "bin", name, name);
    ASSERT_EQ(post("/trash", json{{"urls", {url_of("demo-site", "bin", name)}}}).status, 200);
  }
  // One second short of 30 days, everything is still listed, the demo account's own item included.
  clock_.advance(std::chrono::hours(24 * 30) - std::chrono::seconds(1));
  EXPECT_EQ(get("/trash").data["count"], count + 3);
  // `all` wins over the empty id list, which does not narrow the purge to nothing.
  auto emptied = call("DELETE", "/trash", json{{"all", true}, {"ids", json::array()}});
  EXPECT_EQ(emptied.data["purged"], count + 3);

  put_file("demo-site", "bin", "old.txt", "old");
  ASSERT_EQ(post("/trash", json{{"urls", {url_of("demo-site", "bin", "old.txt")}}}).status, 200);
  // Exactly 30 days is already too late, so the limit itself counts as expired. The listing is the
  // first request after the clock moves, and the item must be missing from it at once.
  clock_.advance(std::chrono::hours(24 * 30));
  // The expected figure is 0 and not `count`, because the purge above also took the demo account's
  // own item.
  EXPECT_EQ(get("/trash").data["count"], 0);
}

TEST_F(FileCommands, SharesAndWhatTheirLinksLetThrough) {
  auto created = post("/shares", json{{"max_downloads", 2}, {"name", "For Anna"}, {"password", "open sesame"},
                                      {"ttl_seconds", 3600}, {"url", url_of("demo-site", "docs", "readme.md")}});
  ASSERT_EQ(created.status, 200) << created.body;
  const json share = created.data["share"];
  for (const char* member : {"id", "name", "filename", "url", "file_url", "enabled", "has_password", "expires_at",
                             "max_downloads", "downloads"})
    EXPECT_TRUE(share.contains(member)) << member;
  EXPECT_EQ(share["filename"], "readme.md");
  EXPECT_TRUE(share["has_password"].get<bool>());
  // The whole share is searched as text, so the password may not come back under any member name.
  EXPECT_EQ(share.dump().find("open sesame"), std::string::npos);
  const std::string link = share["url"];

  struct Case {
    std::string query;
    long status;
  };
  // The cases share one link, so their order matters. The two 401 answers do not use up a
  // download, the next two requests take the counter to its maximum of 2, and the last gets 410
  // although its password is right.
  const Case cases[] = {{"", 401}, {"?password=wrong", 401}, {"?password=open%20sesame", 200},
                        {"?password=open%20sesame", 200}, {"?password=open%20sesame", 410}};
  for (const auto& c : cases) EXPECT_EQ(fetch(link + c.query).status, c.status) << c.query;
  // The counter stays at 2, so the 410 was not counted either. Index 0 relies on the new share
  // being listed ahead of the demo account's own.
  EXPECT_EQ(get("/shares?limit=500").data["shares"][0]["downloads"], 2);

  // A null member removes the limit or the password. The link then opens again without a password,
  // even though two downloads were already used.
  auto lifted = call("PATCH", "/shares/" + std::to_string(share["id"].get<int64_t>()),
                     json{{"max_downloads", nullptr}, {"password", nullptr}});
  ASSERT_EQ(lifted.status, 200) << lifted.body;
  EXPECT_FALSE(lifted.data["share"]["has_password"].get<bool>());
  EXPECT_EQ(fetch(link).status, 200);
  EXPECT_EQ(call("PATCH", "/shares/" + std::to_string(share["id"].get<int64_t>()), json{{"enabled", false}}).status, 200);
  // A disabled share answers 404, unlike one that is used up or expired, which answers 410.
  EXPECT_EQ(fetch(link).status, 404);
  // Enabled again so that the 410 below can only come from the expiry. The share was made for 3600
  // seconds and none of the changes touched that, so 3601 seconds is just past its end.
  EXPECT_EQ(call("PATCH", "/shares/" + std::to_string(share["id"].get<int64_t>()), json{{"enabled", true}}).status, 200);
  clock_.advance(std::chrono::seconds(3601));
  EXPECT_EQ(fetch(link).status, 410);

  struct Bad {
    std::string method;
    std::string path;
    std::optional<json> body;
    long status;
  };
  const std::string id = std::to_string(share["id"].get<int64_t>());
  // The rows run in order against the share made above. The changes to it must come before the
  // DELETE that succeeds, and the last row repeats that DELETE to show that the share is gone. An
  // id in the path that is not a number is a 404, while a wrong type or an unknown member in the
  // body is a 422.
  const Bad bad[] = {
      {"POST", "/shares", json{{"url", url_of("demo-site", "docs", "none.md")}}, 404},
      {"POST", "/shares", json{{"url", url_of("demo-site", "docs", "readme.md")}, {"max_downloads", -1}}, 422},
      {"POST", "/shares", json{{"url", url_of("demo-site", "docs", "readme.md")}, {"ttl_seconds", 2.5}}, 422},
      {"POST", "/shares", json{{"name", "x"}}, 422},
      {"PATCH", "/shares/" + id, json{{"bogus", true}}, 422},
      {"PATCH", "/shares/" + id, json{{"enabled", "yes"}}, 422},
      {"PATCH", "/shares/" + id, json(nullptr), 422},
      {"PATCH", "/shares/42", json{{"enabled", true}}, 404},
      {"PATCH", "/shares/abc", json{{"enabled", true}}, 404},
      {"DELETE", "/shares/42", std::nullopt, 404},
      {"DELETE", "/shares/" + id, std::nullopt, 200},
      {"DELETE", "/shares/" + id, std::nullopt, 404},
  };
  for (const auto& c : bad) EXPECT_EQ(call(c.method, c.path, c.body).status, c.status) << c.method << " " << c.path;
  // This also shows that none of the refused POST requests left a share behind.
  EXPECT_EQ(get("/shares").data["count"], 1) << "the demo account's own share stays";
}

TEST_F(FileCommands, VersionsAreKeptListedDownloadedAndRestored) {
  const json first = put_file("demo-site", "docs", "v.txt", "version one");
  put_file("demo-site", "docs", "v.txt", "version two");
  // Three writes to one path leave the last as the current file and the first two as versions,
  // which is why the list below holds two entries and not three.
  const json third = put_file("demo-site", "docs", "v.txt", "version three");
  const std::string url = url_of("demo-site", "docs", "v.txt");
  auto listed = get("/files/versions?url=" + query_encode(url));
  ASSERT_EQ(listed.status, 200) << listed.body;
  EXPECT_EQ(listed.data["keep"], 10);
  EXPECT_EQ(listed.data["days"], 30);
  ASSERT_EQ(listed.data["versions"].size(), 2u);
  // Versions come newest first, so index 1 holds "version one".
  const json oldest = listed.data["versions"][1];
  for (const char* member : {"id", "created_at", "source", "expires_at", "size"}) EXPECT_TRUE(oldest.contains(member)) << member;
  EXPECT_EQ(oldest["etag"], first["etag"]);

  auto saved = get("/files/versions/" + std::to_string(oldest["id"].get<int64_t>()) + "/download");
  EXPECT_EQ(saved.status, 200);
  EXPECT_EQ(saved.body, "version one");
  EXPECT_NE(saved.header("Content-Disposition").value_or("").find("attachment"), std::string::npos);

  // Taken right before the restore, so the feed read from here holds nothing but what the restore
  // changed.
  const std::string cursor = head_cursor();
  auto restored = post("/files/versions/restore", json{{"url", url}, {"version_id", oldest["id"]}});
  ASSERT_EQ(restored.status, 200) << restored.body;
  EXPECT_EQ(get("/download/demo-site/docs/v.txt").body, "version one");
  std::optional<std::string> after = cursor;
  auto records = feed(after);
  // A restore reaches the feed as a single record, and its etag is that of the first content
  // again, so equal content gives an equal etag here.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["etag"], first["etag"]);
  // What was current is now a version too.
  auto again = get("/files/versions?url=" + query_encode(url));
  EXPECT_EQ(again.data["versions"][0]["etag"], third["etag"]);

  // One day past the 30 that the list reported in `days`.
  clock_.advance(std::chrono::hours(24 * 31));
  EXPECT_TRUE(get("/files/versions?url=" + query_encode(url)).data["versions"].empty());
  EXPECT_EQ(get("/files/versions/" + std::to_string(oldest["id"].get<int64_t>()) + "/download").status, 404);

  // A missing address is a 422 and an unknown file a 404. A version id that is not a number is a
  // 404 in the path but a 422 in a body.
  EXPECT_EQ(get("/files/versions").status, 422);
  EXPECT_EQ(get("/files/versions?url=" + query_encode(url_of("demo-site", "docs", "none"))).status, 404);
  EXPECT_EQ(get("/files/versions/abc/download").status, 404);
  EXPECT_EQ(post("/files/versions/restore", json{{"url", url}, {"version_id", 999}}).status, 404);
  EXPECT_EQ(post("/files/versions/restore", json{{"url", url}, {"version_id", "1"}}).status, 422);
}

// The shares page compares a share's file with the file it shows by the plain address, and a
// share without a name of its own has the empty name.
TEST_F(FileCommands, ASharesFileIsNamedByItsPlainAddress) {
  const std::string photo = url_of("demo-site", "img", "Team photo 2024.png");
  auto unnamed = post("/shares", json{{"url", photo}});
  ASSERT_EQ(unnamed.status, 200) << unnamed.body;
  EXPECT_EQ(unnamed.data["share"]["file_url"], service().cdn_base() + "/demo-site/img/Team photo 2024.png");
  EXPECT_EQ(unnamed.data["share"]["name"], "");
  // The same photo, this time given percent-encoded. Both spellings must find the file, and the
  // loop below expects the plain one back for each share.
  auto named = post("/shares", json{{"url", service().cdn_base() + "/demo-site/img/Team%20photo%202024.png"},
                                    {"name", "Для команды"}});
  ASSERT_EQ(named.status, 200) << named.body;
  EXPECT_EQ(named.data["share"]["name"], "Для команды");
  const json listed = get("/shares").data;
  // The demo account's own share is in this list too and passes because it is a share of the same
  // photo.
  for (const auto& share : listed["shares"]) EXPECT_EQ(share["file_url"], photo);
}

// A kept version says what replaced it: the versions page tells a restore, an edit in the web
// panel and an overwrite apart by it.
TEST_F(FileCommands, AVersionIsMarkedByTheChangeThatReplacedIt) {
  // Writes through the control API because the request can name its source there. A failed
  // ASSERT_EQ leaves only this lambda, so the test carries on after it.
  auto write = [&](const std::string& content, const char* source) {
    auto reply = control("POST", "/files", json{{"domain", "demo-site"}, {"folder", "docs"}, {"path", "s.txt"},
                                                {"content", content}, {"source", source}});
    ASSERT_EQ(reply.status, 200) << reply.body;
  };
  const std::string url = url_of("demo-site", "docs", "s.txt");
  // Gives each version as "source:size". The contents written below are 1, 2, 3 and 4 bytes long,
  // so the size tells which content an entry holds.
  auto sources = [&] {
    std::vector<std::string> seen;
    const json listed = get("/files/versions?url=" + query_encode(url)).data;
    for (const auto& version : listed["versions"])
      seen.push_back(version["source"].get<std::string>() + ":" + std::to_string(version["size"].get<int64_t>()));
    return seen;
  };
  write("1", "upload");
  write("22", "editor");
  write("333", "upload");
  // The editor's "22" replaced "1", which gives "editor:1", and the upload of "333" replaced "22",
  // which gives "upload:2". The mark belongs to the later write and not to the one that stored the
  // content.
  EXPECT_EQ(sources(), (std::vector<std::string>{"upload:2", "editor:1"}));

  const json versions = get("/files/versions?url=" + query_encode(url)).data["versions"];
  // versions[1] is the oldest entry, the content "1".
  ASSERT_EQ(post("/files/versions/restore", json{{"url", url}, {"version_id", versions[1]["id"]}}).status, 200);
  // "333" was current and is now kept as "restore:3". The entry for "1" has left the list because
  // that content is the current file again.
  EXPECT_EQ(sources(), (std::vector<std::string>{"restore:3", "upload:2"})) << "the content a restore replaced";
  write("4444", "upload");
  // The content "1" returns to the list marked by the upload that replaced it now, not by the
  // editor that replaced it the first time.
  EXPECT_EQ(sources(), (std::vector<std::string>{"upload:1", "restore:3", "upload:2"}))
      << "an upload over restored content";

  auto refused = control("POST", "/files", json{{"domain", "demo-site"}, {"folder", "docs"}, {"path", "s.txt"},
                                                {"content", "x"}, {"source", "robot"}});
  EXPECT_EQ(refused.status, 422);
}

// The demo account shows every file page with content: a file with earlier versions, one in the
// trash and a share, while its live tree stays as it was.
TEST_F(FileCommands, TheDemoAccountStartsWithHistory) {
  // Other tests build on these figures, for example the one that expects a single share to remain,
  // so a change to the demo data has to be carried over to them.
  auto versions = get("/files/versions?url=" + query_encode(url_of("demo-site", "docs", "readme.md")));
  ASSERT_EQ(versions.status, 200) << versions.body;
  ASSERT_EQ(versions.data["versions"].size(), 2u);
  EXPECT_EQ(versions.data["versions"][0]["source"], "upload");
  EXPECT_EQ(versions.data["versions"][1]["source"], "editor");
  EXPECT_EQ(get("/download/demo-site/docs/readme.md").body,
            "# Demo site\n\nFiles of the demo account of the development service.\n");
  auto trash = get("/trash");
  ASSERT_EQ(trash.data["count"], 1);
  EXPECT_EQ(trash.data["items"][0]["filename"], "old notes.txt");
  auto shares = get("/shares");
  ASSERT_EQ(shares.data["count"], 1);
  EXPECT_EQ(shares.data["shares"][0]["file_url"], url_of("demo-site", "img", "Team photo 2024.png"));
}

TEST_F(FileCommands, PublicAndSignedAddressesServeTheStoredBytes) {
  const std::string link = service().cdn_base() + "/demo-site/img/Team%20photo%202024.png";
  auto plain = fetch(served(link));
  ASSERT_EQ(plain.status, 200);
  EXPECT_EQ(plain.header("Content-Type"), "image/png");
  // A reduced copy is answered with the original.
  EXPECT_EQ(fetch(served(link) + "?w=640").body, plain.body);
  // The extra letter makes a name that is not stored, so a near miss is not matched to the photo.
  EXPECT_EQ(fetch(served(link) + "x").status, 404);

  auto signed_reply = post("/file/sign", json{{"ttl_seconds", 3600}, {"url", link}});
  ASSERT_EQ(signed_reply.status, 200) << signed_reply.body;
  const std::string signed_link = signed_reply.data["url"];
  // rfind with position 0 is a prefix test: the signed link is the plain one with a query added,
  // and `expires` comes first in it.
  EXPECT_EQ(signed_link.rfind(link + "?expires=", 0), 0u) << signed_link;
  EXPECT_EQ(fetch(served(signed_link)).body, plain.body);
  std::string forged = served(signed_link);
  // Picks a digit that surely differs from the last character: a link ending in 7 now ends in 0,
  // and one ending in 0 ends in 1. A single changed character must be enough for the refusal.
  forged.back() = forged.back() == '0' ? '1' : '0';
  EXPECT_EQ(fetch(forged).status, 403);
  clock_.advance(std::chrono::seconds(3601));
  // A signed link past its time answers 403, the same as a forged one.
  EXPECT_EQ(fetch(served(signed_link)).status, 403);

  struct Case {
    json body;
    long status;
  };
  // The lifetime must be at least one second, and 31536001 is one second more than 365 days.
  // Neither member has a default, and a file that is not stored is a 404 even when the rest is
  // valid.
  const Case cases[] = {
      {{{"ttl_seconds", 0}, {"url", link}}, 422},
      {{{"ttl_seconds", 31536001}, {"url", link}}, 422},
      {{{"url", link}}, 422},
      {{{"ttl_seconds", 60}}, 422},
      {{{"ttl_seconds", 60}, {"url", url_of("demo-site", "img", "none.png")}}, 404},
  };
  for (const auto& c : cases) EXPECT_EQ(post("/file/sign", c.body).status, c.status) << c.body.dump();
}

}  // namespace
}  // namespace vt::devservice::testing
