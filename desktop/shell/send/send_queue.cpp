/*
 * Keeps the waiting paths in one vector under one mutex, so that an add and a take on different
 * threads cannot interleave. An add compares each path with the whole queue, by components rather
 * than by text, and so sees repeats inside its own list too.
 */
#include "desktop/shell/send/send_queue.h"

#include <algorithm>
#include <mutex>
#include <string_view>
#include <utility>

namespace vt::shell {
namespace {

std::mutex PENDING_SEND_LOCK;
std::vector<std::string> PENDING_SEND;

struct Components {
  bool absolute = false;
  std::vector<std::string_view> parts;
  bool operator==(const Components&) const = default;
};

// Both "/a//b/./c" and "/a/b/c" give absolute with a, b, c; ".." stays a part like any other. The
// parts are views into `path`, whose text must outlive the result.
Components components_of(std::string_view path) {
  Components out;
  out.absolute = path.starts_with('/');
  for (std::size_t start = 0; start <= path.size();) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    auto part = path.substr(start, end - start);
    if (!part.empty() && part != ".") out.parts.push_back(part);
    start = end + 1;
  }
  return out;
}

}  // namespace

bool same_send_path(const std::string& a, const std::string& b) { return components_of(a) == components_of(b); }

void pending_send_add(const std::vector<std::string>& paths) {
  std::lock_guard lock(PENDING_SEND_LOCK);
  for (const auto& path : paths) {
    bool queued = std::any_of(PENDING_SEND.begin(), PENDING_SEND.end(),
                              [&](const std::string& other) { return same_send_path(path, other); });
    if (!queued) PENDING_SEND.push_back(path);
  }
}

std::vector<std::string> pending_send_take() {
  std::lock_guard lock(PENDING_SEND_LOCK);
  return std::exchange(PENDING_SEND, {});
}

}  // namespace vt::shell
