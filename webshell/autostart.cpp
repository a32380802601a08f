/*
 * Turns starting with the desktop session on and off by keeping two records in step: a value under
 * the registry's Run key and a desktop entry file in the autostart folder. Enabling writes the
 * value first and the entry second, and takes the value back if the entry fails. Disabling removes
 * them in the same order. Asking for the state compares both and may itself remove a leftover
 * half, so the query can change things.
 */
#include "webshell/autostart.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/build_settings.h"
#include "base/translate.h"

namespace vt::webshell {
namespace {

namespace fs = std::filesystem;
using platform::Hive;

// The registry's code for a missing value; disable() and is_enabled() take it as plain absence,
// while other codes are passed on as failures.
constexpr long ERROR_FILE_NOT_FOUND = 2;

std::string run_value_name() { return std::string(build::kProductName); }

std::string run_command(const std::string& executable) {
  return "\"" + executable + "\" --autostart";
}

// EACCES and EPERM become code 5, other errno values 1013: a full disk (ENOSPC) gives 1013.
Failure entry_failure(const std::string& file, int error) {
  return fail(tr("Не удалось записать {file}: {error}",
                       {{"file", file}, {"error", std::strerror(error)}}),
              FailureKind::Io, error == EACCES || error == EPERM ? 5 : 1013);
}

// Carriage returns go too, so entries with CRLF line ends still compare equal to "true" or
// "false"; text of blanks alone gives an empty string.
std::string trim(const std::string& text) {
  size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// A line break in the name would start a new line of the desktop entry, which could be read as
// another key.
std::string single_line(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

class DesktopAutostart final : public Autostart {
 public:
  // entry_ reads places_, not the moved-from parameter, and so relies on places_ being declared
  // before it.
  DesktopAutostart(platform::Registry& registry, AutostartPlaces places)
      : registry_(registry),
        places_(std::move(places)),
        entry_(places_.autostart_folder + "/" + std::string(build::kIdentifier) + ".desktop") {}

  Status enable() override {
    if (auto made = registry_.create_key(Hive::HKEY_CURRENT_USER, kRunKey); !made) return made;
    Status set = registry_.set_value(Hive::HKEY_CURRENT_USER, kRunKey, run_value_name(),
                                     platform::reg_sz(run_command(places_.executable)));
    if (!set) return set;
    Status written = write_entry();
    if (!written) {
      // Leave no half-enabled state behind: the Run value alone would claim a start that the
      // session never makes.
      (void)registry_.delete_value(Hive::HKEY_CURRENT_USER, kRunKey, run_value_name());
      return written;
    }
    return ok();
  }

  Status disable() override {
    Status removed = registry_.delete_value(Hive::HKEY_CURRENT_USER, kRunKey, run_value_name());
    // A value that is already gone must not stop the entry from being removed; with another
    // registry error the entry stays untouched.
    if (!removed && removed.error().code != ERROR_FILE_NOT_FOUND) return removed;
    return remove_entry();
  }

  Result<bool> is_enabled() override {
    auto value = registry_.query_value(Hive::HKEY_CURRENT_USER, kRunKey, run_value_name());
    if (!value && value.error().code != ERROR_FILE_NOT_FOUND) return value.error();
    const bool run_on = value.has_value();
    const bool entry_on = entry_enabled();
    if (run_on && entry_on) return true;
    if (run_on || entry_on) {
      // If the leftover half cannot be removed, the caller gets that error instead of "off".
      if (auto off = disable(); !off) return off.error();
    }
    return false;
  }

 private:
  Status write_entry() const {
    std::error_code error;
    fs::create_directories(places_.autostart_folder, error);
    if (error) return entry_failure(places_.autostart_folder, error.value());
    std::string text =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=" + single_line(std::string(build::kProductName)) + "\n"
        "Exec=" + autostart_exec_line(places_.executable) + "\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n";
    // Written beside the entry, in the same folder, so that rename() replaces it in one step and a
    // session never reads a half-written entry.
    const std::string temporary = entry_ + ".tmp";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return entry_failure(temporary, errno);
    bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // Saved before close(), which may overwrite errno.
    int write_error = errno;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), entry_.c_str()) != 0) {
      int failed = written ? errno : write_error;
      ::unlink(temporary.c_str());
      return entry_failure(entry_, failed);
    }
    return ok();
  }

  Status remove_entry() const {
    if (::unlink(entry_.c_str()) != 0 && errno != ENOENT) return entry_failure(entry_, errno);
    return ok();
  }

  // The entry counts as on unless it is missing or the desktop switched it off.
  bool entry_enabled() const {
    std::ifstream in(entry_);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
      // Splits at the first "=", so a value may contain more of them; lines without one, such as
      // the group header, are passed over.
      size_t equals = line.find('=');
      if (equals == std::string::npos) continue;
      std::string key = trim(line.substr(0, equals));
      std::string value = trim(line.substr(equals + 1));
      // One such line anywhere turns the entry off, even after the
      // "X-GNOME-Autostart-enabled=true" that write_entry() puts in.
      if ((key == "Hidden" && value == "true") ||
          (key == "X-GNOME-Autostart-enabled" && value == "false")) {
        return false;
      }
    }
    return true;
  }

  platform::Registry& registry_;
  AutostartPlaces places_;
  std::string entry_;
};

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

}  // namespace

// Quoting of the desktop entry's Exec key: the argument in double quotes with ", `, $ and the
// backslash escaped, "%" doubled so it is no field code, and then the escapes of a string value.
std::string quote_exec_argument(const std::string& argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    if (c == '%') quoted.push_back('%');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  // The second pass works on the finished quoted text, so the backslashes added above are doubled
  // as well: one backslash in the path becomes two, then four, and a dollar sign ends up behind
  // two.
  std::string value;
  for (char c : quoted) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      default: value.push_back(c);
    }
  }
  return value;
}

std::string autostart_exec_line(const std::string& executable) {
  // The flag stays outside the quotes so that it arrives as an argument of its own.
  return quote_exec_argument(executable) + " --autostart";
}

AutostartPlaces default_autostart_places() {
  AutostartPlaces places;
  std::error_code error;
  places.executable = fs::read_symlink("/proc/self/exe", error).string();
  std::string config = environment("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME counts as unset, as the XDG rules ask.
  if (config.empty() || config.front() != '/') config = environment("HOME") + "/.config";
  places.autostart_folder = config + "/autostart";
  return places;
}

// The registry is kept by reference and must outlive the returned object.
std::unique_ptr<Autostart> make_autostart(platform::Registry& registry, AutostartPlaces places) {
  return std::make_unique<DesktopAutostart>(registry, std::move(places));
}

}  // namespace vt::webshell
