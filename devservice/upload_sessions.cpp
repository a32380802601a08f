/*
 * Takes uploads in numbered parts, one folder per session, and hands the finished bytes to the
 * content store. A part that directly follows the joined ones is written onto the end of the
 * joined file and hashed on the way; another part gets a file of its own. begin_part chooses and
 * returns a writer, whose commit keeps the part and whose destruction without a commit undoes it.
 * join appends the parts kept alone and calls the store. mutex_ guards the session and run maps, a
 * run's own mutex its sizes and digest, and the claim on a run its joined file.
 */
#include "devservice/upload_sessions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <numeric>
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

// Every member must be present, since at() throws on a missing one; null is accepted for if_match
// and ttl. A missing file, broken JSON or a wrong type gives nullopt, and the caller then treats
// the folder as unfinished.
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

// loose_parts reads the number back by skipping this five-character prefix, so the two must change
// together.
std::string part_file(uint32_t part_no) { return "part-" + std::to_string(part_no); }

Failure io_failure(const std::string& what, const fs::path& path, int error) {
  return fail(what + " " + path.string() + ": " + std::strerror(error), FailureKind::Io, 500);
}


}  // namespace

UploadSessions::UploadSessions(fs::path folder, const Clock& clock) : folder_(std::move(folder)), clock_(clock) {}

UploadSessions::PartWriter::PartWriter(UploadSessions& owner, std::shared_ptr<JoinedRun> run, std::string id, uint32_t part_no)
    : owner_(owner), run_(std::move(run)), id_(std::move(id)), part_no_(part_no) {}

// Undoes a part that was not committed. commit sets done_ before it starts, so after a commit,
// even a failed one, nothing happens here and the commit methods do their own tidying.
UploadSessions::PartWriter::~PartWriter() {
  if (done_) return;
  if (joined_) {
    // The joined parts stay as they were; the bytes written past them go.
    (void)::ftruncate(fd_.get(), static_cast<off_t>(offset_));
    // The file is cut and closed before the run is given back, so the next claimant finds it
    // ending at the last joined part.
    fd_ = UniqueFd();
    give_back(*run_);
    return;
  }
  fd_ = UniqueFd();
  std::error_code ignored;
  fs::remove(temp_, ignored);
}

// Joined bytes go after the earlier parts: with offset_ 5000 and 300 bytes already written, the
// next block lands at 5300. A part kept alone starts at 0. size_ grows after a successful write,
// so a failed block is not counted.
Status UploadSessions::PartWriter::write(const char* data, size_t size) {
  if (done_) return fail("part already kept", FailureKind::Other, 500);
  if (joined_) {
    if (auto written = write_at(fd_.get(), data, size, offset_ + size_, joined_file(owner_.dir_of(id_))); !written)
      return written;
    if (hash_) hash_->update(data, size);
  } else if (auto written = write_at(fd_.get(), data, size, size_, temp_); !written) {
    return written;
  }
  size_ += static_cast<int64_t>(size);
  return ok();
}

Status UploadSessions::PartWriter::commit() {
  if (done_) return fail("part already kept", FailureKind::Other, 500);
  done_ = true;
  return joined_ ? commit_joined() : commit_alone();
}

Status UploadSessions::PartWriter::commit_joined() {
  // Takes over the claim, so the run is given back on each way out of this method.
  Claimed claimed{*run_};  // taken in begin_part
  const fs::path dir = owner_.dir_of(id_);
  std::vector<int64_t> sizes = sizes_of(*run_);
  sizes.push_back(size_);
  // The list on disk says which joined bytes count after a restart, so it is saved before the run
  // in memory changes. If that fails, the new bytes are cut off and the run stays as it was.
  if (auto kept = write_joined_sizes(dir, sizes); !kept) {
    (void)::ftruncate(fd_.get(), static_cast<off_t>(offset_));
    return kept;
  }
  fd_ = UniqueFd();
  {
    std::lock_guard lock(run_->mutex);
    // The digest state without the newest part is kept so that cut_run can drop exactly one part
    // without reading the file again.
    run_->before_last = run_->hash;
    if (hash_) {
      // hash_ already covers the earlier parts and this one. Without it the digest was unknown
      // when the part began; it stays unknown, and join reads the file.
      run_->hash = *hash_;
    } else {
      run_->hash.reset();
    }
    run_->sizes = std::move(sizes);
    run_->bytes += size_;
  }
  // A part of this number that was kept alone before is replaced.
  std::error_code ignored;
  // Left in place, the older file would count over the bytes just joined.
  fs::remove(dir / part_file(part_no_), ignored);
  return ok();
}

