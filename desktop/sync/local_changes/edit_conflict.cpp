#include "desktop/sync/local_changes/edit_conflict.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "desktop/core/i18n/i18n.h"
#include "desktop/core/log/log.h"
#include "desktop/core/log/notify.h"
#include "desktop/service/async_api/async_api.h"
#include "desktop/sync/local_changes/conflicts_file.h"
#include "desktop/sync/paths/path_sets.h"
#include "desktop/sync/paths/paths.h"
#include "desktop/sync/tables/engine_flags.h"
#include "desktop/sync/tables/file_index.h"
#include "desktop/sync/tables/identity.h"
#include "platform/cloud_files/cf_errors.h"
#include "platform/cloud_files/cloud_files.h"

namespace vt::sync {
namespace {

using platform::hresult_from_win32;
using platform::hresult_of;

// How often a copy is taken again because the file changed while it was being put back.
constexpr int kCopyAttempts = 5;

std::string local_time_text(WallTime when, const char* format) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&t, &local);
  char buffer[64];
  const std::size_t n = std::strftime(buffer, sizeof buffer, format, &local);
  return std::string(buffer, n);
}

// Characters no file name may hold here or on the systems the folder is shared with.
std::string file_name_safe(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || std::strchr("/\\:*?\"<>|", c)) {
      out += '-';
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool is_not_in_sync(const Failure& failure) {
  return hresult_of(failure) == hresult_from_win32(platform::ERROR_CLOUD_FILE_NOT_IN_SYNC);
}

std::string errno_text(int error) { return std::strerror(error); }

// Writes all of `from` into the already open `to`, from its start. The source is read where its
// bytes lie on the disk, never through the folder that the program itself serves.
Status copy_content(const std::filesystem::path& from, int to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail(errno_text(errno), FailureKind::Io);
  if (::ftruncate(to, 0) != 0 || ::lseek(to, 0, SEEK_SET) != 0) {
    const int error = errno;
    ::close(in);
    return fail(errno_text(error), FailureKind::Io);
  }
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(in);
      return fail(errno_text(error), FailureKind::Io);
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(to, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        const int error = errno;
        ::close(in);
        return fail(errno_text(error ? error : ENOSPC), FailureKind::Io);
      }
      done += w;
    }
  }
  ::close(in);
  if (::fsync(to) != 0) return fail(errno_text(errno), FailureKind::Io);
  return ok();
}

// The conflict copy, created exclusively at the first free name so that nothing already there
// (another conflict's copy, a file of the user's) is ever written over.
struct CopyFile {
  std::filesystem::path path;  // as the user sees it
  int fd = -1;
  ~CopyFile() {
    if (fd >= 0) ::close(fd);
  }
};

Result<std::unique_ptr<CopyFile>> create_copy(platform::CloudFiles& cloud_files, const std::filesystem::path& folder,
                                              const std::string& file_name, const std::string& word,
                                              const std::string& computer, const std::string& stamp) {
  for (unsigned n = 1;; ++n) {
    const std::filesystem::path candidate = folder / conflict_copy_name(file_name, word, computer, stamp, n);
    auto disk = cloud_files.storage_path(candidate);
    if (!disk) return disk.error();
    const int fd = ::open(disk->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      auto copy = std::make_unique<CopyFile>();
      copy->path = candidate;
      copy->fd = fd;
      return copy;
    }
    if (errno != EEXIST) return fail(errno_text(errno), FailureKind::Io);
    // A cloud-only placeholder of that name may exist without showing on the disk as a file
    // we could open; EEXIST covers it, as it covers every other item of that name.
  }
}

// "2025-03-01T14:05:00Z" and the like as a FILETIME count; 0 (keep the time) when unreadable.
platform::FILETIME_COUNT filetime_of_rfc3339(const std::optional<std::string>& text) {
  if (!text) return 0;
  std::tm tm{};
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (std::sscanf(text->c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &year, &month, &day, &hour, &minute, &second) != 6)
    return 0;
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  std::int64_t seconds = ::timegm(&tm);
  const auto zone = text->find_first_of("+-", 19);
  if (zone != std::string::npos) {
    int zh = 0, zm = 0;
    if (std::sscanf(text->c_str() + zone + 1, "%2d:%2d", &zh, &zm) == 2)
      seconds -= ((*text)[zone] == '-' ? -1 : 1) * (zh * 3600 + zm * 60);
  }
  return platform::filetime_from_unix_ns(seconds * 1'000'000'000);
}

}  // namespace

std::string conflict_copy_name(const std::string& file_name, const std::string& word, const std::string& computer,
                               const std::string& stamp, unsigned n) {
  const auto dot = file_name.rfind('.');
  const bool split = dot != std::string::npos && dot != 0;
  std::string name = split ? file_name.substr(0, dot) : file_name;
  name += " (" + word + " " + file_name_safe(computer) + " " + stamp;
  if (n > 1) name += " " + std::to_string(n);
  name += ")";
  if (split) name += file_name.substr(dot);
  return name;
}

