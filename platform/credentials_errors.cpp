/*
 * Turns a numeric error code into the failure that credential stores report, with text, kind and
 * the code itself, so that callers can branch on the kind or the code and show the message.
 */
#include "platform/credentials.h"

namespace vt::platform {

std::string windows_error_text(std::uint32_t code) {
  switch (code) {
    case ERROR_INVALID_PARAMETER: return "Windows ERROR_INVALID_PARAMETER";
    case ERROR_INVALID_FLAGS: return "Windows ERROR_INVALID_FLAGS";
    case ERROR_NOT_FOUND: return "Windows ERROR_NOT_FOUND";
    case ERROR_NO_SUCH_LOGON_SESSION: return "Windows ERROR_NO_SUCH_LOGON_SESSION";
    case ERROR_BAD_USERNAME: return "Windows ERROR_BAD_USERNAME";
    default: return "Windows error code " + std::to_string(code);
  }
}

// Code 5 without a detail gives "Windows error code 5" and kind Other. A detail is appended in
// parentheses, and an empty one adds nothing.
Failure credential_failure(std::uint32_t code, std::string_view detail) {
  std::string message = windows_error_text(code);
  if (!detail.empty()) message += " (" + std::string(detail) + ")";
  FailureKind kind = FailureKind::Other;
  if (code == ERROR_NOT_FOUND) kind = FailureKind::NotFound;
  if (code == ERROR_NO_SUCH_LOGON_SESSION) kind = FailureKind::Unavailable;
  if (code == ERROR_INVALID_PARAMETER || code == ERROR_INVALID_FLAGS || code == ERROR_BAD_USERNAME)
    kind = FailureKind::InvalidArgument;
  return fail(std::move(message), kind, static_cast<long>(code));
}

}  // namespace vt::platform
