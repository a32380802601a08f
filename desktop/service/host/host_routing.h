// Which host an upload goes to: the direct upload host for accounts on the built-in server,
// or the account's API base for ten minutes after the direct host could not be reached. The
// two route changes are written to the activity log.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "desktop/service/transport/api_transport.h"

namespace vt::service {

struct RoutingSetup {
  std::string builtin_api_base;  // compared with an account's base, trailing "/" and case aside
  std::string direct_scheme;     // "https" in a shipped build
  std::string direct_host;       // bare host name (with port where not the default)
  const Clock* clock = nullptr;  // null: the system clock
};

// The setup a shipped program uses: the build's addresses and the system clock.
RoutingSetup default_routing_setup();

class UploadRouting {
 public:
  static constexpr std::chrono::seconds kFallbackWindow{600};

  explicit UploadRouting(RoutingSetup setup);

  // The base for the next upload request; callers append the upload path. Never fails.
  std::string upload_host(std::string_view api_base);

  // Called when an upload request got no reply, with the base it used. True when that base is
  // the direct host and the failure means it cannot be reached (connect failure, time-out,
  // failure to send): the fallback window is now open and one more attempt may be made.
  bool mark_direct_failed(std::string_view host, const HttpError& error);

  // DIRECT_UPLOAD_ON: a copy of the direct_upload setting, on until told otherwise.
  void set_direct_upload_on(bool on) { direct_upload_on_.store(on); }
  bool direct_upload_on() const { return direct_upload_on_.load(); }

  // The end of the open fallback window, if any (read for the app's about page).
  std::optional<SteadyTime> fallback_until() const;

  // "scheme://host": the base of uploads that go direct.
  const std::string& direct_address() const { return direct_address_; }

 private:
  RoutingSetup setup_;
  std::string builtin_base_;
  std::string direct_address_;
  const Clock& clock_;
  std::atomic<bool> direct_upload_on_{true};
  mutable std::mutex fallback_mutex_;
  std::optional<SteadyTime> FALLBACK_UNTIL;
};

// The process-wide routing, built from default_routing_setup() on first use.
UploadRouting& upload_routing();

// Shorthands for the process-wide routing.
std::string upload_host(std::string_view api_base);
bool mark_direct_failed(std::string_view host, const HttpError& error);

// How every upload request is sent: choose the base, send, and when the direct host gave no
// reply try exactly once more through the base chosen afresh. `build` makes the request for
// a base (a fresh one each time, since a body stream is used up by an attempt). A reply of any
// status is returned as it came; a second failure is returned as the second attempt's error.
HttpOutcome send_routed(const HttpClient& client, UploadRouting& routing, std::string_view api_base,
                        const std::function<HttpRequest(const std::string& host)>& build);

}  // namespace vt::service
