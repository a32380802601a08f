// Extended attributes on the mounted sync folder: the state and pin of a placeholder shown as
// attributes of our own, and setting the pin standing in for the file manager's "always keep
// on this device" and "free up space". Every other attribute is the backing file's own.
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/cloud_files/fuse_operations.h"

namespace vt::platform::fuse_front {
namespace {

constexpr std::string_view kStateName = "user.varnotek.state";
constexpr std::string_view kInSyncName = "user.varnotek.in_sync";
constexpr std::string_view kPinName = "user.varnotek.pin";
constexpr std::string_view kOwnPrefix = "user.varnotek.";

// The folder keeps no security labels and no access control lists (the service knows none).
// Saying so with "not supported" lets programs stop asking: `ls -l` asks for both on every
// item until one answer says the file system has none.
bool is_unsupported(std::string_view name) { return name.starts_with("security.") || name.starts_with("system."); }

// The value of one of our own attributes, or the errno for a path that is no placeholder.
int own_value(const char* path, std::string_view name, std::string& value) {
  auto info = front().layer->get_placeholder_info(shown(path));
  if (!info) return ENODATA;
  if (name == kPinName) {
    value = info->pin_state == CF_PIN_STATE_PINNED     ? "pinned"
            : info->pin_state == CF_PIN_STATE_UNPINNED ? "unpinned"
                                                       : "unspecified";
  } else if (name == kInSyncName) {
    value = info->in_sync_state == CF_IN_SYNC_STATE_IN_SYNC ? "yes" : "no";
  } else {
    auto attributes = front().layer->get_file_attributes(shown(path));
    if (!attributes) return ENODATA;
    value = attributes->file_attributes & FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS ? "cloud-only" : "on-device";
  }
  return 0;
}

int copy_out(const std::string& text, char* out, size_t size) {
  if (size == 0) return static_cast<int>(text.size());
  if (size < text.size()) return -ERANGE;
  std::memcpy(out, text.data(), text.size());
  return static_cast<int>(text.size());
}

int getxattr(const char* path, const char* name, char* value, size_t size) {
  const std::string_view wanted = name;
  if (is_unsupported(wanted)) return -EOPNOTSUPP;
  if (!wanted.starts_with(kOwnPrefix)) {
    const ssize_t n = ::lgetxattr(disk(path).c_str(), name, value, size);
    return n < 0 ? -errno : static_cast<int>(n);
  }
  if (wanted != kStateName && wanted != kInSyncName && wanted != kPinName) return -ENODATA;
  std::string text;
  if (int error = own_value(path, wanted, text)) return -error;
  return copy_out(text, value, size);
}

int setxattr(const char* path, const char* name, const char* value, size_t size, int flags) {
  const std::string_view wanted = name;
  if (is_unsupported(wanted)) return -EOPNOTSUPP;
  if (!wanted.starts_with(kOwnPrefix)) return ::lsetxattr(disk(path).c_str(), name, value, size, flags) == 0 ? 0 : -errno;
  if (wanted != kPinName) return -EPERM;
  const std::string_view text(value, size);
  CF_PIN_STATE state;
  if (text == "pinned") state = CF_PIN_STATE_PINNED;
  else if (text == "unpinned") state = CF_PIN_STATE_UNPINNED;
  else if (text == "unspecified") state = CF_PIN_STATE_UNSPECIFIED;
  else return -EINVAL;
  struct stat st;
  if (::lstat(disk(path).c_str(), &st) != 0) return -errno;
  // A folder's mark reaches everything in it, as the file manager's does.
  const auto set = front().layer->set_pin_state(shown(path), state,
                                                S_ISDIR(st.st_mode) ? CF_SET_PIN_FLAG_RECURSE : CF_SET_PIN_FLAG_NONE);
  return set ? 0 : -errno_of(set.error(), ENOTSUP);
}

int listxattr(const char* path, char* list, size_t size) {
  std::string names;
  const ssize_t n = ::llistxattr(disk(path).c_str(), nullptr, 0);
  if (n > 0) {
    names.resize(static_cast<std::size_t>(n));
    const ssize_t got = ::llistxattr(disk(path).c_str(), names.data(), names.size());
    names.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  }
  std::string shown_names;
  for (std::size_t at = 0; at < names.size();) {
    const std::size_t end = names.find('\0', at);
    const std::string_view one(names.data() + at, (end == std::string::npos ? names.size() : end) - at);
    if (!one.empty() && !is_unsupported(one)) shown_names.append(one).push_back('\0');
    at = end == std::string::npos ? names.size() : end + 1;
  }
  names.swap(shown_names);
  if (front().layer->get_placeholder_info(shown(path)))
    for (auto own : {kStateName, kInSyncName, kPinName}) names.append(own).push_back('\0');
  return copy_out(names, list, size);
}

int removexattr(const char* path, const char* name) {
  if (is_unsupported(name)) return -EOPNOTSUPP;
  if (std::string_view(name).starts_with(kOwnPrefix)) return -EPERM;
  return ::lremovexattr(disk(path).c_str(), name) == 0 ? 0 : -errno;
}

}  // namespace

void add_attribute_operations(fuse_operations& ops) {
  ops.getxattr = getxattr;
  ops.setxattr = setxattr;
  ops.listxattr = listxattr;
  ops.removexattr = removexattr;
}

}  // namespace vt::platform::fuse_front