Status restore_service_version_at(platform::CloudFiles& cloud_files, const std::filesystem::path& path,
                                  const Change& change, std::uint64_t content_version) {
  auto info = cloud_files.get_placeholder_info(path);
  if (!info) return info.error();
  const bool pinned = info->pin_state == platform::CF_PIN_STATE_PINNED;
  // Marking the user's content in sync at the version that was copied is the one atomic test
  // the layer offers; the update below then verifies that nothing wrote to it since.
  if (auto marked = cloud_files.mark_in_sync_at_version(path, content_version, std::nullopt); !marked) return marked;
  if (pinned) (void)cloud_files.set_pin_state(path, platform::CF_PIN_STATE_UNSPECIFIED, platform::CF_SET_PIN_FLAG_NONE);
  platform::FsMetadata metadata;
  metadata.file_size = change.size;
  metadata.last_write_time = filetime_of_rfc3339(change.updated_at);
  metadata.last_access_time = metadata.last_write_time;
  metadata.file_attributes = platform::FILE_ATTRIBUTE_NORMAL;
  const std::string identity = identity_blob(change_identity_parts(change), change.id);
  Status updated = cloud_files.update_placeholder(
      path, metadata, identity,
      platform::CF_UPDATE_FLAG_VERIFY_IN_SYNC | platform::CF_UPDATE_FLAG_MARK_IN_SYNC | platform::CF_UPDATE_FLAG_DEHYDRATE);
  if (pinned) (void)cloud_files.set_pin_state(path, platform::CF_PIN_STATE_PINNED, platform::CF_SET_PIN_FLAG_NONE);
  if (!updated) {
    // The user's content is still there and still not on the service.
    (void)cloud_files.set_in_sync_state(path, platform::CF_IN_SYNC_STATE_NOT_IN_SYNC, 0);
    return updated;
  }
  if (change.etag) (void)cloud_files.set_base_etag(path, *change.etag);
  (void)cloud_files.set_service_copy_differs(path, false);
  return ok();
}

