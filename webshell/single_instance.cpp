/*
 * Decides by an flock on a lock file which process is the first for an identifier, and passes the
 * launches of the others to it over a Unix socket. claim_single_instance makes the folders, then
 * takes the lock: the winner binds a fresh socket and starts a Listener thread, a loser connects
 * through forward. A launch travels as one frame, written by encode and read by decode, and is
 * answered with the single byte 'k'. The lock is held as long as the Listener lives, so the socket
 * file is replaced or removed only by the process that holds it. end_running_instance uses the
 * same socket just to learn the listener's process id, then signals that process and waits for its
 * end.
 */
#include "webshell/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "base/translate.h"

namespace vt::webshell {
namespace {

namespace fs = std::filesystem;

// Opens each frame. It has no terminating zero, so sizeof gives the 4 bytes that go over the wire.
constexpr char kMagic[4] = {'V', 'T', 'S', '1'};
constexpr uint32_t kMaxArgs = 4096;
constexpr uint32_t kMaxText = 64 * 1024;
// Limits the text bytes of one frame taken together; the count and length fields are not charged
// to it.
constexpr size_t kMaxFrame = 1024 * 1024;
constexpr int kIoTimeoutSeconds = 3;

// Owns one descriptor and closes it on destruction. A negative value means empty, and declaring
// the moves rules out copies, so no descriptor is closed twice.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    // Without this check a self-move would close the descriptor it is meant to keep.
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

Failure unavailable(const std::string& detail) {
  return fail(tr("Не удалось связаться с уже запущенной копией программы: {error}",
                       {{"error", detail}}),
              FailureKind::Unavailable);
}

// The default argument reads errno at the call itself, so call this straight after the failed
// system call, before anything else can change errno.
std::string errno_text(int error = errno) { return std::strerror(error); }

// The folder must be ours alone: a folder of another user, or one others can enter, would let
// them listen in our place or read what a launch hands over. Missing folders on its way are
// made for this user only.
Status make_private_folder(const fs::path& folder) {
  // ENOENT here means a parent is missing. The loop then builds the path up part by part, "/",
  // "/home", "/home/u" and so on, leaving the last folder to the second mkdir.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno == ENOENT) {
    fs::path on_the_way;
    for (const fs::path& part : folder.parent_path()) {
      on_the_way /= part;
      (void)::mkdir(on_the_way.c_str(), 0700);  // one that exists already stays as it is
    }
  }
  // When the first mkdir already worked, this one gets EEXIST. An existing folder is no error yet,
  // because the checks below decide whether it is acceptable.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return unavailable(errno_text());
  struct stat info {};
  // lstat does not follow a symbolic link, so a link in the folder's place fails the S_ISDIR test
  // even if it points to a proper folder.
  if (::lstat(folder.c_str(), &info) != 0) return unavailable(errno_text());
  // Any bit for group or others refuses the folder: 0755 & 0077 leaves 055, while 0700 leaves 0.
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 0077) != 0) {
    return unavailable(tr("папка {path} доступна не только этому пользователю",
                                {{"path", folder.string()}}));
  }
  return ok();
}

