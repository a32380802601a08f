/*
 * Runs the whole service in one process: an API, an upload, a site and a control listener, each on
 * its own thread, over one shared set of stores. Starting opens the stores, builds the context
 * that the handlers share, and binds the API and site ports so that their addresses are in the
 * context before any request is answered. The upload listener alone can be closed and reopened
 * while the rest runs, under a mutex and on the port it first got. Stopping ends the listeners but
 * leaves the stores open until the object is destroyed.
 */
#include "devservice/service.h"

#include <atomic>
#include <httplib.h>

#include <iostream>
#include <mutex>
#include <thread>

#include "devservice/content_store.h"
#include "devservice/demo_tree.h"
#include "devservice/link_signing.h"
#include "devservice/router.h"
#include "devservice/tls.h"
#include "devservice/update_releases.h"
#include "devservice/upload_sessions.h"

namespace vt::devservice {
namespace {

// The whole of an upload with its form around it; larger bodies are refused before they are read.
constexpr size_t kLargestBody = 600u * 1024 * 1024;

std::string path_of_base(const std::string& base) {
  const size_t scheme = base.find("://");
  // The search starts after "://"; otherwise the scheme's own slashes would be taken for the start
  // of the path.
  const size_t path = base.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  std::string found = path == std::string::npos ? std::string() : base.substr(path);
  while (!found.empty() && found.back() == '/') found.pop_back();
  return found.empty() ? "/cdn" : found;
}

// Turns an exception that escapes a handler into a JSON error with the given status: 500 on the
// API and upload listeners, 422 on the control listener.
void answer_exceptions(httplib::Server& server, int status) {
  server.set_exception_handler([status](const httplib::Request&, httplib::Response& res, std::exception_ptr error) {
    std::string what = "internal error";
    try {
      // Rethrowing is how the exception behind the pointer is reached. Anything not derived from
      // std::exception keeps the text "internal error".
      if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    send_detail(res, status, what);
  });
}

}  // namespace

// One HTTP listener running on its own thread.
class Listener {
 public:
  // The server can be handed in so that the site listener can bring a TLS one; the others take the
  // plain default.
  Listener(std::string host, std::string name, bool log_to_stdout,
           std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>())
      : host_(std::move(host)), name_(std::move(name)), log_(log_to_stdout), server_(std::move(server)) {
    server_->set_payload_max_length(kLargestBody);
    // Each open connection holds a worker while it waits for its next request, and stalled
    // replies hold theirs too: enough workers, and idle connections let go soon.
    server_->new_task_queue = [] { return new httplib::ThreadPool(24); };
    server_->set_keep_alive_timeout(2);
    // A reply is written in pieces (head, then body); with Nagle's rule the body waits for the
    // client's delayed acknowledgement of the head, some 40 ms a request.
    server_->set_tcp_nodelay(true);
    // The library's default lets a second listener share the port, and the kernel would then
    // deal requests out between two services; a taken port must make the start fail instead.
    server_->set_socket_options([](socket_t sock) {
      // SO_REUSEADDR lets a restarted service take its port again while old connections are still
      // winding down.
      int yes = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
  }
  // Destroying a thread that is still joinable ends the program, so the destructor stops and joins
  // first.
  ~Listener() { stop(); }

  httplib::Server& server() { return *server_; }

  // Takes the port without serving yet, so the caller can learn the number and publish it before
  // run. Port 0 asks the system for a free port, and the result is the one it gave.
  Result<int> bind(int port) {
    if (log_) {
      server_->set_logger([name = name_](const httplib::Request& req, const httplib::Response& res) {
        std::cout << name << ": " << req.method << ' ' << req.path << " -> " << res.status << std::endl;
      });
    }
    // Both ways of binding are brought to one form: a positive port on success, -1 or another
    // non-positive number on failure.
    int bound = port == 0 ? server_->bind_to_any_port(host_) : (server_->bind_to_port(host_, port) ? port : -1);
    if (bound <= 0)
      return fail("cannot listen on " + host_ + ":" + std::to_string(port), FailureKind::Unavailable);
    port_ = bound;
    return bound;
  }

  void run() {
    thread_ = std::thread([this] {
      server_->listen_after_bind();
      // Ends the wait below when listening fails at once and the server never counts as running.
      listen_returned_ = true;
    });
    // listen_after_bind marks the server running only once its thread gets there, and a stop
    // before that is lost: the join in stop() would wait forever. So wait for it (or for its
    // failure) without a bound, which a loaded machine outlasted.
    while (!server_->is_running() && !listen_returned_) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  // For listeners whose address nobody needs before they serve. When binding fails, no thread is
  // started.
  Result<int> start(int port) {
    auto bound = bind(port);
    if (!bound) return bound.error();
    run();
    return bound;
  }

  void stop() {
    // False when the listener never ran or was stopped before, so a second stop, such as the
    // destructor's, does nothing.
    if (thread_.joinable()) {
      server_->stop();
      thread_.join();
    }
  }

  // Zero until bind succeeds, then the real port, even if 0 was asked for.
  int port() const { return port_; }

 private:
  std::string host_;
  std::string name_;
  bool log_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  // Written by the listener's thread and read by the one waiting in run, hence atomic.
  std::atomic<bool> listen_returned_{false};
  int port_ = 0;
};

// The order of members matters, because they are destroyed from last to first: listeners, then
// routers, the context and the stores. FileStore is opened with the content store, so content is
// declared before files.
struct DevService::Impl {
  Options options;
  std::unique_ptr<State> state;
  Control control;
  std::unique_ptr<DeviceLogins> device_logins;
  std::unique_ptr<ContentStore> content;
  std::unique_ptr<FileStore> files;
  std::unique_ptr<UploadSessions> sessions;
  std::unique_ptr<ShareStore> shares;
  std::unique_ptr<ServiceContext> context;
  UpdateReleases releases;
  // Handlers point at their routers, so routers outlive the listeners that call them.
  std::vector<std::unique_ptr<Router>> routers;
  std::unique_ptr<Listener> api, upload, site, control_listener;
  // Guards the upload pointer, which set_upload_open and DevService::stop may reach from different
  // threads.
  std::mutex upload_mutex;
  int upload_port = 0;

  // Used for both the API and the upload listener, so the same routes answer on either.
  void add_api_routes(Listener& listener, const std::string& name) {
    answer_exceptions(listener.server(), 500);
    auto router = std::make_unique<Router>(listener.server(), name, *context);
    add_account_routes(*router);
    add_auth_routes(*router);
    add_meta_routes(*router);
    add_sync_routes(*router);
    add_upload_routes(*router);
    add_change_routes(*router);
    add_trash_routes(*router);
    add_share_routes(*router);
    add_version_routes(*router);
    add_public_routes(*router);
    add_update_routes(*router, releases);
    // Comes after the routes above, so it answers only what none of them took.
    router->not_found_for_the_rest();
    // Handlers hold the router's address. Moving the unique_ptr into the list leaves the router
    // where it is, so that address stays good.
    routers.push_back(std::move(router));
  }

  Result<std::unique_ptr<Listener>> start_upload(int port) {
    auto listener = std::make_unique<Listener>(options.host, "upload", options.log_to_stdout);
    // Routes are added before the listener starts, so its first request already finds them.
    add_api_routes(*listener, "upload");
    auto bound = listener->start(port);
    if (!bound) return bound.error();
    return listener;
  }

  // Opens things in the order they depend on each other and returns at the first failure. The
  // stores must exist before the demo tree is seeded, and the context comes last because it ties
  // them together.
  Status open_stores() {
    const Clock& clock = options.clock ? *options.clock : system_clock();
    auto opened_state = State::open(options.state_dir);
    if (!opened_state) return opened_state.error();
    state = std::move(*opened_state);
    device_logins = std::make_unique<DeviceLogins>(clock);
    auto opened_content = ContentStore::open(options.state_dir / "content");
    if (!opened_content) return opened_content.error();
    content = std::move(*opened_content);
    auto opened_files = FileStore::open(options.state_dir, *content, clock);
    if (!opened_files) return opened_files.error();
    files = std::move(*opened_files);
    auto opened_sessions = UploadSessions::open(options.state_dir / "sessions", clock);
    if (!opened_sessions) return opened_sessions.error();
    sessions = std::move(*opened_sessions);
    auto opened_shares = ShareStore::open(options.state_dir, clock);
    if (!opened_shares) return opened_shares.error();
    shares = std::move(*opened_shares);
    auto signing_key = load_signing_key(options.state_dir);
    if (!signing_key) return signing_key.error();
    const std::string demo = state->demo_account().id;
    // Done before any listener exists, so no request can see a half-built tree.
    if (auto seeded = seed_demo_tree(*files, *content, *shares, demo); !seeded) return seeded;

    // Trailing slashes are dropped so that a path can be appended without doubling them.
    std::string cdn_base = options.cdn_base;
    while (!cdn_base.empty() && cdn_base.back() == '/') cdn_base.pop_back();
    Impl* self = this;
    // The API and site addresses are not known yet; start fills them in after binding. The
    // callback keeps a plain pointer to this Impl, which stays at one address because it is held
    // by a unique_ptr.
    context.reset(new ServiceContext{*state, control, *device_logins, *files, *content, *sessions, *shares, clock,
                                     {}, {}, cdn_base, path_of_base(cdn_base), *signing_key,
                                     [self](bool open) { return self->set_upload_open(open); }});
    return ok();
  }

  // Asking for the state already in force succeeds and changes nothing. Closing joins the
  // listener's thread, so the call must not come from a request on the upload listener itself: it
  // would wait for its own end.
  Status set_upload_open(bool open) {
    std::lock_guard lock(upload_mutex);
    if (!open) {
      if (upload) upload->stop();
      upload.reset();
      return ok();
    }
    if (upload) return ok();
    // Reopens on the port recorded at the first start, so the upload address does not change. On
    // failure the pointer stays null, and a later call can try again.
    auto listener = start_upload(upload_port);
    if (!listener) return listener.error();
    upload = std::move(*listener);
    return ok();
  }
};

DevService::DevService(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

DevService::~DevService() { stop(); }

// A failure at any step returns early, and destroying impl stops the listeners already running.
// The DevService object is made only when everything is up, which is why stop can use the
// listeners without null checks.
Result<std::unique_ptr<DevService>> DevService::start(const Options& options) {
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  if (auto opened = impl->open_stores(); !opened) return opened.error();

  // Replies name the API listener's own address and the site's, so both are bound before any
  // route can answer.
  impl->api = std::make_unique<Listener>(options.host, "api", options.log_to_stdout);
  auto api_port = impl->api->bind(options.api_port);
  if (!api_port) return api_port.error();
  // Uses the port really bound, since the option may be 0.
  impl->context->api_base = "http://" + options.host + ":" + std::to_string(*api_port);

  auto tls = make_self_signed(options.host);
  if (!tls) return tls.error();
  auto site_server = std::make_unique<httplib::SSLServer>(tls->cert.get(), tls->key.get());
  // The TLS server's constructor reports a bad certificate or key only through is_valid, so it is
  // asked before binding.
  if (!site_server->is_valid()) return fail("cannot set up TLS for the site listener", FailureKind::Unavailable);
  impl->site = std::make_unique<Listener>(options.host, "site", options.log_to_stdout, std::move(site_server));
  auto site_port = impl->site->bind(options.site_port);
  if (!site_port) return site_port.error();
  impl->context->site_base = "https://" + options.host + ":" + std::to_string(*site_port);

  // Both addresses are in the context now, so the API may begin to answer.
  impl->add_api_routes(*impl->api, "api");
  impl->api->run();

  auto upload = impl->start_upload(options.upload_port);
  if (!upload) return upload.error();
  impl->upload = std::move(*upload);
  // Remembers the real port. If 0 was asked for, later reopenings still come back on this one.
  impl->upload_port = impl->upload->port();

  // The site gets its own router and only the site routes, not the API set.
  auto site_router = std::make_unique<Router>(impl->site->server(), "site", *impl->context);
  add_site_routes(*site_router);
  site_router->not_found_for_the_rest();
  impl->routers.push_back(std::move(site_router));
  impl->site->run();

  // Started last, so a control request finds the other listeners already up. Its requests are not
  // logged, whatever the option says.
  impl->control_listener = std::make_unique<Listener>(options.host, "control", false);
  answer_exceptions(impl->control_listener->server(), 422);
  add_control_routes(impl->control_listener->server(), *impl->context);
  add_control_file_routes(impl->control_listener->server(), *impl->context);
  add_update_control_routes(impl->control_listener->server(), impl->releases);
  if (auto bound = impl->control_listener->start(options.control_port); !bound) return bound.error();

  return std::unique_ptr<DevService>(new DevService(std::move(impl)));
}

void DevService::stop() {
  if (!impl_) return;
  // The control listener goes first, so that none of its requests can reopen the upload host
  // during the shutdown. It is stopped before the mutex is taken: a request waiting for that mutex
  // would otherwise keep the join from ending.
  impl_->control_listener->stop();
  {
    std::lock_guard lock(impl_->upload_mutex);
    if (impl_->upload) impl_->upload->stop();
  }
  impl_->site->stop();
  // Only the listeners end here. The stores, ports and addresses can still be read until the
  // object is destroyed.
  impl_->api->stop();
}

int DevService::api_port() const { return impl_->api->port(); }
// Returns the remembered number instead of asking the listener, so it also works while the upload
// host is closed.
int DevService::upload_port() const { return impl_->upload_port; }
int DevService::control_port() const { return impl_->control_listener->port(); }

std::string DevService::api_base() const { return impl_->context->api_base; }
std::string DevService::upload_base() const {
  return "http://" + impl_->options.host + ":" + std::to_string(upload_port());
}
std::string DevService::control_base() const {
  return "http://" + impl_->options.host + ":" + std::to_string(control_port());
}

std::string DevService::site_base() const { return impl_->context->site_base; }
std::string DevService::cdn_base() const { return impl_->context->cdn_base; }
// cdn_base is the address as configured; this one is where the API listener itself can be asked
// for the same path. With a configured path of "/files" it is the API address followed by
// "/files".
std::string DevService::served_cdn_base() const { return impl_->context->api_base + impl_->context->cdn_path; }

// These accessors hand out references into impl_, which must not be kept beyond the service
// object.
State& DevService::state() { return *impl_->state; }
DeviceLogins& DevService::device_logins() { return *impl_->device_logins; }
Control& DevService::control() { return impl_->control; }
FileStore& DevService::files() { return *impl_->files; }
ContentStore& DevService::content() { return *impl_->content; }
ShareStore& DevService::shares() { return *impl_->shares; }

// Goes through the context's callback and so ends in Impl::set_upload_open, under the same mutex.
Status DevService::set_upload_host_open(bool open) { return impl_->context->set_upload_host_open(open); }

}  // namespace vt::devservice
