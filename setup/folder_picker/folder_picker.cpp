/*
 * Turns the folder shown on the page into a starting point for the dialog, and the folder chosen
 * there into the one to install into. The command body joins the two: it copies its argument,
 * starts a detached thread and returns, and that thread answers through the responder once the
 * dialog is over.
 */
#include "setup/folder_picker/folder_picker.h"

#include <filesystem>
#include <system_error>
#include <thread>

#include "packaging/product/install_layout.h"

namespace vt::setup {
namespace {

namespace fs = std::filesystem;

// Bytes outside A to Z pass unchanged, so non-ASCII letters must match exactly.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// "/a/b/" names the same folder as "/a/b"; "/" stays.
std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::optional<std::string> dialog_start_folder(const std::string& current) {
  const fs::path path(without_trailing_slashes(current));
  if (!path.has_filename()) return std::nullopt;
  const fs::path parent = path.parent_path();
  // A bare name such as "Varnotek CDN" has no parent to open.
  if (parent.empty()) return std::nullopt;
  std::error_code error;
  if (!fs::is_directory(parent, error)) return std::nullopt;
  return parent.string();
}

std::string install_folder_for(const std::string& chosen) {
  const std::string trimmed = without_trailing_slashes(chosen);
  const fs::path path(trimmed);
  if (path.has_filename() && same_ignoring_ascii_case(path.filename().string(), packaging::kFolderName)) {
    // Returned as chosen, with its own letter case and any trailing slash.
    return chosen;
  }
  std::string answer = chosen;
  // "/srv/apps" needs a separator before the name; "/" already ends in one and gives "/Varnotek
  // CDN".
  if (answer.empty() || answer.back() != '/') answer += '/';
  return answer + std::string(packaging::kFolderName);
}

webshell::CommandRouter::Body make_pick_dir(webshell::Dialogs& dialogs) {
  return [&dialogs](const webshell::Invocation& invocation, webshell::Responder responder) {
    // Copied out because the thread can outlive this call and the invocation it refers to.
    const std::string current = invocation.args["current"].get<std::string>();
    try {
      std::thread([&dialogs, current, responder] {
        webshell::PickFolderOptions options;
        options.start_folder = dialog_start_folder(current).value_or("");
        auto chosen = dialogs.pick_folder(options);
        if (!chosen) return responder.reject(chosen.error().message);
        // Success without a folder means the user cancelled, which the page sees as null and not
        // as an error.
        if (!*chosen || (*chosen)->empty()) return responder.resolve(nullptr);
        responder.resolve(install_folder_for(**chosen));
      }).detach();
    } catch (const std::system_error& error) {
      // Reached when no thread could be started; the page still gets its answer.
      responder.reject(error.what());
    }
  };
}

}  // namespace vt::setup
