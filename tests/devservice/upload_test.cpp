// The single multipart upload on both listeners: what is stored where, version preconditions,
// refusals of bad input, the account's limits and the file lifetime.
#include "tests/devservice/file_api_fixture.h"

namespace vt::devservice::testing {
namespace {

// Sends single multipart uploads and checks the reply, then the state left behind through quota,
// change feed, downloads or request log. The form builder is what the tests share; they pass its
// result to upload() on one or both listeners. Tests that look at side effects read a cursor or
// the usage first and compare against it afterwards.
class Uploads : public FileApiTest {
 protected:
  // A form as the upload sends it: the text fields in order, then the file.
  static std::vector<FormPart> form_of(const std::vector<std::pair<std::string, std::string>>& fields,
                                       const std::string& content, const std::string& filename) {
    std::vector<FormPart> parts;
    // A list of pairs keeps the order and allows a name to repeat, which a map would not; the
    // bad-input test sends the domain field several times.
    for (const auto& [name, value] : fields) parts.push_back({name, value, std::nullopt});
    // The file goes last, so with three text fields it is part 3 counted from zero, as the log
    // test expects.
    parts.push_back({"file", content, filename});
    return parts;
  }
};

TEST_F(Uploads, StoresNewFilesAndReplacesOnlyTheVersionItWasToldAbout) {
  // Both listeners write to the same domain and folder, so each round has its own subpath;
  // otherwise the first upload of the second round would find its name taken.
  for (const std::string& base : {api(), uploads()}) {
    const std::string sub = base == api() ? "via-api" : "via-upload-host";
    auto first = upload(base, form_of({{"domain", "demo-site"}, {"folder", "docs"}, {"name_mode", "original"},
                                       {"subpath", sub + "/2024"}},
                                      "one", "note.txt"));
    ASSERT_EQ(first.status, 200) << first.body;
    // The stored name includes the subpath, while "name" in the reply to the second upload is the
    // bare file name.
    EXPECT_EQ(first.data["stored_name"], sub + "/2024/note.txt");
    EXPECT_EQ(first.data["url"], service().cdn_base() + "/demo-site/docs/" + sub + "/2024/note.txt");
    // The id and tag of this first file are the reference for the overwrite cases below.
    const int64_t id = first.data["id"].get<int64_t>();
    const std::string etag = first.data["etag"];

    // The same name again: asked for as it is, the name is refused as taken (the client picks
    // the next one itself); with "rename" both are kept, the second under a free name.
    auto taken = upload(base, form_of({{"domain", "demo-site"}, {"folder", "docs"}, {"name_mode", "original"},
                                       {"subpath", sub + "/2024"}},
                                      "two", "note.txt"));
    EXPECT_EQ(taken.status, 409) << taken.body;
    auto second = upload(base, form_of({{"domain", "demo-site"}, {"folder", "docs"}, {"name_mode", "original"},
                                        {"conflict_action", "rename"}, {"subpath", sub + "/2024"}},
                                       "two", "note.txt"));
    ASSERT_EQ(second.status, 200);
    EXPECT_EQ(second.data["stored_name"], sub + "/2024/note (1).txt");
    EXPECT_EQ(second.data["name"], "note (1).txt");
    EXPECT_NE(second.data["id"], id);

    // The null flag is looked at for 412 replies; in the other rows its value has no effect.
    struct Case {
      std::vector<std::pair<std::string, std::string>> fields;
      long status;
      bool current_is_null;
    };
    // Custom mode lets the target be named in the form itself, independent of the name of the file
    // sent. The tag and subpath are added per case.
    const std::vector<std::pair<std::string, std::string>> overwrite = {
        {"domain", "demo-site"}, {"folder", "docs"}, {"name_mode", "custom"},
        {"custom_filename", "note.txt"}, {"conflict_action", "overwrite"}};
    // Works on a copy, so the shared fields stay the same for the next case.
    auto with = [&](std::vector<std::pair<std::string, std::string>> extra) {
      auto fields = overwrite;
      fields.insert(fields.end(), extra.begin(), extra.end());
      return fields;
    };
    // The order matters: the refusals come first, because the last row replaces the file and
    // changes the tag that the others compare with. The second row sends a good tag for a path
    // where no file is, so the 412 has a null current version. The third asks to fail on a taken
    // name and gets 409.
    const Case cases[] = {
        {with({{"if_match", "stale-tag"}, {"subpath", sub + "/2024"}}), 412, false},
        {with({{"if_match", etag}, {"subpath", sub + "/elsewhere"}}), 412, true},
        {{{"domain", "demo-site"}, {"folder", "docs"}, {"name_mode", "original"}, {"conflict_action", "fail"},
          {"subpath", sub + "/2024"}},
         409, false},
        {with({{"if_match", etag}, {"subpath", sub + "/2024"}}), 200, false},
    };
    for (const auto& c : cases) {
      auto reply = upload(base, form_of(c.fields, "three", "note.txt"));
      EXPECT_EQ(reply.status, c.status) << reply.body;
      if (c.status == 412) {
        ASSERT_TRUE(reply.data.contains("current")) << reply.body;
        EXPECT_EQ(reply.data["current"].is_null(), c.current_is_null) << reply.body;
        // An unchanged tag also shows that the refused overwrite did not touch the file.
        if (!c.current_is_null) EXPECT_EQ(reply.data["current"]["etag"], etag);
      }
      // The replacement keeps the id and gets a new tag; its size is the 5 bytes of "three".
      if (c.status == 200) {
        EXPECT_EQ(reply.data["id"], id);
        EXPECT_NE(reply.data["etag"], etag);
        EXPECT_EQ(reply.data["size"], 5);
      }
    }
  }
}

TEST_F(Uploads, BadInputIsRefusedAndStoresNothing) {
  ASSERT_EQ(control("POST", "/accounts", json{{"id", "other"}}).status, 200);
  ASSERT_EQ(control("POST", "/domains", json{{"domain", "theirs"}, {"account", "other"}}).status, 200);
  // Read after the account and domain are set up, so that anything the feed returns later would
  // come from the uploads that should be refused.
  const std::string cursor = head_cursor();
  using Fields = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    Fields fields;
    std::string filename;
    long status;
  };
  const Fields plain = {{"domain", "demo-site"}, {"folder", "docs"}};
  // Appends to the valid pair without replacing a field, so adding two domains makes three domain
  // fields in one form.
  auto plus = [&](Fields extra) {
    Fields fields = plain;
    fields.insert(fields.end(), extra.begin(), extra.end());
    return fields;
  };
  // Rows cover the folder, missing fields, the file name, the subpath, the modes, the lifetime and
  // the domain in turn. Some sit on limits: a folder of 49 letters and a subpath of nine levels.
  // The name with a zero byte is given its length, 12, because a plain literal would end at that
  // byte. A domain of another account gives 403, one that does not exist 404.
  const Case cases[] = {
      {{{"domain", "demo-site"}, {"folder", "Docs"}}, "a.txt", 422},
      {{{"domain", "demo-site"}, {"folder", "trash"}}, "a.txt", 422},
      {{{"domain", "demo-site"}, {"folder", "-x"}}, "a.txt", 422},
      {{{"domain", "demo-site"}, {"folder", std::string(49, 'a')}}, "a.txt", 422},
      {{{"folder", "docs"}}, "a.txt", 422},
      {{{"domain", "demo-site"}}, "a.txt", 422},
      {plain, "", 422},
      {plain, "..", 422},
      {plain, ".", 422},
      {plain, "tab\there.txt", 422},
      {plain, std::string("nul\0byte.txt", 12), 422},
      {plain, "bad\xff\xfe.txt", 422},
      {plus({{"subpath", "a/../b"}}), "a.txt", 422},
      {plus({{"subpath", "a//b"}}), "a.txt", 422},
      {plus({{"subpath", "1/2/3/4/5/6/7/8/9"}}), "a.txt", 422},
      {plus({{"name_mode", "custom"}, {"custom_filename", "x/y.txt"}}), "a.txt", 422},
      {plus({{"name_mode", "custom"}}), "a.txt", 422},
      {plus({{"name_mode", "random"}}), "a.txt", 422},
      {plus({{"conflict_action", "merge"}}), "a.txt", 422},
      {plus({{"ttl", "soon"}}), "a.txt", 422},
      {plus({{"ttl", "0"}}), "a.txt", 422},
      {plus({{"domain", "x"}, {"domain", "y"}}), "a.txt", 422},
      {{{"domain", "theirs"}, {"folder", "docs"}}, "a.txt", 403},
      {{{"domain", "nowhere"}, {"folder", "docs"}}, "a.txt", 404},
  };
  // The detail member is checked as well as the status, as each of these refusals must explain
  // itself.
  for (const auto& c : cases) {
    auto reply = upload(api(), form_of(c.fields, "content", c.filename));
    EXPECT_EQ(reply.status, c.status) << c.filename << " " << reply.body;
    EXPECT_TRUE(reply.data.contains("detail")) << reply.body;
  }
  // Without a file part, without a key, with a body that is no form or a broken one.
  EXPECT_EQ(form("POST", api() + "/upload", {{"domain", "demo-site", {}}, {"folder", "docs", {}}}).status, 422);
  EXPECT_EQ(form("POST", api() + "/upload", form_of(plain, "x", "a.txt"), std::string()).status, 401);
  // A body that cannot be read as a form gives 400, while a readable form with wrong or missing
  // fields gives 422.
  EXPECT_EQ(call("POST", "/upload", json{{"domain", "demo-site"}}).status, 400);
  // The text ends in "--xy", in the middle of the delimiter, so the form is never closed.
  EXPECT_EQ(raw_post("/upload", "multipart/form-data; boundary=xyz",
                     "--xyz\r\nContent-Disposition: form-data; name=\"domain\"\r\n\r\ndemo-site\r\n--xy")
                .status,
            400);
  EXPECT_EQ(raw_post("/upload", "multipart/form-data", "no boundary").status, 400);

