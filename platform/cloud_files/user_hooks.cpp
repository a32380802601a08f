/*
 * Turns what a user does to a sync folder into calls on the file actions and the pin state. Most
 * hooks pass straight through; the two menu commands share mark(), and held files stay in a map
 * until they are released.
 */
#include "platform/cloud_files/user_hooks.h"

#include <sys/stat.h>

#include "platform/cloud_files/cf_errors.h"

namespace vt::platform {

Result<std::string> UserHooks::open_and_read(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return win32_failure(win32_from_errno(errno));
  return files_.read_file(path, 0, st.st_size);
}

Result<std::string> UserHooks::read_range(const std::filesystem::path& path, std::int64_t offset, std::int64_t length) {
  return files_.read_file(path, offset, length);
}

Status UserHooks::delete_item(const std::filesystem::path& path, DeleteOrder order) {
  return files_.delete_item(path, order);
}

Status UserHooks::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  return files_.move_item(from, to);
}

Status UserHooks::mark(const std::filesystem::path& path, CF_PIN_STATE state) {
  struct stat st;
  // lstat looks at a link itself, so a link to a folder is not marked recursively.
  if (::lstat(path.c_str(), &st) != 0) return win32_failure(win32_from_errno(errno));
  return cloud_files_.set_pin_state(path, state, S_ISDIR(st.st_mode) ? CF_SET_PIN_FLAG_RECURSE : CF_SET_PIN_FLAG_NONE);
}

Status UserHooks::always_keep_on_device(const std::filesystem::path& path) { return mark(path, CF_PIN_STATE_PINNED); }

Status UserHooks::free_up_space(const std::filesystem::path& path) { return mark(path, CF_PIN_STATE_UNPINNED); }

Status UserHooks::hold_open(const std::filesystem::path& path) {
  auto opened = files_.open_file(path);
  if (!opened) return opened.error();
  // Holding a path again replaces its earlier handle, so one release() is enough. The key is the
  // path as spelled, so release() needs the same spelling.
  held_[path.string()] = std::move(*opened);
  return ok();
}

void UserHooks::release(const std::filesystem::path& path) { held_.erase(path.string()); }

}  // namespace vt::platform
