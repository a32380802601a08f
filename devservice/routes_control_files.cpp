// The control API's file routes: tests play another device or the operator and change the
// store directly (create, overwrite, rename, move and delete files; make, rename and remove
// folders and domains). Every change goes through the file store, so it reaches the journal.
#include <openssl/evp.h>

#include "devservice/json_input.h"
#include "devservice/route_helpers.h"

namespace vt::devservice {
namespace {

using nlohmann::json;

// Turns JSON control requests into direct changes to the file store. Handlers read and check the
// fields of the body and answer on the first failure; otherwise they call context.files and reply
// with JSON. New content goes into the content store first, and the resulting Blob is then handed
// to context.files.put inside a PutRequest. The account to act for comes from the request's data:
// from the owner of the named domain, from the record found by id or url, or, when a domain is
// made, from an optional account field.
constexpr int64_t kLargestGenerated = 2LL * 1024 * 1024 * 1024;

// Callers return at once on nullopt and write nothing to res themselves, so they rely on json_body
// having answered the request by then.
std::optional<json> control_body(const httplib::Request& req, httplib::Response& res) {
  return json_body(req, res);
}

// Decodes in one call and then cuts off the padding, because EVP_DecodeBlock counts each '=' as a
// decoded zero byte. For "TWE=" it reports 3 bytes; one '=' is subtracted and the result is the 2
// bytes "Ma".
Result<std::string> base64_decoded(const std::string& text) {
  // Room for 3 bytes per 4 characters, plus 3 for the remainder that the division drops. Eight
  // characters get 9 bytes, of which at most 6 are used.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                     reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (length < 0 || text.size() % 4 != 0) return fail("content_base64 is not base64", FailureKind::InvalidArgument, 422);
  size_t padding = 0;
  // The size tests keep back() and the index size - 2 valid for empty text, which decodes to an
  // empty string.
  if (!text.empty() && text.back() == '=') ++padding;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++padding;
  out.resize(static_cast<size_t>(length) - padding);
  return out;
}

// Content of `size` bytes that depends on `seed`, written in chunks so a big file never sits
// in memory.
Result<Blob> generated_content(ContentStore& content, int64_t size, uint64_t seed) {
  auto writer = content.begin();
  if (!writer) return writer.error();
  // One buffer of 1 MiB, 131072 words of 8 bytes, is refilled for each chunk, so memory use does
  // not grow with the size asked for.
  std::vector<uint64_t> words((1 << 20) / sizeof(uint64_t));
  // The same seed gives the same bytes again, so a test can recreate a file's content from its
  // size and seed alone. Adding 1 keeps seed 0 from starting at a zero state.
  uint64_t state = 0x9E3779B97F4A7C15ULL * (seed + 1);
  // A size of 2.5 MiB takes three rounds, writing 1 MiB, 1 MiB and 0.5 MiB. A size of 0 skips the
  // loop and commits an empty blob.
  for (int64_t done = 0; done < size;) {
    for (auto& word : words) {
      // A linear congruential step on unsigned arithmetic, where overflow wraps by definition. The
      // state runs on from one chunk to the next, so the chunks differ, and the shift below mixes
      // high bits into the weaker low ones.
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      word = state ^ (state >> 29);
    }
    const size_t take = static_cast<size_t>(std::min<int64_t>(size - done, static_cast<int64_t>(words.size() * 8)));
    if (auto written = (*writer)->write(reinterpret_cast<const char*>(words.data()), take); !written)
      return written.error();
    done += static_cast<int64_t>(take);
  }
  return (*writer)->commit();
}

// Picks the content from the first field present: "content", then "content_base64", then "size"
// with an optional "seed". Later fields are not even read, so a present but empty "content" still
// wins over a "size" and stores an empty file.
Result<Blob> content_of(ServiceContext& context, const json& spec) {
  auto text = optional_text(spec, "content");
  if (!text) return text.error();
  if (*text) return context.content.put(**text);
  auto encoded = optional_text(spec, "content_base64");
  if (!encoded) return encoded.error();
  if (*encoded) {
    auto bytes = base64_decoded(**encoded);
    if (!bytes) return bytes.error();
    return context.content.put(*bytes);
  }
  auto size = optional_integer(spec, "size");
  if (!size) return size.error();
  // With no content field at all the file is empty, which is not an error.
  if (!*size) return context.content.put("");
  // Both ends are allowed: 0 gives an empty file and exactly 2147483648 bytes is still accepted.
  // The check comes before any writing, so a negative size never reaches the generator.
  if (**size < 0 || **size > kLargestGenerated) return fail("size must be 0 to 2 GiB", FailureKind::InvalidArgument, 422);
  auto seed = optional_integer(spec, "seed");
  if (!seed) return seed.error();
  return generated_content(context.content, **size, static_cast<uint64_t>(seed->value_or(0)));
}

// An absent "if_exists" means overwrite; an unknown word is refused with 422 and does not fall
// back to that default.
Result<IfExists> if_exists_of(const json& spec) {
  auto action = optional_text(spec, "if_exists");
  if (!action) return action.error();
  const std::string value = action->value_or("overwrite");
  if (value == "overwrite") return IfExists::Overwrite;
  if (value == "rename") return IfExists::Rename;
  if (value == "fail") return IfExists::Fail;
  return fail("if_exists must be overwrite, rename or fail", FailureKind::InvalidArgument, 422);
}

// Reads and checks one file object and stores it. Creating a single file and creating a "files"
// list both come through here, so the two accept the same fields. Content is made last, after the
// other fields and the domain have passed, so a request refused for those leaves nothing in the
// content store.
Result<FileRecord> put_file(ServiceContext& context, const json& spec) {
  if (!spec.is_object()) return fail("a file must be an object", FailureKind::InvalidArgument, 422);
  auto domain = required_text(spec, "domain");
  if (!domain) return domain.error();
  auto folder = required_text(spec, "folder");
  if (!folder) return folder.error();
  auto path = required_text(spec, "path");
  if (!path) return path.error();
  auto name = optional_text(spec, "name");
  if (!name) return name.error();
  auto ttl = optional_integer(spec, "ttl");
  if (!ttl) return ttl.error();
  auto if_exists = if_exists_of(spec);
  if (!if_exists) return if_exists.error();
  auto source = optional_text(spec, "source");
  if (!source) return source.error();
  const std::string how = source->value_or("operator");
  if (how != "operator" && how != "editor" && how != "upload")
    return fail("source must be operator, editor or upload", FailureKind::InvalidArgument, 422);
  // The owner found here becomes the account of the new file; the request has no say in it.
  auto owner = context.files.domain_owner(*domain);
  if (!owner) return fail("Domain not found: " + *domain, FailureKind::NotFound, 404);
  auto blob = content_of(context, spec);
  if (!blob) return blob.error();
  PutRequest put;
  put.account = *owner;
  put.place = {*domain, *folder, *path};
  put.name = name->value_or("");
  put.content = std::move(*blob);
  put.if_exists = *if_exists;
  put.ttl_seconds = *ttl;
  put.source = how;
  return context.files.put(std::move(put));
}

// The file a control request names by "id" or by "url".
Result<FileRecord> named_file(ServiceContext& context, const json& body) {
  // An id wins over a url when both are given. The id path does not test the record's state, while
  // the url path asks only for live files.
  auto id = optional_integer(body, "id");
  if (!id) return id.error();
  if (*id) {
    // An id alone does not say whose file it is, so its account is looked up first and the record
    // is then read within that account.
    auto account = context.files.account_of(**id);
    auto record = account ? context.files.find(*account, **id) : std::nullopt;
    if (!record) return fail("File not found", FailureKind::NotFound, 404);
    return *record;
  }
  auto url = required_text(body, "url");
  if (!url) return fail("id or url is required", FailureKind::InvalidArgument, 422);
  // One url may be read as several places, depending on the CDN bases. They are tried in order,
  // and the first that holds a live file in an owned domain is taken.
  for (const auto& place : places_of_url(*url, context.cdn_bases())) {
    auto owner = context.files.domain_owner(place.domain);
    if (auto record = owner ? context.files.find_live(*owner, place) : std::nullopt) return *record;
  }
  return fail("File not found", FailureKind::NotFound, 404);
}

// The common reply for a file in the create and move routes. "deleted" is true for any state other
// than Live, and "updated_at" is formatted from the stored milliseconds.
json described(ServiceContext& context, const FileRecord& record) {
  return {{"etag", record.etag},
          {"id", record.id},
          {"domain", record.place.domain},
          {"folder", record.place.folder},
          {"name", record.name},
          {"stored_name", record.place.stored_name},
          {"size", record.size},
          {"updated_at", rfc3339(record.updated_ms)},
          {"deleted", record.state != FileState::Live},
          {"url", link_of(context, record)},
          {"account", record.account}};
}

// Many files at once, for a store of realistic size: "count" files named "prefix" and a number
// (and "suffix"), each with the same text content, in one folder.
void generate_files(ServiceContext& context, const json& spec, httplib::Response& res) {
  // All six fields are read before any result is used; the loop below then reports the first
  // failure in the order it lists them. The dereferences after that loop depend on it.
  auto domain = required_text(spec, "domain");
  auto folder = required_text(spec, "folder");
  auto prefix = required_text(spec, "prefix");
  auto suffix = optional_text(spec, "suffix");
  auto count = required_integer(spec, "count");
  auto text = optional_text(spec, "content");
  for (const Status& read : {domain ? ok() : Status(domain.error()), folder ? ok() : Status(folder.error()),
                             prefix ? ok() : Status(prefix.error()), suffix ? ok() : Status(suffix.error()),
                             count ? ok() : Status(count.error()), text ? ok() : Status(text.error())})
    if (!read) return send_failure(res, read.error());
  if (*count < 1 || *count > 1'000'000) return send_detail(res, 422, "count must be 1 to 1000000");
  auto owner = context.files.domain_owner(*domain);
  if (!owner) return send_detail(res, 404, "Domain not found: " + *domain);
  // The text is stored once and shared by all the files, so a million files cost one blob and not
  // a million copies.
  auto blob = context.content.put(text->value_or(""));
  if (!blob) return send_failure(res, blob.error());
  int64_t first_id = 0, last_id = 0;
  // With prefix "img", suffix ".jpg" and count 3 this stores img0.jpg, img1.jpg and img2.jpg. The
  // blob is retained twice, which with the reference from put makes three. If a put fails, the
  // loop stops and the files stored before it stay.
  for (int64_t i = 0; i < *count; ++i) {
    // One reference per file: the first is the one put() handed over.
    if (i > 0) context.content.retain(blob->digest);
    PutRequest put;
    put.account = *owner;
    put.place = {*domain, *folder, *prefix + std::to_string(i) + suffix->value_or("")};
    // Copied, not moved, because the next round needs the same blob again.
    put.content = *blob;
    put.if_exists = IfExists::Overwrite;
    put.source = "operator";
    auto stored = context.files.put(std::move(put));
    if (!stored) return send_failure(res, stored.error());
    if (i == 0) first_id = stored->id;
    last_id = stored->id;
  }
  send_json(res, 200, json{{"created", *count}, {"first_id", first_id}, {"last_id", last_id}});
}

// The body has three shapes, tried in this order: "generate" for a numbered series, "files" for a
// list, and otherwise the body itself as one file. A body with more than one of them is handled by
// the first that matches.
void create_files(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto body = control_body(req, res);
  if (!body) return;
  if (auto many = body->find("generate"); many != body->end()) return generate_files(context, *many, res);
  if (auto list = body->find("files"); list != body->end()) {
    if (!list->is_array()) return send_detail(res, 422, "files must be a list");
    json stored = json::array();
    // Files are stored one by one with no rollback: if the third fails, the first two stay in the
    // store and the reply holds only the error. An empty list gives an empty "files" reply.
    for (const auto& spec : *list) {
      auto record = put_file(context, spec);
      if (!record) return send_failure(res, record.error());
      stored.push_back(described(context, *record));
    }
    return send_json(res, 200, json{{"files", stored}});
  }
  auto record = put_file(context, *body);
  if (!record) return send_failure(res, record.error());
  send_json(res, 200, json{{"file", described(context, *record)}});
}

// Changes the place of a file and, if asked, its name. The fields are read before the first
// change, so a malformed one leaves the file as it was.
void move_file(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto body = control_body(req, res);
  if (!body) return;
  auto record = named_file(context, *body);
  if (!record) return send_failure(res, record.error());
  auto domain = optional_text(*body, "domain");
  auto folder = optional_text(*body, "folder");
  auto path = optional_text(*body, "path");
  auto name = optional_text(*body, "name");
  for (const auto* read : {&domain, &folder, &path, &name})
    if (!*read) return send_failure(res, read->error());
  // Parts left out keep their present value. For a file at domain d, folder a, stored name x.txt,
  // a body with only "folder" set to b gives the target d, b, x.txt.
  const Place target{domain->value_or(record->place.domain), folder->value_or(record->place.folder),
                     path->value_or(record->place.stored_name)};
  auto moved = context.files.move(record->account, record->id, target);
  if (!moved) return send_failure(res, moved.error());
  // The name is set after the move as a second change, so if it fails the move has already taken
  // place. The reply describes the record returned by the last step.
  if (*name) {
    moved = context.files.set_name(record->account, record->id, **name);
    if (!moved) return send_failure(res, moved.error());
  }
  send_json(res, 200, json{{"file", described(context, *moved)}});
}

// Moves the file to the trash unless "for_good" is true, in which case it is removed.
void delete_file(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto body = control_body(req, res);
  if (!body) return;
  auto record = named_file(context, *body);
  if (!record) return send_failure(res, record.error());
  auto for_good = optional_bool(*body, "for_good");
  if (!for_good) return send_failure(res, for_good.error());
  if (for_good->value_or(false)) {
    if (auto removed = context.files.remove(record->account, record->id); !removed) return send_failure(res, removed.error());
  } else {
    auto trashed = context.files.trash(record->account, record->id);
    if (!trashed) return send_failure(res, trashed.error());
  }
  // The id comes from the record read before the deletion, so it is available in both cases.
  send_json(res, 200, json{{"ok", true}, {"id", record->id}});
}

// The account that owns the domain a folder request names.
std::optional<std::string> folder_account(ServiceContext& context, const json& body, httplib::Response& res,
                                          std::string& domain) {
  // Gives the caller two results: the account as the return value and the domain through the
  // reference. When the return value is nullopt a failure has already been sent, so callers must
  // return without writing to res again.
  auto named = required_text(body, "domain");
  if (!named) {
    send_failure(res, named.error());
    return std::nullopt;
  }
  domain = *named;
  auto owner = context.files.domain_owner(domain);
  if (!owner) send_detail(res, 404, "Domain not found: " + domain);
  return owner;
}

}  // namespace

// The handlers keep a reference to context and run long after this function returns, so context
// must outlive the server's use of them.
void add_control_file_routes(httplib::Server& server, ServiceContext& context) {
  server.Post("/files", [&context](const httplib::Request& req, httplib::Response& res) { create_files(context, req, res); });
  server.Post("/files/move", [&context](const httplib::Request& req, httplib::Response& res) { move_file(context, req, res); });
  server.Post("/files/delete", [&context](const httplib::Request& req, httplib::Response& res) { delete_file(context, req, res); });

  server.Post("/domains", [&context](const httplib::Request& req, httplib::Response& res) {
    auto body = control_body(req, res);
    if (!body) return;
    auto domain = required_text(*body, "domain");
    if (!domain) return send_failure(res, domain.error());
    auto account = optional_text(*body, "account");
    if (!account) return send_failure(res, account.error());
    // Without an "account" the domain goes to the demo account. The check on the next line covers
    // both cases before anything is made.
    const std::string owner = account->value_or(context.state.demo_account().id);
    if (!context.state.account(owner)) return send_detail(res, 404, "no such account");
    if (auto made = context.files.create_domain(owner, *domain); !made) return send_failure(res, made.error());
    send_json(res, 200, json{{"ok", true}});
  });

  server.Post("/folders", [&context](const httplib::Request& req, httplib::Response& res) {
    auto body = control_body(req, res);
    if (!body) return;
    std::string domain;
    auto account = folder_account(context, *body, res, domain);
    if (!account) return;
    auto folder = required_text(*body, "folder");
    if (!folder) return send_failure(res, folder.error());
    auto path = optional_text(*body, "path");
    if (!path) return send_failure(res, path.error());
    if (auto made = context.files.create_folder(*account, domain, *folder, path->value_or("")); !made)
      return send_failure(res, made.error());
    send_json(res, 200, json{{"ok", true}});
  });

  server.Post("/folders/rename", [&context](const httplib::Request& req, httplib::Response& res) {
    auto body = control_body(req, res);
    if (!body) return;
    std::string domain;
    auto account = folder_account(context, *body, res, domain);
    if (!account) return;
    auto folder = required_text(*body, "folder");
    if (!folder) return send_failure(res, folder.error());
    auto path = optional_text(*body, "path");
    if (!path) return send_failure(res, path.error());
    // The starting 0 is only a value to assign over; one of the two branches replaces it or
    // returns early.
    Result<int64_t> moved = int64_t{0};
    // The presence of "path" decides what is renamed: with it, a subfolder inside the folder,
    // which needs "new_path"; without it, the folder itself, which needs "new_name".
    if (*path) {
      auto new_path = required_text(*body, "new_path");
      if (!new_path) return send_failure(res, new_path.error());
      moved = context.files.rename_subfolder(*account, domain, *folder, **path, *new_path);
    } else {
      auto new_name = required_text(*body, "new_name");
      if (!new_name) return send_failure(res, new_name.error());
      moved = context.files.rename_folder(*account, domain, *folder, *new_name);
    }
    if (!moved) return send_failure(res, moved.error());
    send_json(res, 200, json{{"ok", true}, {"files", *moved}});
  });

  // The operator's removal takes what the folder holds to the trash with it.
  server.Post("/folders/delete", [&context](const httplib::Request& req, httplib::Response& res) {
    auto body = control_body(req, res);
    if (!body) return;
    std::string domain;
    auto account = folder_account(context, *body, res, domain);
    if (!account) return;
    auto folder = required_text(*body, "folder");
    if (!folder) return send_failure(res, folder.error());
    auto path = optional_text(*body, "path");
    if (!path) return send_failure(res, path.error());
    auto trashed = context.files.delete_folder(*account, domain, *folder, path->value_or(""), NonEmpty::Trash);
    if (!trashed) return send_failure(res, trashed.error());
    send_json(res, 200, json{{"ok", true}, {"trashed", *trashed}});
  });
}

}  // namespace vt::devservice