  std::optional<std::string> after = cursor;
  // An empty feed from the earlier cursor shows that no refused upload left a record.
  EXPECT_TRUE(feed(after).empty());
  // The service still answers on the same connections.
  EXPECT_EQ(get("/sync/changes?limit=1").status, 200);
}

TEST_F(Uploads, ARefusalBeforeTheBodyWasReadLeavesTheNextRequestIntact) {
  const auto fields = std::vector<std::pair<std::string, std::string>>{{"domain", "demo-site"}, {"folder", "docs"}};
  // Repeated so that the connection goes through refusal and reuse several times. The body is 1
  // MiB, and any of it left on the connection would be taken for the start of the next request.
  for (int i = 0; i < 3; ++i) {
    // Refused on its key, its body unread; the client reuses its connection for what follows.
    EXPECT_EQ(form("POST", api() + "/upload", form_of(fields, std::string(1 << 20, 'x'), "a.txt"), "key-not-issued").status, 401);
    // Follows the refusal directly, so that leftover bytes would show as a bad status or a body
    // without usage.
    auto next = get("/quota");
    EXPECT_EQ(next.status, 200) << next.body;
    EXPECT_TRUE(next.data.contains("usage"));
  }
}

TEST_F(Uploads, TheAccountsLimitsHoldUploadsBack) {
  auto quota = get("/quota");
  ASSERT_EQ(quota.status, 200);
  // The limits below are set relative to this usage, which leaves room for exactly one file and
  // 100 bytes.
  const int64_t files = quota.data["usage"]["total_files"];
  const int64_t bytes = quota.data["usage"]["total_bytes"];
  EXPECT_EQ(files, 14);
  // A zero switches a limit off: the monthly bytes then show a null remainder, and the totals no
  // longer hold an upload back when they are set to zero further down.
  ASSERT_EQ(control("POST", "/accounts/update",
                    json{{"max_total_files", files + 1}, {"max_total_bytes", bytes + 100},
                         {"max_monthly_upload_files", 0}, {"max_monthly_upload_bytes", 0}})
                .status,
            200);
  quota = get("/quota");
  EXPECT_EQ(quota.data["remaining"]["total_files"], 1);
  EXPECT_EQ(quota.data["remaining"]["total_bytes"], 100);
  EXPECT_TRUE(quota.data["remaining"]["monthly_upload_bytes"].is_null());

  const auto fields = std::vector<std::pair<std::string, std::string>>{{"domain", "demo-site"}, {"folder", "docs"}};
  // 101 bytes exceed the remaining 100. The next upload of 60 fits and leaves 40 bytes but no file
  // slot.
  EXPECT_EQ(upload(api(), form_of(fields, std::string(101, 'x'), "big.txt")).status, 507);
  EXPECT_EQ(upload(api(), form_of(fields, std::string(60, 'x'), "fits.txt")).status, 200);
  // One byte would still fit, so the refusal has to come from the file count, and the message is
  // checked to say so.
  auto full = upload(api(), form_of(fields, "y", "one-too-many.txt"));
  EXPECT_EQ(full.status, 507);
  EXPECT_NE(full.data["detail"].get<std::string>().find("number of files"), std::string::npos);

  quota = get("/quota");
  EXPECT_EQ(quota.data["usage"]["total_files"], files + 1);
  // Three uploads were tried and one was accepted; the refused ones must not count, so the month
  // shows 1 file and 60 bytes.
  EXPECT_EQ(quota.data["usage"]["monthly_uploaded_files"], 1);
  EXPECT_EQ(quota.data["usage"]["monthly_uploaded_bytes"], 60);
  EXPECT_EQ(quota.data["remaining"]["total_files"], 0);

  // A monthly upload limit counts uploads, not what is stored.
  ASSERT_EQ(control("POST", "/accounts/update", json{{"max_total_files", 0}, {"max_total_bytes", 0},
                                                     {"max_monthly_upload_files", 1}})
                .status,
            200);
  // The accepted upload from before already uses up the monthly limit of 1, and the totals are
  // off, so the monthly count is what gives the 507.
  EXPECT_EQ(upload(api(), form_of(fields, "z", "monthly.txt")).status, 507);
  EXPECT_EQ(get("/quota").data["remaining"]["monthly_upload_files"], 0);
}

TEST_F(Uploads, AFileWithALifetimeLeavesWhenItRunsOut) {
  // Taken before the upload, so that the feed covers the file's whole life.
  const std::string cursor = head_cursor();
  auto stored = upload(api(), form_of({{"domain", "demo-site"}, {"folder", "docs"}, {"ttl", "60"}}, "short", "brief.txt"));
  ASSERT_EQ(stored.status, 200);
  const std::string path = "/download/demo-site/docs/brief.txt";
  EXPECT_EQ(get(path).status, 200);
  // Moves the fixture's clock past the 60 seconds of the lifetime by one, so the test needs no
  // real waiting.
  clock_.advance(std::chrono::seconds(61));
  EXPECT_EQ(get(path).status, 404);
  std::optional<std::string> after = cursor;
  auto records = feed(after);
  // The file was stored and then expired, but the feed gives one record for it, in its latest
  // state.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["id"], stored.data["id"]);
  EXPECT_TRUE(records[0]["deleted"].get<bool>());
}

TEST_F(Uploads, TheLogKeepsTheFormAndOnlyADigestOfTheKey) {
  ASSERT_EQ(upload(uploads(), form_of({{"domain", "demo-site"}, {"folder", "docs"}, {"name_mode", "original"}},
                                      "body", "logged.txt"))
                .status,
            200);
  auto log = service().control().requests();
  ASSERT_FALSE(log.empty());
  // The upload was the last request made, so its entry is at the end of the log. This must be read
  // before the control call below.
  const auto& entry = log.back();
  EXPECT_EQ(entry.listener, "upload");
  // Three text fields and the file make four parts.
  ASSERT_EQ(entry.parts.size(), 4u);
  EXPECT_EQ(entry.parts[0].name, "domain");
  EXPECT_EQ(entry.parts[0].text, "demo-site");
  EXPECT_EQ(entry.parts[3].name, "file");
  EXPECT_EQ(entry.parts[3].filename, "logged.txt");
  // The size of the content "body", not of the whole form.
  EXPECT_EQ(entry.parts[3].size, 4);
  EXPECT_TRUE(entry.headers.at("x-api-key").is_digest());
  // The logged value compares equal to the key although its text is a digest, so a test can check
  // which key was used without the log holding it.
  EXPECT_EQ(entry.headers.at("x-api-key"), key());
  EXPECT_NE(entry.headers.at("x-api-key").text().find("sha256:"), std::string::npos);
  auto served = control("GET", "/requests");
  ASSERT_EQ(served.status, 200);
  // Searches the whole served text, so the key may not turn up in any field of any entry.
  EXPECT_EQ(served.body.find(key()), std::string::npos);
}

}  // namespace
}  // namespace vt::devservice::testing
