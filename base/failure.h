// The failure value: what went wrong, as the text the user sees (already translated and
// filled in), plus a kind for callers that must tell cases apart. Callers never parse the text.
#pragma once

#include <string>
#include <utility>

namespace vt {

enum class FailureKind {
  Other,
  NotFound,      // the thing asked for does not exist
  Refused,       // the peer or the system said no (bad key, access denied, conflict)
  Network,       // no connection, time-out, broken transfer
  Io,            // local file system or device
  Parse,         // malformed input
  InvalidArgument,
  Cancelled,
  Unavailable,   // a service or device is missing (no keyring, no display, no tray)
};

struct Failure {
  std::string message;
  FailureKind kind = FailureKind::Other;
  // A number the platform or the peer gave (a Windows-style error code, an HTTP status); 0 if none.
  long code = 0;

  bool operator==(const Failure&) const = default;
};

inline Failure fail(std::string message, FailureKind kind = FailureKind::Other, long code = 0) {
  return Failure{std::move(message), kind, code};
}

}  // namespace vt
