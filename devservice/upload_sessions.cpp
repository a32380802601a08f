#include "devservice/upload_sessions.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <vector>

#include "devservice/state.h"

namespace vt::devservice {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kMeta = "meta.json";

json to_json(const UploadSession& s) {
  return {{"id", s.id},
          {"account", s.account},
          {"domain", s.place.domain},
          {"folder", s.place.folder},
          {"stored", s.place.stored_name},
          {"name", s.name},
          {"overwrite", s.overwrite},
          {"if_match", s.if_match ? json(*s.if_match) : json(nullptr)},
          {"ttl", s.ttl_seconds ? json(*s.ttl_seconds) : json(nullptr)},
          {"created", s.created_ms},
          {"expires", s.expires_ms}};
}

std::optional<UploadSession> session_from(const fs::path& file) {
  std::ifstream in(file);
  json j = json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return std::nullopt;
  try {
    UploadSession s;
    s.id = j.at("id").get<std::string>();
    s.account = j.at("account").get<std::string>();
    s.place = {j.at("domain").get<std::string>(), j.at("folder").get<std::string>(), j.at("stored").get<std::string>()};
    s.name = j.at("name").get<std::string>();
    s.overwrite = j.at("overwrite").get<bool>();
    if (!j.at("if_match").is_null()) s.if_match = j.at("if_match").get<std::string>();
    if (!j.at("ttl").is_null()) s.ttl_seconds = j.at("ttl").get<int64_t>();
    s.created_ms = j.at("created").get<int64_t>();
    s.expires_ms = j.at("expires").get<int64_t>();
    return s;
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

std::string part_file(uint32_t part_no) { return "part-" + std::to_string(part_no); }

}  // namespace

UploadSessions::PartWriter::~PartWriter() {
  if (!done_) {
    fd_ = UniqueFd();
    std::error_code ignored;
    fs::remove(temp_, ignored);
  }
}

Status UploadSessions::PartWriter::write(const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd_.get(), data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail("cannot write " + temp_.string() + ": " + std::strerror(errno), FailureKind::Io, 500);
    }
    data += written;
    size -= static_cast<size_t>(written);
    size_ += written;
  }
  return ok();
}

Status UploadSessions::PartWriter::commit() {
  done_ = true;
  fd_ = UniqueFd();
  std::error_code ec;
  fs::rename(temp_, target_, ec);
  if (ec) {
    fs::remove(temp_, ec);
    return fail("cannot keep part " + target_.string(), FailureKind::Io, 500);
  }
  return ok();
}

Result<std::unique_ptr<UploadSessions>> UploadSessions::open(const fs::path& folder, const Clock& clock) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail("cannot create " + folder.string() + ": " + ec.message(), FailureKind::Io);
  std::unique_ptr<UploadSessions> sessions(new UploadSessions(folder, clock));
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    auto session = session_from(entry.path() / kMeta);
    // A session folder without a readable description was cut short while it was made.
    if (!session || session->id != entry.path().filename().string()) {
      fs::remove_all(entry.path(), ec);
      continue;
    }
    for (const auto& part : fs::directory_iterator(entry.path(), ec)) {
      if (part.path().filename().string().find(".tmp") != std::string::npos) fs::remove(part.path(), ec);
    }
    sessions->sessions_[session->id] = *session;
  }
  std::lock_guard lock(sessions->mutex_);
  sessions->sweep_locked();
  return sessions;
}

int64_t UploadSessions::now_ms() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.wall_now().time_since_epoch()).count();
}

void UploadSessions::sweep_locked() {
  const int64_t now = now_ms();
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    if (it->second.expires_ms > now) {
      ++it;
      continue;
    }
    std::error_code ignored;
    fs::remove_all(folder_ / it->first, ignored);
    it = sessions_.erase(it);
  }
}

Result<UploadSession> UploadSessions::create(UploadSession session) {
  session.id = random_hex(16);
  session.created_ms = now_ms();
  session.expires_ms = session.created_ms + kLifetimeMs;
  const fs::path dir = folder_ / session.id;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail("cannot create " + dir.string() + ": " + ec.message(), FailureKind::Io, 500);
  {
    std::ofstream out(dir / (std::string(kMeta) + ".tmp"), std::ios::trunc);
    out << to_json(session).dump() << '\n';
    out.flush();
    if (!out) return fail("cannot write the session description", FailureKind::Io, 500);
  }
  fs::rename(dir / (std::string(kMeta) + ".tmp"), dir / kMeta, ec);
  if (ec) return fail("cannot keep the session description: " + ec.message(), FailureKind::Io, 500);
  std::lock_guard lock(mutex_);
  sweep_locked();
  sessions_[session.id] = session;
  return session;
}

std::optional<UploadSession> UploadSessions::find(const std::string& account, const std::string& id) {
  std::lock_guard lock(mutex_);
  sweep_locked();
  auto found = sessions_.find(id);
  if (found == sessions_.end() || found->second.account != account) return std::nullopt;
  return found->second;
}

std::map<uint32_t, int64_t> UploadSessions::parts(const std::string& id) const {
  std::map<uint32_t, int64_t> parts;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder_ / id, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("part-", 0) != 0 || name.find(".tmp") != std::string::npos) continue;
    const auto part_no = std::strtoul(name.c_str() + 5, nullptr, 10);
    if (part_no >= 1 && part_no <= kMaxParts) parts[static_cast<uint32_t>(part_no)] = static_cast<int64_t>(entry.file_size(ec));
  }
  return parts;
}

Result<std::unique_ptr<UploadSessions::PartWriter>> UploadSessions::begin_part(const std::string& id, uint32_t part_no) {
  const fs::path target = folder_ / id / part_file(part_no);
  const fs::path temp = target.string() + ".tmp-" + random_hex(6);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail("cannot create " + temp.string() + ": " + std::strerror(errno), FailureKind::Io, 500);
  return std::unique_ptr<PartWriter>(new PartWriter(UniqueFd(fd), temp, target));
}

Status UploadSessions::assemble(const std::string& id, ContentStore::Writer& writer) const {
  const auto held = parts(id);
  if (held.empty()) return fail("No parts were uploaded", FailureKind::InvalidArgument, 400);
  const uint32_t count = held.rbegin()->first;
  for (uint32_t n = 1; n <= count; ++n)
    if (!held.contains(n)) return fail("Part " + std::to_string(n) + " is missing", FailureKind::InvalidArgument, 400);
  std::vector<char> buffer(1 << 20);
  for (uint32_t n = 1; n <= count; ++n) {
    const fs::path file = folder_ / id / part_file(n);
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return fail("cannot read " + file.string() + ": " + std::strerror(errno), FailureKind::Io, 500);
    while (true) {
      const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return fail("cannot read " + file.string() + ": " + std::strerror(errno), FailureKind::Io, 500);
      if (got == 0) break;
      if (auto written = writer.write(buffer.data(), static_cast<size_t>(got)); !written) return written;
    }
  }
  return ok();
}

void UploadSessions::remove(const std::string& id) {
  std::lock_guard lock(mutex_);
  sessions_.erase(id);
  std::error_code ignored;
  fs::remove_all(folder_ / id, ignored);
}

}  // namespace vt::devservice