// Returns false when the path and its terminating zero do not fit in sun_path; a cut path would
// name a different socket.
bool fill_address(const fs::path& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

// Failing to read the credentials counts as a different user, so callers drop the connection in
// that case too.
bool peer_is_same_user(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
  return credentials.uid == ::geteuid();
}

// The listener serves its peers one after another on a single thread, so a peer that connects and
// stays silent must not block a recv forever. The launching side gets the same limit while it
// waits for the answer.
void set_timeouts(int fd) {
  timeval timeout{kIoTimeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

bool write_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a peer that hung up
    // into an error return instead of a SIGPIPE that could end the process.
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool read_exact(int fd, char* out, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::recv(fd, out + done, size - done, 0);
    if (n < 0 && errno == EINTR) continue;
    // 0 means the peer closed before all the bytes came, and a timeout gives -1; both make the
    // read fail. A size of 0 never reaches recv and succeeds.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Lowest byte first, whatever the machine's own order: 300 (0x12c) becomes 2c 01 00 00.
void put_u32(std::string& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

bool read_u32(int fd, uint32_t& value) {
  unsigned char bytes[4];
  if (!read_exact(fd, reinterpret_cast<char*>(bytes), 4)) return false;
  // The top byte is widened to unsigned first, since shifting a value of 128 or more by 24 would
  // not fit in an int.
  value = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
  return true;
}

bool read_text(int fd, std::string& text, size_t& budget) {
  uint32_t size = 0;
  // The size is checked before resize, so a length field alone cannot cause a large allocation.
  // The budget is shared by all texts of a frame: after 16 texts of 65536 bytes it is 0 and only
  // empty ones still pass.
  if (!read_u32(fd, size) || size > kMaxText || size > budget) return false;
  budget -= size;
  text.resize(size);
  return read_exact(fd, text.data(), size);
}

// Layout: magic, argument count, a length and bytes for each argument, then the same for cwd.
// Limits are not checked here; the listener refuses a launch beyond them and closes without an
// answer, which forward reports as a failure.
std::string encode(const ForwardedLaunch& launch) {
  std::string frame(kMagic, sizeof kMagic);
  put_u32(frame, static_cast<uint32_t>(launch.args.size()));
  for (const std::string& arg : launch.args) {
    put_u32(frame, static_cast<uint32_t>(arg.size()));
    frame += arg;
  }
  put_u32(frame, static_cast<uint32_t>(launch.cwd.size()));
  frame += launch.cwd;
  return frame;
}

// Must read the fields in the order encode writes them. On false, launch may be partly filled and
// has to be thrown away.
bool decode(int fd, ForwardedLaunch& launch) {
  char magic[sizeof kMagic];
  if (!read_exact(fd, magic, sizeof magic) || std::memcmp(magic, kMagic, sizeof magic) != 0) {
    return false;
  }
  uint32_t count = 0;
  if (!read_u32(fd, count) || count > kMaxArgs) return false;
  size_t budget = kMaxFrame;
  launch.args.resize(count);
  for (std::string& arg : launch.args) {
    if (!read_text(fd, arg, budget)) return false;
  }
  return read_text(fd, launch.cwd, budget);
}

class Listener final : public SingleInstance {
 public:
  Listener(Fd lock, Fd socket, fs::path socket_path, std::function<void(ForwardedLaunch)> callback)
      : lock_(std::move(lock)),
        socket_(std::move(socket)),
        socket_path_(std::move(socket_path)),
        callback_(std::move(callback)) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) == 0) {
      wake_read_ = Fd(pipe_fds[0]);
      wake_write_ = Fd(pipe_fds[1]);
    }
    // Started last, in the constructor's body, because serve uses the other members from its first
    // step.
    thread_ = std::thread([this] { serve(); });
  }

  // Waits for serve to return, including a callback still running, so the callback must not
  // destroy this object. The socket file is removed before the members are destroyed, thus while
  // lock_ is still held; after that, a new first instance could have bound its own socket at the
  // same path.
  ~Listener() override {
    if (wake_write_) {
      char byte = 1;
      [[maybe_unused]] ssize_t n = ::write(wake_write_.get(), &byte, 1);
    }
    if (thread_.joinable()) thread_.join();
    ::unlink(socket_path_.c_str());
  }

 private:
  void serve() {
    for (;;) {
      pollfd fds[2] = {{socket_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
      int ready = ::poll(fds, wake_read_ ? 2 : 1, -1);
      if (ready < 0 && errno == EINTR) continue;
      // The wake pipe is looked at before the socket, so once destruction begins a waiting
      // connection is no longer accepted.
      if (ready < 0 || (fds[1].revents & (POLLIN | POLLHUP)) != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      Fd peer(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!peer) continue;
      if (!peer_is_same_user(peer.get())) continue;
      set_timeouts(peer.get());
      ForwardedLaunch launch;
      // Covers malformed frames as well as the empty connection made by end_running_instance: the
      // peer is closed without an answer and the callback is not called.
      if (!decode(peer.get(), launch)) continue;
      // The acknowledgement lets the second launch end with success only once we hold its
      // arguments.
      write_all(peer.get(), "k");
      // Closed first so that the connection does not stay open for as long as the callback runs.
      // The next peer is accepted only after the callback returns.
      peer.reset();
      if (callback_) callback_(std::move(launch));
    }
  }

  Fd lock_;
  Fd socket_;
  fs::path socket_path_;
  std::function<void(ForwardedLaunch)> callback_;
  Fd wake_read_;
  Fd wake_write_;
  std::thread thread_;
};

Result<bool> forward(const fs::path& socket_path, const ForwardedLaunch& launch) {
  sockaddr_un address{};
  if (!fill_address(socket_path, address)) return unavailable(tr("слишком длинный путь"));
  // The first instance may hold the lock but not yet listen: give it a moment.
  int last_error = 0;
  // Up to 100 tries 20 ms apart, about 2 seconds in all. Only a failed connect is repeated; once
  // connected, a failure is final, so the launch is not sent a second time.
  for (int attempt = 0; attempt < 100; ++attempt) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return unavailable(errno_text());
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      if (!peer_is_same_user(fd.get())) {
        return unavailable(tr("сокет принадлежит другому пользователю"));
      }
      set_timeouts(fd.get());
      char ack = 0;
      if (!write_all(fd.get(), encode(launch)) || !read_exact(fd.get(), &ack, 1) || ack != 'k') {
        return unavailable(tr("копия программы не приняла аргументы"));
      }
      return true;
    }
    // Kept now because the sleep and the closing of fd may change errno before the loop gives up.
    last_error = errno;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return unavailable(errno_text(last_error));
}

// $HOME, or the home the user database gives when it is not set.
fs::path user_home() {
  if (const char* home = std::getenv("HOME"); home && *home == '/') return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r also returns 0 when the user has no entry, leaving found null. The strings of an
  // entry lie in buffer, so the path returned has to be a copy.
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  return {};
}

}  // namespace

fs::path default_runtime_dir() {
  // A relative or empty value is ignored, as it would make the folder depend on where the program
  // was started.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
    return runtime;
  }
  // Not /tmp: there another user could make the folder first and keep us from ever starting.
  // The host's name keeps two machines that share one home over the network apart.
  const fs::path home = user_home();
  if (home.empty()) return {};  // claiming then fails rather than using the working folder
  // Cut short, since the socket's whole path must fit in 107 bytes.
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0' || host[0] == '.') std::strcpy(host, "localhost");
  // A host name of 40 characters keeps its first 32, giving a folder name of 43 with the prefix.
  return home / ".cache" / ("vt-runtime-" + std::string(host).substr(0, 32));
}

Result<InstanceClaim> claim_single_instance(
    const std::string& identifier, const fs::path& runtime_dir, const ForwardedLaunch& launch,
    std::function<void(ForwardedLaunch)> on_second_instance) {
  // The identifier becomes one folder name directly under runtime_dir; a slash or a leading dot,
  // as in "../x", could lead elsewhere.
  if (identifier.empty() || identifier.find('/') != std::string::npos || identifier[0] == '.') {
    return fail(tr("Неверный идентификатор программы"), FailureKind::InvalidArgument);
  }
  if (Status made = make_private_folder(runtime_dir); !made) return made.error();
  const fs::path folder = runtime_dir / identifier;
  if (Status made = make_private_folder(folder); !made) return made.error();
  const fs::path socket_path = folder / "instance.sock";

  // The lock file is left in place on exit. Were it deleted, one process could hold the lock on
  // the old file while another locks a new one, and both would be first.
  Fd lock(::open((folder / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return unavailable(errno_text());
  // The kernel drops the lock when its holder ends, even by a crash, so no stale lock has to be
  // detected.
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return unavailable(errno_text());
    auto forwarded = forward(socket_path, launch);
    if (!forwarded) return forwarded.error();
    return InstanceClaim{nullptr, true};
  }

  // We hold the lock, so a socket file left here belongs to a copy that is gone.
  ::unlink(socket_path.c_str());
  sockaddr_un address{};
  if (!fill_address(socket_path, address)) return unavailable(tr("слишком длинный путь"));
  Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return unavailable(errno_text());
  // Connecting is refused until listen, so the mode is set before any peer gets in. A launch
  // arriving in between is covered by the retries in forward.
  if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(socket_path.c_str(), 0600) != 0 || ::listen(socket.get(), 16) != 0) {
    return unavailable(errno_text());
  }
  return InstanceClaim{std::make_unique<Listener>(std::move(lock), std::move(socket), socket_path,
                                                  std::move(on_second_instance)),
                       false};
}

}  // namespace vt::webshell

namespace vt::webshell {

Result<bool> end_running_instance(const std::string& identifier, const fs::path& runtime_dir,
                                  std::chrono::milliseconds timeout) {
  sockaddr_un address{};
  if (!fill_address(runtime_dir / identifier / "instance.sock", address)) return unavailable(tr("слишком длинный путь"));
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return unavailable(errno_text());
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;  // none listens
  ucred peer{};
  socklen_t size = sizeof peer;
  // On the connecting side these are the credentials stored when the peer called listen, so pid
  // names the process that started listening.
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return unavailable(errno_text());
  if (peer.uid != ::geteuid()) return unavailable(tr("сокет принадлежит другому пользователю"));
  // Taken while the peer still holds its socket, so the id cannot belong to another process yet.
  Fd process(static_cast<int>(::syscall(SYS_pidfd_open, peer.pid, 0)));
  fd.reset();  // a launch that sends nothing is dropped by the listener
  if (!process) return errno == ESRCH ? Result<bool>(false) : Result<bool>(unavailable(errno_text()));
  if (::syscall(SYS_pidfd_send_signal, process.get(), SIGTERM, nullptr, 0) != 0) {
    // It ended by itself between opening the handle and sending the signal, which is the result
    // wanted.
    if (errno == ESRCH) return true;
    return unavailable(errno_text());
  }
  // A fixed end keeps interrupted waits from adding up: with 50 ms, an interruption after 20
  // leaves 30.
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd ready{process.get(), POLLIN, 0};
    // A process handle becomes readable when the process ends. Past the end the wait is 0, so poll
    // checks once more and returns.
    int n = ::poll(&ready, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
    if (n > 0) return true;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return unavailable(errno_text());
    return unavailable(errno_text(ETIMEDOUT));
  }
}

}  // namespace vt::webshell
