/*
 * Puts an installation in place: unpacks a compressed tar archive held in memory, writes single
 * files through a temporary name, and records the uninstaller in the registry. The desktop entry's
 * icon is read from the installed folder, so unpacking has to come before it. Each step stops at
 * its first failure and returns it, leaving the files and values already completed where they are.
 */
#include "packaging/installer/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>

#include "base/build_settings.h"
#include "base/translate.h"
#include "platform/os_error.h"

namespace vt::packaging {
namespace {

namespace fs = std::filesystem;
using platform::os_failure;

constexpr int kExtractFlags = ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                              ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS |
                              ARCHIVE_EXTRACT_SAFE_WRITES;

// Must run before the archive handle is freed, since the text and number are read from it. The
// system's error text stands in when the library has none.
Failure archive_failure(archive* a) {
  const char* text = archive_error_string(a);
  return fail(text ? text : platform::os_error_text(archive_errno(a)), FailureKind::Io, archive_errno(a));
}

// Returns to the folder it was made in when it goes away.
class WorkingFolder {
 public:
  // Holds a descriptor instead of a path, so the way back works even if the folder is renamed
  // meanwhile. If opening fails, the destructor does nothing.
  WorkingFolder() : saved_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~WorkingFolder() {
    if (saved_ >= 0) {
      (void)!::fchdir(saved_);
      ::close(saved_);
    }
  }
  // A copy would close the same descriptor a second time.
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

 private:
  int saved_;
};

bool is_payload_member(std::string_view name) {
  return std::find(kPayloadFiles.begin(), kPayloadFiles.end(), name) != kPayloadFiles.end();
}

// Anything but ARCHIVE_OK ends the copy, library warnings included; only the end of the archive
// counts as success.
Status copy_entries(archive* in, archive* out) {
  for (;;) {
    archive_entry* entry = nullptr;
    int read = archive_read_next_header(in, &entry);
    if (read == ARCHIVE_EOF) return ok();
    if (read != ARCHIVE_OK) return archive_failure(in);
    const char* name = archive_entry_pathname(entry);
    // Checked before anything of the entry is written. Names must match the list exactly, and the
    // null test comes before the lookup because a string_view cannot be made from null.
    if (archive_entry_filetype(entry) != AE_IFREG || name == nullptr || !is_payload_member(name)) {
      return fail(tr("Повреждённый пакет установки: {name}", {{"name", name ? name : ""}}), FailureKind::Parse);
    }
    if (archive_write_header(out, entry) != ARCHIVE_OK) return archive_failure(out);
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
      int got = archive_read_data_block(in, &block, &size, &offset);
      if (got == ARCHIVE_EOF) break;
      if (got != ARCHIVE_OK) return archive_failure(in);
      // Passing the offset on keeps gaps between the blocks of a sparse file in place.
      if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK) return archive_failure(out);
    }
    if (archive_write_finish_entry(out) != ARCHIVE_OK) return archive_failure(out);
  }
}

}  // namespace

Status extract_payload(std::string_view payload, const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return os_failure(error.value());
  // The disk writer resolves members against the working folder and refuses absolute names, so
  // the package works from inside the folder (it runs on one thread).
  WorkingFolder back;
  // Comes after the folder is created, because a relative path would mean another place once the
  // working folder has changed.
  if (::chdir(folder.c_str()) != 0) return os_failure(errno);
  archive* in = archive_read_new();
  archive_read_support_filter_zstd(in);
  archive_read_support_format_tar(in);
  archive* out = archive_write_disk_new();
  archive_write_disk_set_options(out, kExtractFlags);
  Status copied = archive_read_open_memory(in, payload.data(), payload.size()) == ARCHIVE_OK
                      ? copy_entries(in, out)
                      : Status(archive_failure(in));
  // Closed explicitly so that an error in the final work is reported; an earlier failure is kept
  // instead. Both handles are then freed on either path.
  if (copied && archive_write_close(out) != ARCHIVE_OK) copied = archive_failure(out);
  archive_write_free(out);
  archive_read_free(in);
  return copied;
}

// The temporary file sits in the target's own folder because a rename cannot cross file systems.
// Whoever opens the path sees the old file or the complete new one.
Status replace_file(const fs::path& path, std::string_view bytes, mode_t mode) {
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  if (error) return os_failure(error.value());
  std::string temporary = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return os_failure(errno);
  size_t done = 0;
  int failed = 0;
  // A write may take fewer bytes than offered: of 10 bytes, 6 taken leaves the next round to start
  // at 6 with 4. A return of zero becomes EIO, so the loop cannot spin.
  while (done < bytes.size() && failed == 0) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) failed = n < 0 ? errno : EIO;
    else done += static_cast<size_t>(n);
  }
  // mkostemp creates the file for its owner only. Setting the mode before the rename means the
  // final name appears with its proper permissions, and the umask has no say.
  if (failed == 0 && ::fchmod(fd, mode) != 0) failed = errno;
  if (::close(fd) != 0 && failed == 0) failed = errno;
  if (failed == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) failed = errno;
  if (failed != 0) {
    ::unlink(temporary.c_str());
    return os_failure(failed);
  }
  return ok();
}

Status install_desktop_entry(const fs::path& share, const fs::path& folder) {
  std::ifstream logo(folder / kLogoName, std::ios::binary);
  std::string icon((std::istreambuf_iterator<char>(logo)), std::istreambuf_iterator<char>());
  // The buffer iterators leave the stream's state alone, so this in effect tests whether the logo
  // could be opened.
  if (!logo.good() && !logo.eof()) return os_failure(ENOENT);
  // The icon goes first; if it fails, no desktop entry is written.
  if (auto written = replace_file(icon_path(share), icon, 0644); !written) return written;
  return replace_file(desktop_entry_path(share), desktop_entry_text(folder), 0644);
}

Status write_uninstall_entry(platform::Registry& registry, Scope scope, const fs::path& folder) {
  using platform::reg_dword;
  using platform::reg_sz;
  const platform::Hive hive = hive_of(scope);
  const std::string program = (folder / kProgramName).string();
  // The quotes keep a path with spaces in one piece, and the quiet form adds its switch after the
  // closing quote.
  const std::string uninstaller = "\"" + (folder / kUninstallerName).string() + "\"";
  if (auto made = registry.create_key(hive, kUninstallKey); !made) return made;
  const std::pair<const char*, platform::RegValue> values[] = {
      {"DisplayName", reg_sz(build::kProductName)},
      {"DisplayVersion", reg_sz(build::kVersion)},
      {"DisplayIcon", reg_sz("\"" + program + "\",0")},
      {"Publisher", reg_sz("Varnotek")},
      {"UninstallString", reg_sz(uninstaller)},
      {"QuietUninstallString", reg_sz(uninstaller + " /S")},
      {"NoModify", reg_dword(1)},
      {"NoRepair", reg_dword(1)},
      // Last: the value by which the setup finds an installation.
      {"InstallLocation", reg_sz(folder.string())},
  };
  // Values are written in array order, so a failure at an earlier one means InstallLocation is not
  // set by this run.
  for (const auto& [name, value] : values) {
    if (auto set = registry.set_value(hive, kUninstallKey, name, value); !set) return set;
  }
  return ok();
}

}  // namespace vt::packaging
