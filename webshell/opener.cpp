#include "webshell/opener.h"

#include <gio/gio.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "base/translate.h"

namespace vt::webshell {
namespace {

namespace fs = std::filesystem;

constexpr long ERROR_FILE_NOT_FOUND = 2;
constexpr long ERROR_PATH_NOT_FOUND = 3;
constexpr long ERROR_DIRECTORY = 267;  // a folder was needed

Failure not_found(std::string_view path) {
  return fail(tr("Путь не найден: {path}", {{"path", std::string(path)}}),
              FailureKind::NotFound, ERROR_FILE_NOT_FOUND);
}

// An absolute, existing path, or the failure to report for it.
Result<fs::path> existing_path(std::string_view text) {
  if (text.empty()) return not_found(text);
  std::error_code error;
  fs::path path = fs::absolute(fs::path(std::string(text)), error);
  if (error) return not_found(text);
  fs::file_status status = fs::status(path, error);
  if (error || !fs::exists(status)) {
    Failure failure = not_found(text);
    if (!fs::exists(path.parent_path(), error)) failure.code = ERROR_PATH_NOT_FOUND;
    return failure;
  }
  return path.lexically_normal();
}

std::string file_uri(const fs::path& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string text = uri ? uri : "";
  g_free(uri);
  return text;
}

class XdgOpener final : public Opener {
 public:
  XdgOpener(platform::ProcessLauncher& launcher, std::string program)
      : launcher_(launcher), program_(std::move(program)) {}

  Status open_url(std::string_view url) override {
    if (!looks_like_address(url)) {
      return fail(tr("Это не адрес: {url}", {{"url", std::string(url)}}),
                  FailureKind::InvalidArgument, 87);
    }
    return launcher_.start_detached({program_, std::string(url)});
  }

  Status open_path(std::string_view text) override {
    auto path = existing_path(text);
    if (!path) return path.error();
    return launcher_.start_detached({program_, file_uri(*path)});
  }

  Status explore_folder(std::string_view text) override {
    auto path = existing_path(text);
    if (!path) return path.error();
    std::error_code error;
    if (!fs::is_directory(*path, error)) {
      return fail(tr("Это не папка: {path}", {{"path", std::string(text)}}),
                  FailureKind::InvalidArgument, ERROR_DIRECTORY);
    }
    return launcher_.start_detached({program_, file_uri(*path)});
  }

  Status reveal_file(std::string_view text) override {
    auto path = existing_path(text);
    if (!path) return path.error();
    fs::path folder = path->has_parent_path() ? path->parent_path() : *path;
    if (!session_bus_configured()) return launcher_.start_detached({program_, file_uri(folder)});
    // The file manager's D-Bus interface can select the item; the call is made from the main
    // loop so the caller never waits on the bus, and a failure falls back to the bare folder.
    auto* request = new RevealRequest{&launcher_, program_, file_uri(*path), file_uri(folder)};
    g_main_context_invoke(nullptr, &XdgOpener::start_reveal, request);
    return ok();
  }

 private:
  // Outlives the opener if need be: it holds only the process-wide launcher and copies.
  struct RevealRequest {
    platform::ProcessLauncher* launcher;
    std::string program;
    std::string item_uri;
    std::string folder_uri;
  };

  static bool session_bus_configured() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return address && *address;
  }

  static gboolean start_reveal(gpointer data) {
    auto* request = static_cast<RevealRequest*>(data);
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
      g_clear_error(&error);
      finish_reveal(request, false);
      return G_SOURCE_REMOVE;
    }
    const gchar* uris[] = {request->item_uri.c_str(), nullptr};
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems",
                           g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                           5000, nullptr, &XdgOpener::reveal_answered, request);
    g_object_unref(bus);
    return G_SOURCE_REMOVE;
  }

  static void reveal_answered(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply) g_variant_unref(reply);
    g_clear_error(&error);
    finish_reveal(static_cast<RevealRequest*>(data), reply != nullptr);
  }

  static void finish_reveal(RevealRequest* request, bool shown) {
    if (!shown) {
      (void)request->launcher->start_detached({request->program, request->folder_uri});
    }
    delete request;
  }

  platform::ProcessLauncher& launcher_;
  std::string program_;
};

}  // namespace

bool looks_like_address(std::string_view text) {
  size_t colon = text.find(':');
  // One letter before the colon is a drive letter, not a scheme.
  if (colon == std::string_view::npos || colon < 2) return false;
  if (!std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (size_t i = 1; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

Status shell_open(Opener& opener, std::string_view target) {
  std::error_code error;
  if (!target.empty() && fs::is_directory(fs::path(std::string(target)), error)) {
    return opener.explore_folder(target);
  }
  if (looks_like_address(target)) return opener.open_url(target);
  return opener.open_path(target);
}

std::unique_ptr<Opener> make_xdg_opener(platform::ProcessLauncher& launcher, std::string program) {
  return std::make_unique<XdgOpener>(launcher, std::move(program));
}

}  // namespace vt::webshell
