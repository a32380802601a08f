/*
 * Keeps a file of JSON lines and a descriptor that appends to it. StoreLog::open replays the
 * stored records to the owner, mends the tail and opens the descriptor; append adds a line, and
 * rewrite builds a new file, swaps it in and moves the descriptor over. There is no lock here, so
 * the owner must not let append and rewrite run at once.
 */
#include "devservice/store_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace vt::devservice {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// write() may take fewer bytes than asked or be interrupted by a signal, so the loop goes on from
// where it stopped until nothing is left.
Status write_line(int fd, const std::string& line, const fs::path& file) {
  const char* data = line.data();
  size_t left = line.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail("cannot write " + file.string() + ": " + std::strerror(errno), FailureKind::Io, 500);
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
  return ok();
}

// O_APPEND puts each write at the current end of the file; mode 0600 keeps a new log readable by
// its owner alone.
Result<UniqueFd> open_for_append(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail("cannot open " + file.string() + ": " + std::strerror(errno), FailureKind::Io);
  return UniqueFd(fd);
}

}  // namespace

Result<std::unique_ptr<StoreLog>> StoreLog::open(const fs::path& file, const Replay& replay) {
  size_t lines = 0;
  bool needs_newline = false;
  {
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (in.good()) {
      // Where this line begins is where a torn tail is cut: after two whole lines of 10 bytes, the
      // file is resized to 20.
      const std::streamoff start = in.tellg();
      if (!std::getline(in, line)) break;
      const bool complete = !in.eof();  // getline stopped at a newline, not at the end
      json record = json::parse(line, nullptr, /*allow_exceptions=*/false);
      if (record.is_discarded()) {
        if (!complete) {
          // The last line was being written when the program stopped: drop it.
          in.close();
          std::error_code ec;
          fs::resize_file(file, static_cast<uintmax_t>(start), ec);
          if (ec) return fail("cannot repair " + file.string() + ": " + ec.message(), FailureKind::Io);
          break;
        }
        return fail(file.string() + ": line " + std::to_string(lines + 1) + " is not valid JSON", FailureKind::Parse);
      }
      Status applied = ok();
      // A replay that reads a missing or mistyped member may throw; that becomes an error with the
      // line number.
      try {
        applied = replay(record);
      } catch (const json::exception& error) {
        applied = fail(error.what(), FailureKind::Parse);
      }
      if (!applied)
        return fail(file.string() + ": line " + std::to_string(lines + 1) + ": " + applied.error().message,
                    FailureKind::Parse);
      ++lines;
      needs_newline = !complete;
    }
  }
  auto fd = open_for_append(file);
  if (!fd) return fd.error();
  // A whole record that lost only its newline stays; the next record must start a line.
  if (needs_newline) {
    if (auto written = write_line(fd->get(), "\n", file); !written) return written.error();
  }
  return std::unique_ptr<StoreLog>(new StoreLog(file, std::move(*fd), lines));
}

Status StoreLog::append(const json& record) {
  // Indent -1 keeps the record on one line, and invalid UTF-8 is replaced instead of throwing.
  return append_line(record.dump(-1, ' ', false, json::error_handler_t::replace));
}

Status StoreLog::append_line(std::string line) {
  line.push_back('\n');
  if (auto written = write_line(fd_.get(), line, file_); !written) return written;
  ++lines_;
  return ok();
}

Status StoreLog::rewrite(const std::function<void(const Emit&, const EmitLine&)>& write) {
  const fs::path temp = file_.string() + ".tmp";
  const int raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (raw < 0) return fail("cannot create " + temp.string() + ": " + std::strerror(errno), FailureKind::Io, 500);
  UniqueFd fd(raw);
  size_t lines = 0;
  std::string buffer;
  Status status = ok();
  auto flush = [&] {
    // After a failure nothing more is written, but the buffer is still emptied, so later records
    // do not pile up in memory.
    if (status && !buffer.empty()) status = write_line(fd.get(), buffer, temp);
    buffer.clear();
  };
  auto emit_line = [&](std::string line) {
    buffer += line;
    buffer.push_back('\n');
    ++lines;
    if (buffer.size() > (1 << 20)) flush();
  };
  write([&](const json& record) { emit_line(record.dump(-1, ' ', false, json::error_handler_t::replace)); }, emit_line);
  flush();
  // The data must reach the disk before the rename, or a crash could leave the log's name on an
  // incomplete file.
  if (status && ::fsync(fd.get()) != 0)
    status = fail("cannot flush " + temp.string() + ": " + std::strerror(errno), FailureKind::Io, 500);
  fd = UniqueFd();
  std::error_code ec;
  if (status) {
    fs::rename(temp, file_, ec);
    if (ec) status = fail("cannot replace " + file_.string() + ": " + ec.message(), FailureKind::Io, 500);
  }
  if (!status) {
    fs::remove(temp, ec);
    return status;
  }
  // The old descriptor still points at the replaced file, so appends through it would not reach
  // the new log.
  auto reopened = open_for_append(file_);
  if (!reopened) return reopened.error();
  fd_ = std::move(*reopened);
  lines_ = lines;
  return ok();
}

}  // namespace vt::devservice
