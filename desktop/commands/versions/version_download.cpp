/*
 * Fetches one stored version over HTTP and saves it by way of a temporary file. The body callback
 * hands each chunk to a PartFile, which opens its file on the first one. Once send returns, the
 * checks run in a fixed order: a local file failure, a transport error, the status code, and only
 * then the rename onto the target. A failure along the way leaves the cleanup to PartFile's
 * destructor.
 */
#include "desktop/commands/versions/version_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/errno_failure.h"
#include "base/random_word.h"
#include "desktop/core/i18n/i18n.h"
#include "desktop/service/api/api_client.h"
#include "desktop/sync/session/session.h"

namespace vt::commands {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kReceiveBuffer = 256 * 1024;

// The download's file: created at first use, so a refused reply leaves nothing behind, and
// removed unless it was put in place.
class PartFile {
 public:
  explicit PartFile(fs::path target) : target_(std::move(target)) {}
  ~PartFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  // O_EXCL makes open fail with EEXIST when the name is taken, and only that error earns another
  // random name, up to 100 tries. The file sits in the target's own directory because rename
  // cannot cross filesystems.
  Status create() {
    for (int attempt = 0; attempt < 100; ++attempt) {
      fs::path candidate = target_.parent_path() / part_file_name(target_.filename().string(), random_word(5));
      const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (fd >= 0) {
        fd_ = fd;
        path_ = std::move(candidate);
        return ok();
      }
      if (errno != EEXIST) return errno_failure(errno);
    }
    return errno_failure(EEXIST);
  }
  bool created() const { return fd_ >= 0; }

  Status write(std::string_view data) {
    // write may take fewer bytes than asked: if 4 of 10 are taken, the next round sends the
    // remaining 6. An interrupted call is repeated with the same data.
    while (!data.empty()) {
      const ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno_failure(errno);
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return ok();
  }

  // Flushed before the rename, so the target never names a file whose data is still in flight.
  Status put_in_place() {
    if (::fsync(fd_) != 0) return errno_failure(errno);
    // fd_ is given up before close, so the destructor cannot close the descriptor a second time
    // even when close reports an error. path_ stays set until the rename succeeds, so a failure
    // here still removes the temporary file.
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return errno_failure(errno);
    if (::rename(path_.c_str(), target_.c_str()) != 0) return errno_failure(errno);
    path_.clear();
    return ok();
  }

 private:
  fs::path target_;
  fs::path path_;
  int fd_ = -1;
};

}  // namespace

std::string part_file_name(const std::string& target_name, const std::string& unique) {
  // With unique "abcde", "report.final.pdf" gives "report.final.abcde.vtcdn-part", while
  // ".profile" keeps its whole name and gives ".profile.abcde.vtcdn-part".
  const auto dot = target_name.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? target_name : target_name.substr(0, dot);
  return stem + "." + unique + ".vtcdn-part";
}

Status download_to_file(std::int64_t version_id, const fs::path& target) {
  auto session = sync::current_session();
  if (!session) return fail(core::tr("нет входа"), FailureKind::Unavailable);

  service::HttpRequest request;
  request.url = session->base + "/files/versions/" + std::to_string(version_id) + "/download";
  service::with_api_key(request, std::move(session->key));
  request.receive_buffer = kReceiveBuffer;

  PartFile part(target);
  std::optional<Failure> local;  // a failure of our own file, which ends the read
  request.on_body = [&](const service::HttpReply& head, std::string_view data) {
    // Stops before create(), so the body of an error reply never reaches the disk.
    if (head.status != 200) return false;
    if (!part.created()) {
      if (auto made = part.create(); !made) {
        local = made.error();
        return false;
      }
    }
    if (auto written = part.write(data); !written) {
      local = written.error();
      return false;
    }
    return true;
  };

  const service::HttpOutcome outcome = service::api_client()->send(request);
  // Checked before the outcome, since a callback that stopped the read over a disk error should be
  // reported as that error and not as a network one.
  if (local) return *local;
  if (const service::HttpError* error = service::error_of(outcome)) {
    // A body that broke off (short of its length, a chunk cut short) is a failed read, never a
    // shorter version.
    if (error->kind == service::HttpErrorKind::Body) return fail(error->description(), FailureKind::Network);
    return fail(core::tr("нет связи с сервером: {error}", {{"error", error->description()}}), FailureKind::Network);
  }
  const service::HttpReply& reply = std::get<service::HttpReply>(outcome);
  if (reply.status != 200) {
    return fail(core::tr("сервер ответил кодом {code} {detail}", {{"code", std::to_string(reply.status)}, {"detail", ""}}),
                reply.status == 404 ? FailureKind::NotFound : FailureKind::Other, reply.status);
  }
  // With no body chunk the callback never made the file, and put_in_place needs an open descriptor
  // to flush.
  if (!part.created()) {  // an empty version
    if (auto made = part.create(); !made) return made.error();
  }
  return part.put_in_place();
}

}  // namespace vt::commands
