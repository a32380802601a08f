/*
 * Turns a Rule into a Shape and applies it while the body is being sent. Both entry points wrap
 * their body as a Source, a function that yields bytes from any offset, and install puts a content
 * provider over it that stalls, trickles or breaks off. The library calls that provider repeatedly
 * with the current offset, so most decisions follow from the offset alone. A reset needs the raw
 * socket, which is looked up by its ports.
 */
#include "devservice/faults.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <thread>

namespace vt::devservice {
namespace {

using Source = std::function<bool(size_t offset, size_t length, std::string& out)>;

// Copied into the provider, as it must outlive the rule and the request it was made from. A
// negative break_after means no break, while 0 breaks before the first body byte.
struct Shape {
  int stall_ms = 0;
  int trickle_ms = 0;
  long long break_after = -1;  // bytes of the body sent before the connection breaks
  bool reset = false;          // break with a reset rather than a plain close
  int local_port = -1;
  int remote_port = -1;
};

int port_of(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return -1;
}

// The server library hands handlers no socket; the connection is found by its two ports among
// the process's descriptors.
int find_connection(int local_port, int remote_port) {
  // Linux lists the process's open descriptors here, one entry for each number.
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return -1;
  int found = -1;
  while (dirent* entry = ::readdir(dir)) {
    const int fd = std::atoi(entry->d_name);
    // Skips the standard streams and the descriptor of this listing. The entries "." and ".."
    // convert to 0 and drop out here too.
    if (fd <= 2 || fd == ::dirfd(dir)) continue;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
    sockaddr_storage local{}, remote{};
    socklen_t local_size = sizeof local, remote_size = sizeof remote;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0) continue;
    // Fails for a listening socket, which has no peer, so just connected sockets get as far as the
    // port comparison.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remote_size) != 0) continue;
    if (port_of(local) == local_port && port_of(remote) == remote_port) {
      found = fd;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

void reset_connection(const Shape& shape) {
  const int fd = find_connection(shape.local_port, shape.remote_port);
  if (fd < 0) return;
  // Let what was sent reach the peer first: a reset throws away bytes still queued.
  for (int i = 0; i < 200; ++i) {
    // Waits until the send queue is empty, for at most 200 times 10 ms, or about two seconds, so a
    // peer that stops reading cannot hold the thread for ever.
    int queued = 0;
    if (::ioctl(fd, SIOCOUTQ, &queued) != 0 || queued == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  linger abort_on_close{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
  // Closing with a zero linger sends the reset. The library closes the descriptor again later,
  // so an unconnected socket takes its number in the same step.
  const int placeholder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // dup2 closes the connection and reuses its number in one step. If the number were free in
  // between, another thread could receive it and the library's later close would hit that
  // descriptor.
  if (placeholder >= 0) {
    ::dup2(placeholder, fd);
    ::close(placeholder);
  }
}

void install(httplib::Response& res, size_t length, const std::string& content_type, Source source, Shape shape) {
  // Shared, because the provider is a const callable that may be copied, and the stall must happen
  // once over all its calls.
  auto stalled = std::make_shared<bool>(false);
  // Kept and called by the new releaser, so that whatever a wrapped provider relies on lives until
  // the shaped reply ends.
  auto old_releaser = res.content_provider_resource_releaser_;
  res.content_provider_resource_releaser_ = nullptr;
  res.body.clear();
  res.headers.erase("Content-Type");
  res.set_content_provider(
      length, content_type,
      [length, source = std::move(source), shape, stalled](size_t offset, size_t remaining, httplib::DataSink& sink) {
        // Returning false makes the library give up the connection, short of the declared length.
        if (shape.break_after >= 0 && offset >= static_cast<size_t>(shape.break_after)) {
          if (shape.reset) reset_connection(shape);
          return false;
        }
        size_t take = std::min<size_t>(remaining, 64 * 1024);
        // Ends the piece exactly at the break. With break_after 100 and a body of 1000, the first
        // call sends 100 bytes and the next one, at offset 100, breaks.
        if (shape.break_after >= 0) take = std::min(take, static_cast<size_t>(shape.break_after) - offset);
        if (shape.stall_ms > 0) {
          const size_t half = length / 2;
          // The first half is cut off at the midpoint so that the wait falls there: for 1000
          // bytes, after byte 500. A body of one byte has a half of 0 and waits before it.
          if (offset < half) {
            take = std::min(take, half - offset);
          } else if (!*stalled) {
            *stalled = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(shape.stall_ms));
          }
        }
        if (shape.trickle_ms > 0) {
          take = 1;
          // No wait before the first byte, so 5 bytes at 10 ms take about 40 ms.
          if (offset > 0) std::this_thread::sleep_for(std::chrono::milliseconds(shape.trickle_ms));
        }
        std::string chunk;
        if (!source(offset, take, chunk) || chunk.empty()) return false;
        return sink.write(chunk.data(), chunk.size());
      },
      [old_releaser](bool success) {
        if (old_releaser) old_releaser(success);
      });
}

Shape shape_of(const Rule& rule, const httplib::Request& req) {
  Shape shape;
  shape.stall_ms = rule.stall_ms;
  shape.trickle_ms = rule.trickle_ms;
  // Later settings win: reset_after over cut_after, and cut_after over drop. A rule with drop and
  // cut_after 10 therefore sends 10 bytes.
  if (rule.drop) shape.break_after = 0;
  if (rule.cut_after >= 0) shape.break_after = rule.cut_after;
  if (rule.reset_after >= 0) {
    shape.break_after = rule.reset_after;
    shape.reset = true;
  }
  shape.local_port = req.local_port;
  shape.remote_port = req.remote_port;
  return shape;
}

bool shapes(const Shape& shape) { return shape.stall_ms > 0 || shape.trickle_ms > 0 || shape.break_after >= 0; }

Source body_source(std::string body) {
  return [body = std::move(body)](size_t offset, size_t length, std::string& out) {
    if (offset >= body.size()) return false;
    out.assign(body, offset, length);
    return true;
  };
}

}  // namespace

void answer_with_rule(const Rule& rule, const httplib::Request& req, httplib::Response& res) {
  if (rule.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(rule.delay_ms));
  res.status = rule.status;
  for (const auto& [name, value] : rule.headers) res.set_header(name, value);
  const Shape shape = shape_of(rule, req);
  std::string body = rule.body;
  // A stall needs a body to divide; 64 spaces give 32 before the wait and 32 after it.
  if (rule.stall_ms > 0 && body.empty()) body = std::string(64, ' ');
  if (!shapes(shape)) {
    res.set_content(body, rule.content_type);
    return;
  }
  // A dropped reply promises a body that never comes, even when the rule has none.
  const size_t length = rule.drop ? std::max<size_t>(body.size(), 1) : body.size();
  // The length is taken beforehand, because this call moves the body away and the order of
  // argument evaluation is not fixed.
  install(res, length, rule.content_type, body_source(std::move(body)), shape);
}

void shape_reply(const Rule& rule, const httplib::Request& req, httplib::Response& res) {
  // Set before the check below, so a rule that has headers but no fault still adds them.
  for (const auto& [name, value] : rule.headers) res.set_header(name, value);
  const Shape shape = shape_of(rule, req);
  if (!shapes(shape)) return;
  // Must be read here, since install erases the header.
  const std::string content_type =
      res.has_header("Content-Type") ? res.get_header_value("Content-Type") : std::string("application/octet-stream");
  if (res.content_provider_ && !res.is_chunked_content_provider_) {
    auto original = res.content_provider_;
    // Runs the route's own provider against a sink that collects into a string, so the bytes can
    // be held back or cut before they reach the client. The provider must accept the offsets and
    // short lengths that install asks for.
    Source source = [original](size_t offset, size_t length, std::string& out) {
      httplib::DataSink capture;
      capture.write = [&out](const char* data, size_t size) {
        out.append(data, size);
        return true;
      };
      capture.is_writable = [] { return true; };
      capture.done = [] {};
      return original(offset, length, capture);
    };
    install(res, res.content_length_, content_type, std::move(source), shape);
    return;
  }
  std::string body = std::move(res.body);
  const size_t length = rule.drop ? std::max<size_t>(body.size(), 1) : body.size();
  install(res, length, content_type, body_source(std::move(body)), shape);
}

}  // namespace vt::devservice