namespace {

// The file index follows the service's version, so the next edit is sent against it.
void remember_service_version(const Change& change) {
  auto entry = file_index_get(change.id);
  if (!entry) return;
  const Target parts = change_identity_parts(change);
  entry->domain = parts.d;
  entry->folder = parts.f;
  entry->stored_name = parts.s;
  entry->etag = change.etag;
  entry->updated_at = change.updated_at;
  entry->size = change.size;
  file_index_put(change.id, std::move(*entry));
}

// Marks the file in sync at the service's version when it holds the service's bytes, judged
// at the content version read before the hash, so a write made meanwhile stays an edit.
bool settled_as_same_content(const EditConflictTools& tools, const std::filesystem::path& path, const Change& change) {
  if (!tools.service_digest) return false;
  platform::CloudFiles& cloud_files = *tools.cloud_files;
  auto state = cloud_files.get_sync_state(path);
  auto disk = cloud_files.storage_path(path);
  if (!state || !disk) return false;
  auto held = sha256_of_file(*disk);
  if (!held) return false;
  auto stored = tools.service_digest(change_identity_parts(change));
  if (!stored || stored->hash != *held) return false;
  const std::optional<std::string> etag = stored->etag ? stored->etag : change.etag;
  if (!cloud_files.mark_in_sync_at_version(path, state->content_version, etag)) return false;
  (void)cloud_files.set_service_copy_differs(path, false);
  return true;
}

// What became of the file after its content was copied aside: put back at the service's
// version, or still the user's content, waiting in LOCAL_EDITS (with why it could not go back).
struct CopiedAside {
  Status restored;
};

Result<CopiedAside> copy_aside(const EditConflictTools& tools, const std::filesystem::path& root,
                               const std::filesystem::path& path, const std::optional<Change>& change) {
  platform::CloudFiles& cloud_files = *tools.cloud_files;
  const std::string name = join_path_string(root, path);
  const std::filesystem::path folder = path.parent_path();
  const std::string file_name = path_string(path.filename());
  const std::string computer = tools.computer_name ? tools.computer_name() : service::computer_name();
  const std::string word = core::tr("конфликт");
  const std::string stamp = local_time_text(tools.clock->wall_now(), "%Y-%m-%d %H-%M");
  auto copy_failure = [](const std::string& error) {
    return fail(core::tr("не удалось сохранить вашу версию отдельной копией: {error}", {{"error", error}}),
                FailureKind::Io);
  };

  auto source = cloud_files.storage_path(path);
  if (!source) return copy_failure(source.error().message);
  // The content version the copy holds; a placeholder has one, a plain file never goes back.
  auto state = cloud_files.get_sync_state(path);
  std::optional<std::uint64_t> version;
  if (state) version = state->content_version;

  auto copy = create_copy(cloud_files, folder, file_name, word, computer, stamp);
  if (!copy) return copy_failure(copy.error().message);
  if (auto copied = copy_content(*source, (*copy)->fd); !copied) {
    std::error_code ignored;
    ::close((*copy)->fd);
    (*copy)->fd = -1;
    if (auto disk = cloud_files.storage_path((*copy)->path)) std::filesystem::remove(*disk, ignored);
    return copy_failure(copied.error().message);
  }

  const std::filesystem::path copy_path = (*copy)->path;
  with_conflicts([&](ConflictList& list) {
    list.push_back(ConflictRec{next_conflict_id(list), path, copy_path,
                               local_time_text(tools.clock->wall_now(), "%Y-%m-%d %H:%M"), !change.has_value()});
  });
  const std::string copy_name = join_path_string(root, copy_path);
  core::notify_once("conflict:" + path.string(), core::tr("Конфликт файла"),
                    core::tr("{file} изменён и на сервере, и на компьютере. Ваша версия сохранена как «{copy}».",
                             {{"file", file_name}, {"copy", path_string(copy_path.filename())}}));

  if (!change) {
    mark_self_change(path);
    Status removed = tools.file_actions->delete_item(path, platform::DeleteOrder::ChildrenFirst);
    if (!removed) {
      (void)is_self_change(path);
      core::log_line(core::LogLevel::Warn,
                     core::tr("{name} удалён или перенесён на сервере, ваша версия сохранена как {copy}; старый файл "
                              "убрать не удалось: {error}",
                              {{"name", name}, {"copy", copy_name}, {"error", removed.error().message}}),
                     *tools.clock);
      return CopiedAside{ok()};
    }
    file_index_remove_under(path);
    CURSOR_RESET.store(true, std::memory_order_release);
    WAKE.store(true, std::memory_order_release);
    core::log_line(core::LogLevel::Warn,
                   core::tr("{name} удалён или перенесён на сервере, а здесь изменён. Ваша версия сохранена как {copy}",
                            {{"name", name}, {"copy", copy_name}}),
                   *tools.clock);
    return CopiedAside{ok()};
  }

  remember_service_version(*change);

  // The file goes back only while it still holds what the copy holds; a write that came in
  // between is copied again first, so it is never dropped.
  Status restored = state ? ok() : Status(state.error());
  for (int attempt = 0; version && attempt < kCopyAttempts; ++attempt) {
    restored = restore_service_version_at(cloud_files, path, *change, *version);
    if (restored || !is_not_in_sync(restored.error())) break;
    auto now = cloud_files.get_sync_state(path);
    if (!now) break;
    version = now->content_version;
    if (auto copied = copy_content(*source, (*copy)->fd); !copied) {
      restored = copied;
      break;
    }
  }
  if (restored) {
    core::log_line(core::LogLevel::Warn,
                   core::tr("Конфликт: {name} изменён и на сервере, и здесь. В папке версия с сервера, ваша сохранена "
                            "как {copy}",
                            {{"name", name}, {"copy", copy_name}}),
                   *tools.clock);
    return CopiedAside{ok()};
  }
  local_edits_set_aside(path, *change, version);
  core::log_line(core::LogLevel::Warn,
                 core::tr("Конфликт: {name} изменён и на сервере, и здесь. Ваша версия сохранена как {copy}; закройте "
                          "файл, чтобы вернуть версию с сервера ({error})",
                          {{"name", name}, {"copy", copy_name}, {"error", restored.error().message}}),
                 *tools.clock);
  return CopiedAside{restored};
}

}  // namespace

Status handle_edit_conflict(const EditConflictTools& tools, const std::filesystem::path& root,
                            const std::filesystem::path& path, const std::optional<Change>& change) {
  if (change && settled_as_same_content(tools, path, *change)) {
    remember_service_version(*change);
    core::log_line(core::LogLevel::Info,
                   core::tr("Без изменений, загрузка не нужна: {name}", {{"name", join_path_string(root, path)}}),
                   *tools.clock);
    return ok();
  }
  auto copied = copy_aside(tools, root, path, change);
  if (!copied) return copied.error();
  return ok();
}

Status restore_set_aside_edit(const EditConflictTools& tools, const std::filesystem::path& root,
                              const std::filesystem::path& path, const LocalEdit& edit) {
  if (edit.copied_version) {
    Status restored = restore_service_version_at(*tools.cloud_files, path, edit.change, *edit.copied_version);
    if (restored || !is_not_in_sync(restored.error())) return restored;
  }
  // The file was written after its copy was taken (or what the copy holds is unknown): that
  // content exists nowhere else, so it gets a copy of its own before the service's version may
  // replace it.
  auto copied = copy_aside(tools, root, path, edit.change);
  if (!copied) return copied.error();
  return copied->restored;
}

}  // namespace vt::sync
