/*
 * Works out where an installation's parts lie and what its desktop entry says, and reads values
 * back from its uninstall entry. Installing and removing both go through these functions, so they
 * agree on the same paths. Apart from looking up the temporary folder and querying the registry,
 * the code only builds paths and text and writes nothing.
 */
#include "packaging/product/install_layout.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <system_error>

#include "base/build_settings.h"
#include "webshell/autostart.h"

namespace vt::packaging {
namespace {

namespace fs = std::filesystem;

// Trims the characters with the Unicode White_Space property from both ends of UTF-8 text.
std::string trim_white_space(const std::string& text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t start = 0;
  while (start < length) {
    int32_t next = start;
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    // Malformed UTF-8 gives a negative character. It ends the trimming and stays in the text, as
    // start moves on only past a confirmed white space.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    start = next;
  }
  int32_t end = length;
  while (end > start) {
    int32_t previous = end;
    UChar32 c;
    // Steps back one whole character, not below start. Text of blanks alone was used up by the
    // first loop, so this one doesn't run and the result is empty.
    U8_PREV(bytes, start, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

}  // namespace

fs::path default_install_folder(Scope scope, const platform::KnownFolders& folders) {
  if (scope == Scope::Machine) return folders.program_files() / kFolderName;
  if (auto local = folders.local_app_data()) return *local / kFolderName;
  std::error_code error;
  fs::path temp = fs::temp_directory_path(error);
  return (error ? fs::path("/tmp") : temp) / kFolderName;
}

fs::path share_folder(Scope scope, const platform::KnownFolders& folders) {
  if (scope == Scope::Machine) return "/usr/local/share";
  if (auto local = folders.local_app_data()) return *local;
  // Callers take the empty path as "no desktop entry" and skip that step.
  return {};
}

fs::path desktop_entry_path(const fs::path& share) {
  return share / "applications" / (std::string(build::kIdentifier) + ".desktop");
}

// Without ".png" the file name has to equal the entry's Icon value, since desktops look icons up
// by that name in the theme.
fs::path icon_path(const fs::path& share) {
  return share / "icons" / "hicolor" / "96x96" / "apps" / (std::string(build::kIdentifier) + ".png");
}

std::string desktop_entry_text(const fs::path& folder) {
  // The uninstaller removes an entry only if one of its lines equals "Exec=" plus this quoted
  // path, so a change to the form of that line has to be made there too.
  const std::string program = (folder / kProgramName).string();
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.4\n"
         "Name=" + std::string(build::kProductName) + "\n"
         "Comment=Синхронизация папки и быстрая загрузка файлов на Varnotek CDN\n"
         "Comment[en]=Folder sync and quick uploads to Varnotek CDN\n"
         "Exec=" + webshell::quote_exec_argument(program) + "\n"
         "Icon=" + std::string(build::kIdentifier) + "\n"
         "Terminal=false\n"
         "Categories=Network;FileTransfer;\n"
         "StartupNotify=true\n";
}

std::optional<std::string> read_uninstall_value(platform::Registry& registry, Scope scope, std::string_view name) {
  auto value = registry.query_value(hive_of(scope), kUninstallKey, name);
  if (!value) return std::nullopt;
  auto text = platform::reg_text(*value);
  if (!text) return std::nullopt;
  // White space goes before the quotes, so blanks inside the quotes stay part of the value.
  std::string trimmed = trim_white_space(*text);
  size_t first = trimmed.find_first_not_of('"');
  // Covers empty text as well as quotes alone. Past this point a character other than a quote
  // exists, so the search from the end finds one too: in "/opt/x" with its quotes, first is 1,
  // last is 6 and six characters remain.
  if (first == std::string::npos) return std::nullopt;
  size_t last = trimmed.find_last_not_of('"');
  trimmed = trimmed.substr(first, last - first + 1);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

}  // namespace vt::packaging
