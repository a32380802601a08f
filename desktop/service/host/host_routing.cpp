/*
 * Turns an account's API base into the base for its next upload and remembers, up to a deadline,
 * that the direct host was out of reach. send_routed drives one upload: it asks upload_host for a
 * base, sends, and hands an error to mark_direct_failed, whose answer decides on the one retry.
 * Threads share that deadline, touched only under fallback_mutex_. It is cleared lazily by the
 * first eligible upload after it passes, not by a timer.
 */
#include "desktop/service/host/host_routing.h"

#include <algorithm>

#include "base/build_settings.h"
#include "desktop/core/i18n/i18n.h"
#include "desktop/core/log/log.h"

namespace vt::service {
namespace {

// The result points into the caller's text, so that text must outlive it. A base of slashes alone
// becomes empty.
std::string_view without_trailing_slashes(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return base;
}

// The sizes are compared first because std::equal reads b for the whole length of a.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// A time-out counts whatever the kind: a Body error with timed_out qualifies, a plain Body error
// does not.
bool means_unreachable(const HttpError& error) {
  return error.connect_failed || error.timed_out || error.kind == HttpErrorKind::Send;
}

}  // namespace

RoutingSetup default_routing_setup() {
  return RoutingSetup{std::string(build::kApiBase), std::string(build::kDirectUploadScheme),
                      std::string(build::kDirectUploadHost), nullptr};
}

// The initializers read setup_, so it has to stay declared before the members built from it. A
// clock passed in is kept by reference and must outlive this object.
UploadRouting::UploadRouting(RoutingSetup setup)
    : setup_(std::move(setup)),
      builtin_base_(without_trailing_slashes(setup_.builtin_api_base)),
      direct_address_(setup_.direct_scheme + "://" + setup_.direct_host),
      clock_(setup_.clock ? *setup_.clock : system_clock()) {}

std::string UploadRouting::upload_host(std::string_view api_base) {
  std::string_view base = without_trailing_slashes(api_base);
  if (!direct_upload_on()) return std::string(base);
  // An account on another server always uploads to its own server.
  if (!equals_ignoring_ascii_case(base, builtin_base_)) return std::string(base);

  std::lock_guard lock(fallback_mutex_);
  if (FALLBACK_UNTIL) {
    // The deadline itself is already outside the window: opened at 0 s, it still diverts at 599 s
    // and no longer at 600 s.
    if (clock_.steady_now() < *FALLBACK_UNTIL) return std::string(base);
    FALLBACK_UNTIL.reset();
    core::log_line(core::LogLevel::Info,
                   core::tr("Снова загружаю напрямую через {host}", {{"host", setup_.direct_host}}), clock_);
  }
  return direct_address_;
}

bool UploadRouting::mark_direct_failed(std::string_view host, const HttpError& error) {
  // Failures of the API base never open a window.
  if (host != direct_address_) return false;
  if (!means_unreachable(error)) return false;

  // Held across the log line so that two failures at once log one warning; tr and log_line
  // take their own locks, which come last in the program's order.
  std::lock_guard lock(fallback_mutex_);
  if (!FALLBACK_UNTIL) {
    core::log_line(core::LogLevel::Warn,
                   core::tr("Прямой адрес загрузки недоступен ({error}), 10 минут загружаю через Cloudflare",
                            {{"error", error.description()}}),
                   clock_);
  }
  // Set on every such failure, not just the first: failures at 0 s and 300 s end the window at 900
  // s.
  FALLBACK_UNTIL = clock_.steady_now() + kFallbackWindow;
  return true;
}

std::optional<SteadyTime> UploadRouting::fallback_until() const {
  std::lock_guard lock(fallback_mutex_);
  return FALLBACK_UNTIL;
}

UploadRouting& upload_routing() {
  // Never destroyed: uploads may still ask for their route while the program exits.
  static auto* const routing = new UploadRouting(default_routing_setup());
  return *routing;
}

std::string upload_host(std::string_view api_base) { return upload_routing().upload_host(api_base); }

bool mark_direct_failed(std::string_view host, const HttpError& error) {
  return upload_routing().mark_direct_failed(host, error);
}

HttpOutcome send_routed(const HttpClient& client, UploadRouting& routing, std::string_view api_base,
                        const std::function<HttpRequest(const std::string& host)>& build) {
  std::string host = routing.upload_host(api_base);
  HttpOutcome first = client.send(build(host));
  const HttpError* error = error_of(first);
  if (!error || !routing.mark_direct_failed(host, *error)) return first;
  return client.send(build(routing.upload_host(api_base)));
}

}  // namespace vt::service
