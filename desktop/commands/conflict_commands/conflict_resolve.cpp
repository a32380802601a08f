#include "desktop/commands/conflict_commands/conflict_resolve.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <utility>

#include "base/errno_failure.h"
#include "base/random_word.h"
#include "desktop/core/i18n/i18n.h"
#include "desktop/core/log/log.h"
#include "desktop/sync/local_changes/conflicts_file.h"
#include "desktop/sync/local_changes/content_match.h"
#include "desktop/sync/paths/paths.h"
#include "desktop/sync/uploads/local_scan.h"
#include "platform/cloud_files/cloud_files.h"

namespace vt::commands {
namespace {

namespace fs = std::filesystem;
using core::tr;

constexpr std::int64_t kChunk = 1 << 20;

std::string hex_of(const unsigned char* bytes, unsigned length) {
  static const char* hex = "0123456789abcdef";
  std::string text;
  for (unsigned i = 0; i < length; ++i) {
    text.push_back(hex[bytes[i] >> 4]);
    text.push_back(hex[bytes[i] & 0xF]);
  }
  return text;
}

// The new content beside the file, under a name the folder scan skips (".tmp"), created
// exclusively; removed unless it was put in place.
class SafeSave {
 public:
  SafeSave(platform::CloudFiles& cloud_files, fs::path file) : cloud_files_(cloud_files), file_(std::move(file)) {}
  ~SafeSave() {
    if (fd_ >= 0) ::close(fd_);
    if (!disk_.empty()) ::unlink(disk_.c_str());
  }

