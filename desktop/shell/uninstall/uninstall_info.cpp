/*
 * Gathers what the uninstaller page shows and turns it into JSON. Each account's folder is
 * filtered for blanks and repeats, checked on disk and, if it exists, walked to count the files
 * without a record. Text bound for the page is made valid UTF-8 on the way in, so that serialising
 * the result later cannot throw over a stray byte. The programs-folder test stands apart: it
 * compares paths as text and never touches the disk.
 */
#include "desktop/shell/uninstall/uninstall_info.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <utility>

namespace vt::shell {
namespace {

// Consumes one space character per round and fails at the first thing that is not one; an empty
// text is blank.
bool is_blank(const std::string& text) {
  // ASCII white space and the Unicode spaces that reach a settings file in practice (U+00A0,
  // U+2000–U+200A, U+3000, ...) are all made of these bytes or of the sequences below.
  static const char* const kSpaces[] = {"\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
                                        "\xE2\x81\x9F", "\xE3\x80\x80"};
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85) {
      ++i;
      continue;
    }
    // The bound on i + 2 comes first, so a sequence cut off at the end of the text is not read
    // past.
    if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        static_cast<unsigned char>(text[i + 2]) >= 0x80 && static_cast<unsigned char>(text[i + 2]) <= 0x8A) {
      i += 3;
      continue;
    }
    bool matched = false;
    for (const char* space : kSpaces) {
      std::string_view s(space);
      // compare() clamps the length to what is left, so a truncated sequence simply does not
      // match.
      if (text.compare(i, s.size(), s) == 0) {
        i += s.size();
        matched = true;
        break;
      }
    }
    if (!matched) return false;
  }
  return true;
}

bool same_ascii_folded(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // tolower() is undefined for negative values, hence the casts.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// The text with every sequence that is not UTF-8 replaced by U+FFFD: a folder named on the
// command line may hold any bytes, and the page's reply must be valid JSON text.
std::string valid_utf8(const std::string& text) {
  // dump() throws on invalid UTF-8 by default; the replace handler substitutes instead, and
  // parsing takes the quotes and escapes off again.
  const auto dumped = nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return nlohmann::json::parse(dumped).get<std::string>();
}

bool is_directory(const std::string& path) {
  struct stat info {};
  // stat() follows links, so a sync folder that is a link to a folder counts as existing.
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::uint64_t local_only_count(const std::filesystem::path& folder, const RecordedItem& recorded,
                               std::uint64_t most_entries) {
  // Each folder to read with its key; the last one put on is read first.
  std::vector<std::pair<std::string, std::string>> stack = {{folder.string(), ""}};
  std::uint64_t visited = 0, count = 0;
  while (!stack.empty()) {
    // Moved out before pop_back() destroys the element.
    auto [path, key] = std::move(stack.back());
    stack.pop_back();
    DIR* dir = ::opendir(path.c_str());
    // A folder that cannot be opened adds nothing, and the walk goes on.
    if (!dir) continue;
    while (dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      // Folders, links and hidden entries use up the limit too. With a limit of 20, the 21st entry
      // ends the walk.
      if (++visited > most_entries) {
        ::closedir(dir);
        return count;
      }
      unsigned char type = entry->d_type;
      // Some file systems do not fill in d_type. The entry itself is then examined, without
      // following a link, so that a linked folder is not walked.
      if (type == DT_UNKNOWN) {
        struct stat info {};
        if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
          type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISLNK(info.st_mode) ? DT_LNK : DT_REG;
        }
      }
      std::string child_key = key.empty() ? std::string(name) : key + "/" + std::string(name);
      // Folders are queued before the hidden and record tests, so files inside ".git" or inside a
      // recorded folder are still judged one by one.
      if (type == DT_DIR) {
        stack.emplace_back(path + "/" + std::string(name), std::move(child_key));
        continue;
      }
      if (type == DT_LNK || name.front() == '.') continue;
      // Without a lookup, no file counts as recorded.
      if (recorded && recorded(child_key)) continue;
      ++count;
    }
    ::closedir(dir);
  }
  return count;
}

bool is_under_program_files(const std::filesystem::path& folder, const platform::EnvironmentLookup& environment,
                            const platform::KnownFolders& folders) {
  std::vector<std::filesystem::path> roots;
  for (const char* name : {"ProgramW6432", "ProgramFiles", "ProgramFiles(x86)"}) {
    if (auto value = environment(name); value && !value->empty()) roots.emplace_back(*value);
  }
  // The fallback applies only when all three variables are unset or empty.
  if (roots.empty()) roots.push_back(folders.program_files());
  // Resolves ".." in the text alone: "/opt/../home/x" becomes "/home/x" and is not under "/opt".
  const auto path = folder.lexically_normal();
  for (const auto& root : roots) {
    // A trailing slash leaves an empty last component, which would not match the next component of
    // `path`.
    auto r = root.lexically_normal();
    if (!r.has_filename()) r = r.parent_path();  // "/opt/" is "/opt"
    auto [end, at] = std::mismatch(r.begin(), r.end(), path.begin(), path.end());
    // The root was used up, so `path` starts with all its components; the root itself counts as
    // under it.
    if (end == r.end()) return true;
  }
  return false;
}

UninstallInfo uninstall_info(const std::optional<std::string>& install_dir, const std::vector<core::Account>& accounts,
                             bool machine, const RecordsOf& records) {
  UninstallInfo info;
  info.install_dir = valid_utf8(install_dir.value_or(""));
  info.machine = install_dir && machine;
  // Counts every account, including those whose folder is skipped below.
  info.accounts = accounts.size();
  for (const auto& account : accounts) {
    const std::string& path = account.sync_folder;
    if (is_blank(path)) continue;
    const bool listed = std::any_of(info.folders.begin(), info.folders.end(),
                                    [&](const UninstallFolder& f) { return same_ascii_folded(f.path, path); });
    if (listed) continue;
    UninstallFolder folder{valid_utf8(path), valid_utf8(account.name), is_directory(path), 0};
    // The records are fetched only for a folder that exists.
    if (folder.exists) folder.local_only = local_only_count(path, records ? records(path) : RecordedItem{});
    info.folders.push_back(std::move(folder));
  }
  return info;
}

// ordered_json keeps the members in the order written here, where plain json would sort them by
// name.
nlohmann::ordered_json uninstall_info_json(const UninstallInfo& info) {
  nlohmann::ordered_json folders = nlohmann::ordered_json::array();
  for (const auto& f : info.folders) {
    folders.push_back({{"path", f.path}, {"name", f.name}, {"exists", f.exists}, {"local_only", f.local_only}});
  }
  return {{"folders", std::move(folders)},
          {"install_dir", info.install_dir},
          {"machine", info.machine},
          {"accounts", info.accounts}};
}

}  // namespace vt::shell