Status UploadSessions::PartWriter::commit_alone() {
  fd_ = UniqueFd();
  const fs::path target = owner_.dir_of(id_) / part_file(part_no_);
  std::error_code ec;
  // The rename replaces an earlier file of the same number in one step, so the part committed last
  // counts.
  fs::rename(temp_, target, ec);
  if (ec) {
    fs::remove(temp_, ec);
    return fail("cannot keep part " + target.string(), FailureKind::Io, 500);
  }
  // A part past the joined ones stays alone until the completion joins it. The joined file is
  // claimed (waiting while a part is being joined) only when it holds a part of this number.
  if (part_no_ > sizes_of(*run_).size()) return ok();
  claim(*run_);
  Claimed claimed{*run_};
  // The part replaces one already joined. Should the joined file not be cut now, the part kept
  // alone still counts over the joined one, and the completion cuts it.
  (void)owner_.cut_run(id_, *run_, part_no_ - 1);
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
      // Temporary files belong to writers of an earlier run of the program, and nobody will finish
      // them.
      if (part.path().filename().string().find(".tmp") != std::string::npos) fs::remove(part.path(), ec);
    }
    sessions->sessions_[session->id] = *session;
    sessions->runs_[session->id] = make_joined_run(read_joined_sizes(entry.path()));
  }
  std::lock_guard lock(sessions->mutex_);
  // Removes sessions that expired while the program was not running.
  sessions->sweep_locked();
  return sessions;
}

int64_t UploadSessions::now_ms() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.wall_now().time_since_epoch()).count();
}

// The caller must hold mutex_. A session whose expiry equals the current time is already expired.
// erase returns the next entry, which keeps the loop going after a removal.
void UploadSessions::sweep_locked() {
  const int64_t now = now_ms();
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    if (it->second.expires_ms > now) {
      ++it;
      continue;
    }
    std::error_code ignored;
    fs::remove_all(folder_ / it->first, ignored);
    runs_.erase(it->first);
    it = sessions_.erase(it);
  }
}

// Overwrites any id and times the caller has set. The description is written under a temporary
// name and renamed before the session enters the map, so a stop in between leaves a folder without
// meta.json, which open removes.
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
  runs_[session.id] = make_joined_run({});
  return session;
}

// Sweeps first, so an expired session is not found. A session of another account gives the same
// answer as an unknown id.
std::optional<UploadSession> UploadSessions::find(const std::string& account, const std::string& id) {
  std::lock_guard lock(mutex_);
  sweep_locked();
  auto found = sessions_.find(id);
  if (found == sessions_.end() || found->second.account != account) return std::nullopt;
  return found->second;
}

// The shared pointer keeps the run alive for a writer even if the session is removed from the map
// meanwhile.
std::shared_ptr<JoinedRun> UploadSessions::run_of(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto found = runs_.find(id);
  return found == runs_.end() ? nullptr : found->second;
}