  Status create() {
    for (int attempt = 0; attempt < 100; ++attempt) {
      fs::path candidate = file_.parent_path() / ("." + file_.filename().string() + "." + random_word(6) + ".tmp");
      auto disk = cloud_files_.storage_path(candidate);
      if (!disk) return disk.error();
      const int fd = ::open(disk->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (fd >= 0) {
        fd_ = fd;
        path_ = std::move(candidate);
        disk_ = std::move(*disk);
        return ok();
      }
      if (errno != EEXIST) return errno_failure(errno);
    }
    return errno_failure(EEXIST);
  }

  Status write(std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno_failure(errno);
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return ok();
  }

  // Flushed and closed, then renamed over the file as an editor's safe-save does: a placeholder
  // keeps its identity and goes up as an edit of the service's file.
  Status replace(platform::FileActions& actions) {
    if (::fsync(fd_) != 0) return errno_failure(errno);
    if (::close(std::exchange(fd_, -1)) != 0) return errno_failure(errno);
    if (auto replaced = actions.replace_item(path_, file_); !replaced) return replaced;
    disk_.clear();
    return ok();
  }

 private:
  platform::CloudFiles& cloud_files_;
  fs::path file_;
  fs::path path_, disk_;
  int fd_ = -1;
};

// The copy's bytes written over `file` by a safe-save; the SHA-256 of what was written.
Result<std::string> write_copy_over(platform::CloudFiles& cloud_files, platform::FileActions& actions,
                                    const fs::path& copy, const fs::path& file) {
  auto attributes = cloud_files.get_file_attributes(copy);
  if (!attributes) return attributes.error();
  SafeSave save(cloud_files, file);
  if (auto made = save.create(); !made) return made.error();
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) return errno_failure(ENOMEM);
  // Read as a program reads: a copy the free-space worker left cloud-only is fetched first,
  // never taken from its storage, where it is sparse zeros.
  for (std::int64_t offset = 0; offset < attributes->file_size;) {
    auto piece = actions.read_file(copy, offset, std::min(kChunk, attributes->file_size - offset));
    if (!piece) return piece.error();
    if (piece->empty()) return fail(tr("файл изменён другой программой во время записи"), FailureKind::Io);
    if (auto written = save.write(*piece); !written) return written.error();
    EVP_DigestUpdate(digest.get(), piece->data(), piece->size());
    offset += static_cast<std::int64_t>(piece->size());
  }
  if (auto replaced = save.replace(actions); !replaced) return replaced.error();
  unsigned char bytes[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_DigestFinal_ex(digest.get(), bytes, &length);
  return hex_of(bytes, length);
}

bool exists(platform::CloudFiles& cloud_files, const fs::path& path) {
  return static_cast<bool>(cloud_files.get_file_attributes(path));
}

// The file holds work not uploaded yet: a plain file (never sent) or a placeholder not in sync.
bool holds_unsent_changes(platform::CloudFiles& cloud_files, const fs::path& path) {
  auto info = cloud_files.get_placeholder_info(path);
  return !info || info->in_sync_state != platform::CF_IN_SYNC_STATE_IN_SYNC;
}

Status keep_mine(platform::CloudFiles& cloud_files, platform::FileActions& actions, const sync::ConflictRec& rec,
                 const std::optional<fs::path>& root) {
  if (!exists(cloud_files, rec.copy))
    return fail(tr("Копии с вашей версией уже нет: {name}", {{"name", sync::shown_path(root, rec.copy)}}),
                FailureKind::NotFound);
  if (!exists(cloud_files, rec.path)) {
    if (auto moved = actions.move_item(rec.copy, rec.path); !moved)
      return fail(tr("Не удалось вернуть файлу прежнее имя: {error}", {{"error", moved.error().message}}));
    return ok();
  }
  if (sync::is_local_edit_pending(rec.path))
    return fail(tr("Файл ещё открыт в другой программе. Закройте его и повторите."), FailureKind::Refused);
  // An edit made after the conflict (while paused, say) is in no copy anywhere: overwriting it
  // would lose it.
  if (holds_unsent_changes(cloud_files, rec.path))
    return fail(tr("Файл изменён на этом компьютере и ещё не загружен на CDN. Дождитесь загрузки или закройте файл."),
                FailureKind::Refused);
  auto written = write_copy_over(cloud_files, actions, rec.copy, rec.path);
  if (!written) return fail(tr("Не удалось записать вашу версию: {error}", {{"error", written.error().message}}));
  // The copy goes only once the file holds exactly its bytes.
  auto disk = cloud_files.storage_path(rec.path);
  const auto now = disk ? sync::sha256_of_file(*disk) : std::nullopt;
  if (now != *written)
    return fail(tr("Не удалось записать вашу версию: {error}", {{"error", tr("файл изменён другой программой во время записи")}}));
  if (auto removed = actions.delete_item(rec.copy, platform::DeleteOrder::ChildrenFirst); !removed)
    return fail(tr("Ваша версия записана, но копию убрать не удалось: {error}", {{"error", removed.error().message}}));
  return ok();
}

Status keep_server(platform::CloudFiles& cloud_files, platform::FileActions& actions, const sync::ConflictRec& rec) {
  if (!exists(cloud_files, rec.copy)) return ok();
  // Through the layer, so an uploaded copy goes to the service's trash as the page promised.
  if (auto removed = actions.delete_item(rec.copy, platform::DeleteOrder::ChildrenFirst); !removed)
    return fail(tr("Не удалось удалить копию: {error}", {{"error", removed.error().message}}));
  return ok();
}

}  // namespace

Status conflict_resolve_blocking(platform::CloudFiles& cloud_files, platform::FileActions& actions, std::uint64_t id,
                                 const std::string& action) {
  std::optional<sync::ConflictRec> found;
  sync::with_conflicts([&](sync::ConflictList& list) {
    for (const auto& rec : list) {
      if (rec.id == id) {
        found = rec;
        break;
      }
    }
  });
  if (!found) return fail(tr("Конфликт уже разобран"), FailureKind::NotFound);
  const std::optional<fs::path> root = sync::sync_root();
  const std::string name = sync::shown_path(root, found->path);

  if (action == "server") {
    if (auto done = keep_server(cloud_files, actions, *found); !done) return done;
    core::log_line(core::LogLevel::Ok, tr("Конфликт разобран, оставлена версия с сервера: {name}", {{"name", name}}));
  } else if (action == "mine") {
    if (auto done = keep_mine(cloud_files, actions, *found, root); !done) return done;
    core::log_line(core::LogLevel::Ok, tr("Конфликт разобран, оставлена ваша версия: {name}", {{"name", name}}));
  } else {
    core::log_line(core::LogLevel::Info, tr("Конфликт разобран, оставлены обе версии: {name}", {{"name", name}}));
  }

  // By id, so a record added meanwhile stays; every record of this id goes.
  sync::with_conflicts([id](sync::ConflictList& list) { std::erase_if(list, [id](const auto& rec) { return rec.id == id; }); });
  return ok();
}

Status conflict_resolve(core::App& app, const PageServices& services, std::uint64_t id, const std::string& action) {
  platform::CloudFiles* cloud_files = services.cloud_files;
  platform::FileActions* actions = services.file_actions;
  if (!cloud_files || !actions) return not_connected(tr("слой облачных файлов"));
  return app.runtime.run_blocking(
      [cloud_files, actions, id, action] { return conflict_resolve_blocking(*cloud_files, *actions, id, action); });
}

}  // namespace vt::commands
