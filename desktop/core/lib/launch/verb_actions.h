// What the verbs of a launch set going: link copies, the send window's queue, QR requests.
// Start-up fills these with the quick-upload services; tests with recorders.
#pragma once

#include <functional>
#include <string>

#include "desktop/core/lib/launch/launch_verbs.h"

namespace vt::core {

struct VerbActions {
  std::function<void(LinkCopyRequest)> spawn_copy_links;      // batches within 400 ms
  std::function<void(const std::string& path)> send_from_args;  // queues one file to send
  std::function<void(const std::string& path)> request_qr;      // starts its own thread
};

}  // namespace vt::core
