/*
 * Puts every route of one listener through the same steps: note the request for the log, consult
 * the scripted rules, run the handler, then shape the reply. The registration methods wrap each
 * handler in a lambda that calls serve, telling it through a null or set reader whether the body
 * is still on the connection. Plain handlers find the whole body in the request, while stream
 * handlers pull it through a reader that copies what passes into a Capture. Logging comes before
 * the rule and the handler, and a stream's body is added to its log entry afterwards. The send
 * functions at the end build the JSON replies.
 */
#include "devservice/router.h"

#include <algorithm>
#include <cctype>
#include <thread>

#include "devservice/faults.h"

namespace vt::devservice {
namespace {

// What the log keeps of a body read as a stream.
struct Capture {
  // Also stays false when nobody calls the reader, which later makes serve close the connection.
  bool complete = false;  // the whole body was read
  // Counts every byte that passed, including those beyond what body or the parts keep.
  long long size = 0;
  // Filled for bodies that are not multipart; multipart content goes to parts instead.
  std::string body;
  std::vector<LoggedPart> parts;
};

// Appends only what still fits under kBodyKept: with 10 bytes of room, a chunk of 25 adds its
// first 10. The size test comes first so that the unsigned subtraction cannot wrap.
void keep_some(std::string& kept, const char* data, size_t size) {
  if (kept.size() < Control::kBodyKept) kept.append(data, std::min(size, Control::kBodyKept - kept.size()));
}

// A reader that notes what passes through it for the log.
httplib::ContentReader capturing(const httplib::ContentReader& reader, Capture& capture) {
  // Both lambdas hold references, so the wrapped reader and the capture must outlive the reader
  // returned here; in serve they last for the whole request.
  return httplib::ContentReader(
      [&reader, &capture](httplib::ContentReceiver receiver) {
        // A receiver that returns false stops the read and leaves complete false. Its refused
        // chunk is still counted, because size and body are updated before the receiver is asked.
        capture.complete = reader([&](const char* data, size_t size) {
          capture.size += static_cast<long long>(size);
          keep_some(capture.body, data, size);
          return receiver(data, size);
        });
        return capture.complete;
      },
      [&reader, &capture](httplib::MultipartContentHeader header, httplib::ContentReceiver receiver) {
        capture.complete = reader(
            [&](const httplib::MultipartFormData& part) {
              // The part is noted before the handler's header callback can refuse it, so the log
              // shows refused parts too. Its size and text start empty and grow as content
              // arrives.
              capture.parts.push_back({part.name, part.filename, part.content_type, 0, ""});
              return header(part);
            },
            [&](const char* data, size_t size) {
              capture.size += static_cast<long long>(size);
              if (!capture.parts.empty()) {
                // Parts arrive one after another, so content belongs to the part announced last.
                LoggedPart& part = capture.parts.back();
                part.size += static_cast<long long>(size);
                // Only form fields keep text, each up to kBodyKept; a part with a filename is
                // logged by its size alone.
                if (part.filename.empty()) keep_some(part.text, data, size);
              }
              return receiver(data, size);
            });
        return capture.complete;
      });
}

// Reads whatever body is left, so that the connection can carry the next request.
void drain(const httplib::Request& req, const httplib::ContentReader& reader) {
  // The library delivers multipart bodies through a pair of callbacks and others through one.
  // Returning true from each keeps the reader going to the end of the body.
  if (req.is_multipart_form_data()) {
    reader([](const httplib::MultipartFormData&) { return true; }, [](const char*, size_t) { return true; });
  } else {
    reader([](const char*, size_t) { return true; });
  }
}

// Starts a log entry from the request line and headers; serve fills in body, size and parts, since
// they depend on how the body is read.
LoggedRequest describe(const std::string& listener, const httplib::Request& req) {
  LoggedRequest logged{listener, req.method, req.path, {}, {}, {}, 0, {}, 0};
  // Takes the query from the raw target, so it stays percent-encoded: "/files?name=a%20b" is
  // logged as "name=a%20b".
  auto query_start = req.target.find('?');
  if (query_start != std::string::npos) logged.query = req.target.substr(query_start + 1);
  for (const auto& [name, value] : req.headers) {
    std::string lower = name;
    // Header names match in any letter case, so they are lowered before the key comparison below.
    // The unsigned char parameter matters, as tolower is undefined for negative values.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // The log is readable through the control API: a key is kept only as its digest.
    logged.headers[lower] = lower == "x-api-key" ? LoggedHeader::digest_of(value) : LoggedHeader::plain(value);
  }
  return logged;
}

// One shared instance, because serve compares addresses with it to tell that no body is waiting on
// the connection.
const httplib::ContentReader& empty_reader() {
  static const httplib::ContentReader reader([](httplib::ContentReceiver) { return true; },
                                             [](httplib::MultipartContentHeader, httplib::ContentReceiver) { return true; });
  return reader;
}

}  // namespace

// Exactly one of plain and stream is set. A null reader means the library has already dealt with
// the body; otherwise it must be read here or by the stream handler.
void Router::serve(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader,
                   const Handler* plain, const StreamHandler* stream) {
  // A request that gives neither a length nor chunking has no body; the library would read
  // until the peer closes and hold the request for its whole read time-out.
  if (reader && !req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")) reader = &empty_reader();
  LoggedRequest logged = describe(listener_, req);
  Capture capture;
  if (plain && reader) {
    // A plain route gets its whole body, within a limit that keeps a runaway upload out of memory.
    std::string body;
    bool too_big = false;
    httplib::ContentReader noted = capturing(*reader, capture);
    if (req.is_multipart_form_data()) {
      noted([](const httplib::MultipartFormData&) { return true; }, [](const char*, size_t) { return true; });
    } else {
      noted([&](const char* data, size_t size) {
        // The test comes before the append, so body never grows past the limit. A body of exactly
        // 16,777,216 bytes passes; with 16,777,000 held, a chunk of 300 is refused.
        if (body.size() + size > kBodyLimit) {
          too_big = true;
          return false;
        }
        body.append(data, size);
        return true;
      });
    }
    logged.body = capture.body;
    logged.body_size = capture.size;
    logged.parts = capture.parts;
    // An oversized request is logged here because this path returns early: it uses up no rule and
    // never reaches the handler. The rest of its body is unread, hence the closed connection.
    if (too_big) {
      context_.control.log(std::move(logged));
      res.set_header("Connection", "close");
      return send_detail(res, 413, "Request body too large");
    }
    // The library hands handlers a const request; the body read here belongs to this request,
    // and a form's fields become its parameters as they do when the library reads the body.
    auto& own = const_cast<httplib::Request&>(req);
    own.body = std::move(body);
    // Only the start of the value is compared, so a charset after the media type does not matter.
    if (req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0)
      httplib::detail::parse_query_text(own.body, own.params);
  } else if (plain) {
    logged.body = req.body.substr(0, Control::kBodyKept);
    logged.body_size = static_cast<long long>(req.body.size());
  }
  // Logged before any rule or handler acts, so a request that is refused or delayed is already on
  // record. The id lets a stream's body be added once it has been read.
  const uint64_t log_id = context_.control.log(std::move(logged));

  // What is left of a body that was refused or broken would be taken for the next request.
  auto close_after_unread_body = [&] {
    // The shared empty reader is left out because nothing of a body is pending there, even though
    // complete stays false.
    if (reader && reader != &empty_reader() && !capture.complete) res.set_header("Connection", "close");
  };
  std::optional<Rule> rule = context_.control.take_rule(listener_, req.method, req.path);
  if (rule && !rule->pass) {
    // A plain route's body was read above, but a stream's is still unread, so it is drained for
    // the log before the scripted answer replaces the handler.
    if (stream) {
      drain(req, capturing(*reader, capture));
      context_.control.add_body(log_id, capture.size, std::move(capture.parts), std::move(capture.body));
    }
    answer_with_rule(*rule, req, res);
    close_after_unread_body();
    return;
  }
  // Only rules that let the request pass get here; the wait comes before the handler does any
  // work.
  if (rule && rule->delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(rule->delay_ms));
  if (stream) {
    (*stream)(req, res, capturing(*reader, capture));
    // Must follow the handler, as the capture fills only while the handler reads. The moves take
    // parts and body but leave complete intact for the check below.
    context_.control.add_body(log_id, capture.size, std::move(capture.parts), std::move(capture.body));
  } else {
    (*plain)(req, res);
  }
  // Runs on the finished reply, so a rule can alter what the handler wrote.
  if (rule) shape_reply(*rule, req, res);
  close_after_unread_body();
}

void Router::get(const std::string& pattern, Handler handler) {
  // The library keeps this lambda, and with it a pointer to the router, so the router must outlive
  // the server's use of its routes.
  server_.Get(pattern, [this, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
    serve(req, res, nullptr, &handler, nullptr);
  });
}

void Router::with_body(const std::string& method, const std::string& pattern, Handler handler) {
  // Shared ownership lets both registrations call the same handler object instead of separate
  // copies.
  auto shared = std::make_shared<Handler>(std::move(handler));
  Handler bodiless = [this, shared](const httplib::Request& req, httplib::Response& res) {
    serve(req, res, nullptr, shared.get(), nullptr);
  };
  httplib::Server::HandlerWithContentReader with_reader =
      [this, shared](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        serve(req, res, &reader, shared.get(), nullptr);
      };
  // The library sends requests without a body to the plain handlers and the rest to the readers.
  if (method == "POST") {
    // The types of the two variables pick the library's overloads: two arguments for a bodiless
    // request, three for one with a content reader.
    server_.Post(pattern, bodiless);
    server_.Post(pattern, with_reader);
  } else if (method == "PUT") {
    server_.Put(pattern, bodiless);
    server_.Put(pattern, with_reader);
  } else if (method == "PATCH") {
    server_.Patch(pattern, bodiless);
    server_.Patch(pattern, with_reader);
  } else {
    // Reached for DELETE, the only other method the callers in this class pass.
    server_.Delete(pattern, bodiless);
    server_.Delete(pattern, with_reader);
  }
}

void Router::post(const std::string& pattern, Handler handler) { with_body("POST", pattern, std::move(handler)); }
void Router::put(const std::string& pattern, Handler handler) { with_body("PUT", pattern, std::move(handler)); }
void Router::patch(const std::string& pattern, Handler handler) { with_body("PATCH", pattern, std::move(handler)); }
void Router::del(const std::string& pattern, Handler handler) { with_body("DELETE", pattern, std::move(handler)); }

void Router::post_stream(const std::string& pattern, StreamHandler handler) {
  auto shared = std::make_shared<StreamHandler>(std::move(handler));
  server_.Post(pattern, [this, shared](const httplib::Request& req, httplib::Response& res) {
    // A stream handler always expects a reader, so a bodiless request gets one that succeeds at
    // once and delivers nothing.
    serve(req, res, &empty_reader(), nullptr, shared.get());
  });
  server_.Post(pattern, [this, shared](const httplib::Request& req, httplib::Response& res,
                                       const httplib::ContentReader& reader) {
    serve(req, res, &reader, nullptr, shared.get());
  });
}

void Router::put_stream(const std::string& pattern, StreamHandler handler) {
  auto shared = std::make_shared<StreamHandler>(std::move(handler));
  server_.Put(pattern, [this, shared](const httplib::Request& req, httplib::Response& res) {
    serve(req, res, &empty_reader(), nullptr, shared.get());
  });
  server_.Put(pattern, [this, shared](const httplib::Request& req, httplib::Response& res,
                                      const httplib::ContentReader& reader) {
    serve(req, res, &reader, nullptr, shared.get());
  });
}

void Router::not_found_for_the_rest() {
  // The library takes the first registered pattern that matches, so ".*" placed earlier would hide
  // later routes. These misses still pass through serve: they are logged, and a rule can answer a
  // path that has no route.
  auto missing = [](const httplib::Request&, httplib::Response& res) { send_detail(res, 404, "Not Found"); };
  get(".*", missing);
  post(".*", missing);
  put(".*", missing);
  patch(".*", missing);
  del(".*", missing);
}

void send_json(httplib::Response& res, int status, const nlohmann::json& body) {
  res.status = status;
  // Compact output. Invalid UTF-8 in a string is replaced, whereas the default error handler would
  // throw.
  res.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
}

void send_json(httplib::Response& res, int status, const nlohmann::ordered_json& body) {
  res.status = status;
  res.set_content(body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace), "application/json");
}

void send_detail(httplib::Response& res, int status, const std::string& detail) {
  send_json(res, status, nlohmann::json{{"detail", detail}});
}

void send_failure(httplib::Response& res, const Failure& failure) {
  // A code of 404 is sent as it is, while 0 or 1200 falls outside the error range and becomes 500.
  send_detail(res, failure.code >= 400 && failure.code <= 599 ? static_cast<int>(failure.code) : 500, failure.message);
}

std::optional<KeyRecord> require_key(const httplib::Request& req, httplib::Response& res, State& state) {
  // A missing header reads as an empty string and is looked up like any other key. Callers must
  // return on an empty result, since the reply is already written.
  auto record = state.find_key(req.get_header_value("X-API-Key"));
  if (!record) send_detail(res, 401, "Invalid API key");
  return record;
}

}  // namespace vt::devservice