// Lists the parts kept alone, with their sizes. "part-12" gives 12; temporary files are skipped,
// and so is a name without a number, which reads as 0. The map is ordered, and join uses its first
// and last entries as the lowest and highest part.
std::map<uint32_t, int64_t> UploadSessions::loose_parts(const std::string& id) const {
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

// Joined sizes {100, 80} with a part 2 of 90 bytes kept alone give 1: 100 and 2: 90.
std::map<uint32_t, int64_t> UploadSessions::parts(const std::string& id) const {
  std::map<uint32_t, int64_t> parts;
  if (auto run = run_of(id)) {
    const std::vector<int64_t> sizes = sizes_of(*run);
    for (size_t i = 0; i < sizes.size(); ++i) parts[static_cast<uint32_t>(i + 1)] = sizes[i];
  }
  // A part kept alone counts over a joined one of the same number: it arrived later.
  for (const auto& [part_no, size] : loose_parts(id)) parts[part_no] = size;
  return parts;
}

Result<std::unique_ptr<UploadSessions::PartWriter>> UploadSessions::begin_part(const std::string& id, uint32_t part_no) {
  auto run = run_of(id);
  if (!run) return fail("Upload session not found", FailureKind::NotFound, 404);
  std::unique_ptr<PartWriter> writer(new PartWriter(*this, run, id, part_no));
  // Does not wait: while another part holds the run, this one goes to a file of its own, so
  // parallel uploads do not hold each other up.
  if (try_claim(*run)) {
    int64_t offset = 0;
    bool next = false;
    {
      std::lock_guard lock(run->mutex);
      // With three parts joined, just part 4 qualifies.
      next = run->sizes.size() + 1 == part_no;
      offset = run->bytes;
      // The writer hashes into a copy, so dropping the part leaves the run's own digest as it was.
      if (next && run->hash) writer->hash_ = std::make_unique<Sha256>(*run->hash);
    }
    if (next) {
      auto fd = open_joined(dir_of(id), offset);
      if (!fd) {
        // joined_ is not set yet, so the writer's destructor would not give the run back.
        give_back(*run);
        return fd.error();
      }
      // The writer gives the run back when it is committed or dropped.
      writer->joined_ = true;
      writer->fd_ = std::move(*fd);
      writer->offset_ = offset;
      return writer;
    }
    writer->hash_.reset();
    give_back(*run);
  }
  // Out of order, sent again, or arriving while another part is being joined: a file of its own.
  const fs::path temp = dir_of(id) / (part_file(part_no) + ".tmp-" + random_hex(6));
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return io_failure("cannot create", temp, errno);
  writer->fd_ = UniqueFd(fd);
  writer->temp_ = temp;
  return writer;
}

// Keeps the first `keep` joined parts and moves the later ones back to files of their own; the
// caller must hold the claim. With sizes {100, 50, 70}, keep 1 and a new part 2 kept alone, part 2
// is skipped, part 3 is copied out from offset 150, and the run ends as {100}.
Status UploadSessions::cut_run(const std::string& id, JoinedRun& run, size_t keep) {
  const fs::path dir = dir_of(id);
  const std::vector<int64_t> sizes = sizes_of(run);
  if (keep >= sizes.size()) return ok();
  const auto loose = loose_parts(id);
  const int64_t kept_bytes = std::accumulate(sizes.begin(), sizes.begin() + static_cast<std::ptrdiff_t>(keep), int64_t{0});
  {
    UniqueFd joined(::open((joined_file(dir)).c_str(), O_RDONLY | O_CLOEXEC));
    if (!joined) return io_failure("cannot open", joined_file(dir), errno);
    int64_t offset = kept_bytes;
    // The offset moves in the loop header, so a skipped part advances it too; it must come before
    // ++i to add the size of the part just passed.
    for (size_t i = keep; i < sizes.size(); offset += sizes[i], ++i) {
      const auto part_no = static_cast<uint32_t>(i + 1);
      if (loose.contains(part_no)) continue;
      const fs::path target = dir / part_file(part_no);
      const fs::path temp = target.string() + ".tmp-" + random_hex(6);
      UniqueFd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
      if (!out) return io_failure("cannot create", temp, errno);
      auto copied = copy_range(joined.get(), offset, out.get(), 0, sizes[i], nullptr, joined_file(dir));
      std::error_code ec;
      if (copied) fs::rename(temp, target, ec);
      if (!copied || ec) {
        fs::remove(temp, ec);
        return copied ? fail("cannot keep part " + target.string(), FailureKind::Io, 500) : copied;
      }
    }
  }
  const std::vector<int64_t> shorter(sizes.begin(), sizes.begin() + static_cast<std::ptrdiff_t>(keep));
  // Saved after the parts have their own files. A stop before this point leaves them in both
  // places, and the files of their own count, with the same bytes.
  if (auto written = write_joined_sizes(dir, shorter); !written) return written;
  std::lock_guard lock(run.mutex);
  // The digest of what is left: a new one for no parts, the saved earlier state when one part was
  // dropped, otherwise unknown until join reads the file. From three parts, keep 2 uses
  // before_last and keep 1 resets.
  if (keep == 0) {
    run.hash.emplace();
  } else if (keep + 1 == sizes.size()) {
    run.hash = run.before_last;
  } else {
    run.hash.reset();
  }
  run.before_last.reset();
  run.sizes = shorter;
  run.bytes = kept_bytes;
  return ok();
}

// Copies one part kept alone to the end of the joined file and extends the run in memory; the
// caller must hold the claim. The part's file stays, because join deletes it once the new list of
// sizes is saved.
Status UploadSessions::append_loose(const std::string& id, JoinedRun& run, int fd, uint32_t part_no) {
  const fs::path file = dir_of(id) / part_file(part_no);
  UniqueFd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return io_failure("cannot read", file, errno);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return io_failure("cannot read", file, errno);
  std::optional<Sha256> hash;
  int64_t offset = 0;
  {
    std::lock_guard lock(run.mutex);
    // Digest and offset are copies, so a failed copy leaves the run unchanged and a later attempt
    // starts at the same offset.
    hash = run.hash;
    offset = run.bytes;
  }
  if (auto copied = copy_range(in.get(), 0, fd, offset, st.st_size, hash ? &*hash : nullptr, file); !copied)
    return copied;
  std::lock_guard lock(run.mutex);
  run.before_last = run.hash;
  run.hash = hash;
  run.sizes.push_back(st.st_size);
  run.bytes += st.st_size;
  return ok();
}

Result<Blob> UploadSessions::join(const std::string& id, ContentStore& store) {
  auto run = run_of(id);
  if (!run) return fail("Upload session not found", FailureKind::NotFound, 404);
  claim(*run);
  Claimed claimed{*run};
  const fs::path dir = dir_of(id);
  auto loose = loose_parts(id);
  // A part sent again lies within the joined range, so the run is cut just before it. With five
  // joined and a new part 3, two stay joined, and 3, 4 and 5 are then found as files.
  if (!loose.empty() && loose.begin()->first <= sizes_of(*run).size()) {
    if (auto cut = cut_run(id, *run, loose.begin()->first - 1); !cut) return cut.error();
    loose = loose_parts(id);
  }
  const auto joined = static_cast<uint32_t>(sizes_of(*run).size());
  if (joined == 0 && loose.empty()) return fail("No parts were uploaded", FailureKind::InvalidArgument, 400);
  // The highest number present sets the count, and the loop below looks for gaps: two joined and
  // part 4 alone give 4, and part 3 is reported missing.
  const uint32_t count = loose.empty() ? joined : loose.rbegin()->first;
  for (uint32_t n = joined + 1; n <= count; ++n)
    if (!loose.contains(n)) return fail("Part " + std::to_string(n) + " is missing", FailureKind::InvalidArgument, 400);

  int64_t bytes = 0;
  {
    std::lock_guard lock(run->mutex);
    bytes = run->bytes;
  }
  auto fd = open_joined(dir, bytes);
  if (!fd) return fd.error();
  for (uint32_t n = joined + 1; n <= count; ++n)
    if (auto appended = append_loose(id, *run, fd->get(), n); !appended) return appended.error();
  if (count > joined) {
    // The list is saved before the parts' own files are deleted; in the other order a stop in
    // between would lose their bytes.
    if (auto written = write_joined_sizes(dir, sizes_of(*run)); !written) return written.error();
    std::error_code ignored;
    for (uint32_t n = joined + 1; n <= count; ++n) fs::remove(dir / part_file(n), ignored);
  }
  std::optional<Sha256> hash;
  {
    std::lock_guard lock(run->mutex);
    hash = run->hash;
    bytes = run->bytes;
  }
  if (!hash) {
    // Parts joined before a restart: their digest is read once.
    hash.emplace();
    if (auto read = copy_range(fd->get(), 0, -1, 0, bytes, &*hash, joined_file(dir)); !read) return read.error();
    std::lock_guard lock(run->mutex);
    // Kept in the run, so a repeated join need not read the file again.
    run->hash = hash;
  }
  // The session and its run stay in the maps until remove is called.
  return store.adopt(joined_file(dir), hash->hex(), bytes);
}

void UploadSessions::remove(const std::string& id) {
  std::lock_guard lock(mutex_);
  sessions_.erase(id);
  runs_.erase(id);
  std::error_code ignored;
  fs::remove_all(folder_ / id, ignored);
}

}  // namespace vt::devservice
