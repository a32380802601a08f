#include "devservice/service.h"

#include <httplib.h>

#include <iostream>
#include <mutex>
#include <thread>

#include "devservice/router.h"
#include "devservice/tls.h"

namespace vt::devservice {

// One HTTP listener running on its own thread.
class Listener {
 public:
  Listener(std::string host, std::string name, bool log_to_stdout,
           std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>())
      : host_(std::move(host)), name_(std::move(name)), log_(log_to_stdout), server_(std::move(server)) {}
  ~Listener() { stop(); }

  httplib::Server& server() { return *server_; }

  Result<int> start(int port) {
    if (log_) {
      server_->set_logger([name = name_](const httplib::Request& req, const httplib::Response& res) {
        std::cout << name << ": " << req.method << ' ' << req.path << " -> " << res.status << std::endl;
      });
    }
    int bound = port == 0 ? server_->bind_to_any_port(host_) : (server_->bind_to_port(host_, port) ? port : -1);
    if (bound <= 0)
      return fail("cannot listen on " + host_ + ":" + std::to_string(port), FailureKind::Unavailable);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // listen_after_bind marks the server running before its accept loop; wait for that.
    for (int i = 0; i < 500 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    port_ = bound;
    return bound;
  }

  void stop() {
    if (thread_.joinable()) {
      server_->stop();
      thread_.join();
    }
  }

  int port() const { return port_; }

 private:
  std::string host_;
  std::string name_;
  bool log_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
};

struct DevService::Impl {
  Options options;
  std::unique_ptr<State> state;
  Control control;
  DeviceLogins device_logins{system_clock()};
  std::unique_ptr<ServiceContext> context;
  // Handlers point at their routers, so routers outlive the listeners that call them.
  std::vector<std::unique_ptr<Router>> routers;
  std::unique_ptr<Listener> api, upload, site, control_listener;
  std::mutex upload_mutex;
  int upload_port = 0;

  void add_api_routes(Listener& listener, const std::string& name) {
    auto router = std::make_unique<Router>(listener.server(), name, *context);
    add_account_routes(*router);
    add_auth_routes(*router);
    add_meta_routes(*router);
    router->not_found_for_the_rest();
    routers.push_back(std::move(router));
  }

  Result<std::unique_ptr<Listener>> start_upload(int port) {
    auto listener = std::make_unique<Listener>(options.host, "upload", options.log_to_stdout);
    add_api_routes(*listener, "upload");
    auto bound = listener->start(port);
    if (!bound) return bound.error();
    return listener;
  }
};

DevService::DevService(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

DevService::~DevService() { stop(); }

Result<std::unique_ptr<DevService>> DevService::start(const Options& options) {
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  auto state = State::open(options.state_dir);
  if (!state) return state.error();
  impl->state = std::move(*state);
  impl->state->demo_account();
  Impl* raw = impl.get();
  impl->context.reset(new ServiceContext{*impl->state, impl->control, impl->device_logins, {},
                                         [raw](bool open) -> Status {
                                           std::lock_guard lock(raw->upload_mutex);
                                           if (!open) {
                                             if (raw->upload) raw->upload->stop();
                                             raw->upload.reset();
                                             return ok();
                                           }
                                           if (raw->upload) return ok();
                                           auto listener = raw->start_upload(raw->upload_port);
                                           if (!listener) return listener.error();
                                           raw->upload = std::move(*listener);
                                           return ok();
                                         }});

  impl->api = std::make_unique<Listener>(options.host, "api", options.log_to_stdout);
  impl->add_api_routes(*impl->api, "api");
  if (auto bound = impl->api->start(options.api_port); !bound) return bound.error();

  auto upload = impl->start_upload(options.upload_port);
  if (!upload) return upload.error();
  impl->upload = std::move(*upload);
  impl->upload_port = impl->upload->port();

  auto tls = make_self_signed(options.host);
  if (!tls) return tls.error();
  auto site_server = std::make_unique<httplib::SSLServer>(tls->cert.get(), tls->key.get());
  if (!site_server->is_valid()) return fail("cannot set up TLS for the site listener", FailureKind::Unavailable);
  impl->site = std::make_unique<Listener>(options.host, "site", options.log_to_stdout, std::move(site_server));
  auto site_router = std::make_unique<Router>(impl->site->server(), "site", *impl->context);
  add_site_routes(*site_router);
  site_router->not_found_for_the_rest();
  impl->routers.push_back(std::move(site_router));
  auto site_port = impl->site->start(options.site_port);
  if (!site_port) return site_port.error();
  impl->context->site_base = "https://" + options.host + ":" + std::to_string(*site_port);

  impl->control_listener = std::make_unique<Listener>(options.host, "control", false);
  add_control_routes(impl->control_listener->server(), *impl->context);
  if (auto bound = impl->control_listener->start(options.control_port); !bound) return bound.error();

  return std::unique_ptr<DevService>(new DevService(std::move(impl)));
}

void DevService::stop() {
  if (!impl_) return;
  impl_->control_listener->stop();
  {
    std::lock_guard lock(impl_->upload_mutex);
    if (impl_->upload) impl_->upload->stop();
  }
  impl_->site->stop();
  impl_->api->stop();
}

int DevService::api_port() const { return impl_->api->port(); }
int DevService::upload_port() const { return impl_->upload_port; }
int DevService::control_port() const { return impl_->control_listener->port(); }

std::string DevService::api_base() const { return "http://" + impl_->options.host + ":" + std::to_string(api_port()); }
std::string DevService::upload_base() const {
  return "http://" + impl_->options.host + ":" + std::to_string(upload_port());
}
std::string DevService::control_base() const {
  return "http://" + impl_->options.host + ":" + std::to_string(control_port());
}

std::string DevService::site_base() const { return impl_->context->site_base; }

State& DevService::state() { return *impl_->state; }
DeviceLogins& DevService::device_logins() { return impl_->device_logins; }
Control& DevService::control() { return impl_->control; }

Status DevService::set_upload_host_open(bool open) { return impl_->context->set_upload_host_open(open); }

}  // namespace vt::devservice
