// Uploads, on the API listener and on the direct upload host: one multipart request, or a
// resumable session of numbered parts. Bodies are streamed to disk as they arrive.
#include "devservice/json_input.h"
#include "devservice/multipart_form.h"
#include "devservice/quota.h"
#include "devservice/route_helpers.h"

namespace vt::devservice {
namespace {

// This is 500 MiB. It bounds the file part of a single upload and also the summed parts of a
// session.
constexpr int64_t kMaxFileBytes = 524'288'000;
constexpr int64_t kFormOverhead = 1 << 20;  // room for the form's text parts and boundaries

// What store_upload must know besides the content. It is filled from the form by target_of, or
// from a saved session by complete_session. An empty if_match sets no condition on the stored
// version.
struct Target {
  Place place;
  IfExists if_exists = IfExists::Rename;
  std::optional<std::string> if_match;
  std::optional<int64_t> ttl_seconds;
};

Failure unfit(const std::string& message) { return fail(message, FailureKind::InvalidArgument, 422); }

// Keeps a missing field (nullopt) apart from one sent empty (""). target_of needs the difference:
// folder may be empty but must be sent.
std::optional<std::string> field(const ReceivedForm& form, const char* name) {
  auto found = form.fields.find(name);
  if (found == form.fields.end()) return std::nullopt;
  return found->second;
}

// Without a conflict_action, an upload that asks for its original name is refused with 409 when
// the name is taken (the client then picks the next name itself); a custom name is renamed.
Result<IfExists> conflict_action_of(const std::optional<std::string>& action, std::string_view name_mode) {
  if (!action) return name_mode == "original" ? IfExists::Fail : IfExists::Rename;
  if (*action == "rename") return IfExists::Rename;
  if (*action == "overwrite") return IfExists::Overwrite;
  if (*action == "fail") return IfExists::Fail;
  // The match is exact, so "Rename" or an empty value ends here instead of falling back to the
  // default.
  return unfit("conflict_action must be overwrite, rename or fail");
}

// The result has two layers: a failure for an unusable ttl, and inside a success an empty optional
// when no ttl was sent. "0" is refused; it does not mean unlimited.
Result<std::optional<int64_t>> ttl_of(const std::optional<std::string>& text) {
  if (!text) return std::optional<int64_t>();
  auto ttl = parse_integer(*text);
  if (!ttl || *ttl < 1) return unfit("ttl must be a whole number of seconds, 1 or more");
  return std::optional<int64_t>(*ttl);
}

// Turns the form's text fields into a checked target without touching any store, so a refusal here
// needs nothing undone.
Result<Target> target_of(const ReceivedForm& form) {
  auto domain = field(form, "domain");
  auto folder = field(form, "folder");
  if (!domain || domain->empty()) return unfit("domain is required");
  if (!folder) return unfit("folder is required");
  // Only a missing name_mode means original. One sent empty stays "" and is refused below.
  const std::string mode = field(form, "name_mode").value_or("original");
  std::string leaf;
  if (mode == "original") {
    leaf = form.filename;
  } else if (mode == "custom") {
    auto custom = field(form, "custom_filename");
    if (!custom || custom->empty()) return unfit("custom_filename is required with name_mode custom");
    leaf = *custom;
  } else {
    return unfit("name_mode must be original or custom");
  }
  if (leaf.empty()) return unfit("the file part has no file name");
  // The file name and the subpath are checked apart, before they are joined with a slash, so each
  // is held to its own rule.
  if (auto checked = check_file_name(leaf); !checked) return checked.error();
  const std::string subpath = field(form, "subpath").value_or("");
  if (auto checked = check_subpath(subpath); !checked) return checked.error();
  auto action = conflict_action_of(field(form, "conflict_action"), mode);
  if (!action) return action.error();
  auto ttl = ttl_of(field(form, "ttl"));
  if (!ttl) return ttl.error();
  // The subpath becomes part of the stored name: subpath "a/b" and leaf "c.png" give "a/b/c.png",
  // and an empty subpath gives just "c.png".
  Target target{{*domain, *folder, subpath.empty() ? leaf : subpath + "/" + leaf}, *action, {}, *ttl};
  // An empty version tag names no version; it asks for nothing.
  if (auto tag = field(form, "if_match"); tag && !tag->empty()) target.if_match = *tag;
  return target;
}

// Stores an uploaded content at its target within the account's limits, and counts the upload.
void store_upload(ServiceContext& context, httplib::Response& res, const std::string& account, Blob blob,
                  const Target& target, const std::string& name) {
  auto holder = context.state.account(account);
  if (!holder) {
    // The caller has already committed the blob, and no file will refer to it now, so its hold on
    // the content is given back.
    context.content.release(blob.digest);
    return send_detail(res, 404, "Account not found");
  }
  // Worked out once, so the quota check and the count below use the same month even if the month
  // turns while the file is being stored.
  const std::string month = month_of(context.clock.wall_now());
  const QuotaFigures figures = quota_figures(*holder, context.files.usage(account), month);
  // Read before the blob is moved into the request, because the admit callback and the upload
  // count need it afterwards.
  const int64_t size = blob.size;
  PutRequest put;
  put.account = account;
  put.place = target.place;
  // In custom mode target_of checked only the custom name, so the file part's own name may still
  // be unfit. It is then recorded as empty, and the upload goes on.
  put.name = check_file_name(name) ? name : "";
  put.content = std::move(blob);
  put.if_exists = target.if_exists;
  put.if_match = target.if_match;
  put.ttl_seconds = target.ttl_seconds;
  // The limits are decided inside put, because only there is it known how many bytes are replaced
  // and whether the file is new. Figures and size are captured by value, so the callback does not
  // lean on this function's locals.
  put.admit = [figures, size](int64_t replaced, bool is_new) { return admit_upload(figures, size, replaced, is_new); };
  auto stored = context.files.put(std::move(put));
  if (!stored) return send_store_failure(res, stored.error(), context, account, target.place);
  // Counted only after put succeeds, so a refused upload leaves the month's count as it was.
  context.state.count_upload(account, size, month);
  send_json(res, 200, stored_json(context, *stored));
}

// The steps go from cheap to costly: account, announced size, then the body. File bytes reach the
// writer while the form is still arriving, so the fields can be judged only afterwards; commit
// waits for that judgement.
void single_upload(ServiceContext& context, const httplib::Request& req, httplib::Response& res,
                   const httplib::ContentReader& reader) {
  auto account = caller_account(req, res, context);
  if (!account) return;
  // This bounds the whole request, 524,288,000 + 1,048,576 = 525,336,576 bytes. The exact file
  // limit is applied by receive_form while it reads.
  if (refuse_oversized(req, res, kMaxFileBytes + kFormOverhead)) return;
  auto writer = context.content.begin();
  if (!writer) return send_failure(res, writer.error());
  auto form = receive_form(
      req, reader, [&](const char* data, size_t size) { return (*writer)->write(data, size); }, kMaxFileBytes);
  if (!form) {
    // Part of the body may still be unread after a 413. On a kept connection those bytes would be
    // taken for the next request, so the connection is closed.
    if (form.error().code == 413) res.set_header("Connection", "close");
    return send_failure(res, form.error());
  }
  if (!form->has_file) return send_detail(res, 422, "file is required");
  auto target = target_of(*form);
  if (!target) return send_failure(res, target.error());
  // Reached only with a file part and a good target, so a refused form never commits its content.
  auto blob = (*writer)->commit();
  if (!blob) return send_failure(res, blob.error());
  // The file part's own name is passed even in custom mode; the custom name is already in the
  // target's place.
  store_upload(context, res, *account, std::move(*blob), *target, form->filename);
}

nlohmann::ordered_json session_json(const UploadSession& session) {
  nlohmann::ordered_json reply;
  reply["upload_id"] = session.id;
  // The part size told to the client, 8,388,608 bytes. receive_part does not insist on it; it
  // enforces kMaxPartBytes.
  reply["part_size"] = 8 * 1024 * 1024;
  reply["expires_at"] = rfc3339(session.expires_ms);
  return reply;
}

// Fixes everything about the upload except its bytes: place, name, ttl and overwrite rule go into
// the session, and complete_session uses them without asking again.
void start_session(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto account = caller_account(req, res, context);
  if (!account) return;
  auto body = json_body(req, res);
  if (!body) return;
  auto domain = required_text(*body, "domain");
  auto folder = required_text(*body, "folder");
  auto filename = required_text(*body, "filename");
  auto mode = optional_text(*body, "name_mode");
  auto subpath = optional_text(*body, "subpath");
  auto ttl = optional_integer(*body, "ttl");
  auto overwrite_url = optional_text(*body, "overwrite_url");
  auto if_match = optional_text(*body, "if_match");
  auto ext = optional_text(*body, "ext");
  // The fields hold results of different types, so each is reduced to a Status for one loop. The
  // first failure in this order is reported: with both domain and ttl wrong, the client hears
  // about domain.
  for (const Status& read : {domain ? ok() : Status(domain.error()), folder ? ok() : Status(folder.error()),
                             filename ? ok() : Status(filename.error()), mode ? ok() : Status(mode.error()),
                             subpath ? ok() : Status(subpath.error()), ttl ? ok() : Status(ttl.error()),
                             overwrite_url ? ok() : Status(overwrite_url.error()),
                             if_match ? ok() : Status(if_match.error()), ext ? ok() : Status(ext.error())}) {
    if (!read) return send_failure(res, read.error());
  }
  if (mode->value_or("original") != "original") return send_detail(res, 422, "name_mode must be original");
  // The first star opens the result and the second the optional inside it; a missing ttl skips the
  // check.
  if (*ttl && **ttl < 1) return send_detail(res, 422, "ttl must be 1 or more");
  if (auto checked = check_file_name(*filename); !checked) return send_failure(res, checked.error());
  const std::string sub = subpath->value_or("");
  if (auto checked = check_subpath(sub); !checked) return send_failure(res, checked.error());

  UploadSession session;
  session.account = *account;
  session.name = *filename;
  session.ttl_seconds = *ttl;
  // With overwrite_url the place comes from the URL. The body's domain and folder must still be
  // present but do not choose the place, while filename is still kept as the session's name.
  if (*overwrite_url) {
    // The upload replaces a stored file; its version tag is checked now and again at the end.
    session.overwrite = true;
    // An empty tag counts as none, as it does for a single upload.
    if (*if_match && !(*if_match)->empty()) session.if_match = **if_match;
    auto current = file_at_url(context, *account, **overwrite_url);
    if (current) {
      session.place = current->place;
      // A tag that no longer matches ends the start with 412 and the file's present state, before
      // the client has sent any parts.
      if (session.if_match && current->etag != *session.if_match) {
        nlohmann::ordered_json reply{{"detail", "The file was changed on the service"}, {"current", change_json(*current)}};
        return send_json(res, 412, reply);
      }
    } else if (current.error().code == 404 && session.if_match) {
      nlohmann::ordered_json reply{{"detail", "The file is no longer on the service"}, {"current", nullptr}};
      return send_json(res, 412, reply);
    } else if (current.error().code == 404) {
      // Without a tag, a missing file is no obstacle: the upload goes to the last place read from
      // the URL.
      auto places = places_of_url(**overwrite_url, context.cdn_bases());
      session.place = places.back();
    } else {
      return send_failure(res, current.error());
    }
  } else {
    session.place = {*domain, *folder, sub.empty() ? *filename : sub + "/" + *filename};
  }
  // Both branches above meet here, so a place taken from a URL passes the same checks as one built
  // from the body, and no session is created for an unfit one.
  if (auto checked = context.files.check_domain(*account, session.place.domain); !checked)
    return send_failure(res, checked.error());
  if (auto checked = check_folder_name(session.place.folder); !checked) return send_failure(res, checked.error());
  if (auto checked = check_stored_name(session.place.stored_name); !checked) return send_failure(res, checked.error());
  auto created = context.sessions.create(std::move(session));
  if (!created) return send_failure(res, created.error());
  send_json(res, 200, session_json(*created));
}

void receive_part(ServiceContext& context, const httplib::Request& req, httplib::Response& res,
                  const httplib::ContentReader& reader) {
  auto account = caller_account(req, res, context);
  if (!account) return;
  // The route's pattern accepts any text without a slash as the part number, so it has to be
  // parsed and range-checked here.
  auto part_no = parse_integer(req.matches[2]);
  if (!part_no || *part_no < 1 || *part_no > UploadSessions::kMaxParts)
    return send_detail(res, 400, "Part numbers run from 1 to " + std::to_string(UploadSessions::kMaxParts));
  auto session = context.sessions.find(*account, req.matches[1]);
  if (!session) {
    // The part's body has not been read at this point; closing keeps it from being taken for the
    // next request on this connection.
    res.set_header("Connection", "close");
    return send_detail(res, 404, "Upload session not found");
  }
  if (refuse_oversized(req, res, UploadSessions::kMaxPartBytes + kFormOverhead)) return;
  // The number is between 1 and kMaxParts by now, so the cast cannot wrap a negative one.
  auto writer = context.sessions.begin_part(session->id, static_cast<uint32_t>(*part_no));
  if (!writer) return send_failure(res, writer.error());
  auto form = receive_form(
      req, reader, [&](const char* data, size_t size) { return (*writer)->write(data, size); },
      UploadSessions::kMaxPartBytes);
  if (!form) {
    if (form.error().code == 413) res.set_header("Connection", "close");
    return send_failure(res, form.error());
  }
  if (!form->has_file) return send_detail(res, 422, "file is required");
  // A transfer that breaks off or carries no file returns above and never commits its part.
  if (auto kept = (*writer)->commit(); !kept) return send_failure(res, kept.error());
  send_json(res, 200, nlohmann::ordered_json{{"part_no", *part_no}, {"bytes", form->file_size}});
}

void complete_session(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto account = caller_account(req, res, context);
  if (!account) return;
  auto session = context.sessions.find(*account, req.matches[1]);
  if (!session) return send_detail(res, 404, "Upload session not found");
  // Each part has its own limit, so the sum is checked here, before the work of joining. At 8 MiB
  // a part, 62 parts make 520,093,696 bytes and pass, while 63 make 528,482,304 and get 413.
  int64_t total = 0;
  for (const auto& [part_no, bytes] : context.sessions.parts(session->id)) total += bytes;
  if (total > kMaxFileBytes) return send_detail(res, 413, "File too large");
  auto blob = context.sessions.join(session->id, context.content);
  if (!blob) return send_failure(res, blob.error());
  // Sessions always ask for the original name.
  Target target{session->place, session->overwrite ? IfExists::Overwrite : IfExists::Fail, session->if_match,
                session->ttl_seconds};
  store_upload(context, res, *account, std::move(*blob), target, session->name);
  // A refused completion may be repaired and sent again; a stored one ends the session.
  if (res.status >= 200 && res.status < 300) context.sessions.remove(session->id);
}

}  // namespace

void add_upload_routes(Router& router) {
  // The stream form of the route hands over a reader instead of a body held in memory, so large
  // files can go to disk piece by piece.
  router.post_stream("/upload", [&router](const httplib::Request& req, httplib::Response& res,
                                          const httplib::ContentReader& reader) {
    single_upload(router.context(), req, res, reader);
  });
  router.post("/upload/session/start", [&router](const httplib::Request& req, httplib::Response& res) {
    start_session(router.context(), req, res);
  });
  // Lets a client resume: it compares the listed parts with its own and sends what is absent.
  router.get(R"(/upload/session/([^/]+))", [&router](const httplib::Request& req, httplib::Response& res) {
    ServiceContext& context = router.context();
    auto account = caller_account(req, res, context);
    if (!account) return;
    auto session = context.sessions.find(*account, req.matches[1]);
    if (!session) return send_detail(res, 404, "Upload session not found");
    nlohmann::ordered_json reply = session_json(*session);
    reply["parts"] = nlohmann::ordered_json::array();
    for (const auto& [part_no, bytes] : context.sessions.parts(session->id))
      reply["parts"].push_back({{"part_no", part_no}, {"bytes", bytes}});
    send_json(res, 200, reply);
  });
  router.put_stream(R"(/upload/session/([^/]+)/part/([^/]+))",
                    [&router](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
                      receive_part(router.context(), req, res, reader);
                    });
  router.post(R"(/upload/session/([^/]+)/complete)", [&router](const httplib::Request& req, httplib::Response& res) {
    complete_session(router.context(), req, res);
  });
  router.post(R"(/upload/session/([^/]+)/abort)", [&router](const httplib::Request& req, httplib::Response& res) {
    ServiceContext& context = router.context();
    auto account = caller_account(req, res, context);
    if (!account) return;
    // Finding takes the account but removing takes only the id, so this lookup must come first; it
    // ties the session to the caller.
    auto session = context.sessions.find(*account, req.matches[1]);
    if (!session) return send_detail(res, 404, "Upload session not found");
    context.sessions.remove(session->id);
    send_json(res, 200, nlohmann::json{{"ok", true}});
  });
}

}  // namespace vt::devservice
