// The file dialogs the program shows: open several files, save one file, pick a folder. Each call
// waits until the user closes the dialog and gives the choice, or nothing when the user
// cancelled. Call it from a worker thread, so the main thread stays free to run the dialog.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace vt::webshell {

struct FileFilter {
  std::string name;                   // "Изображения"
  std::vector<std::string> patterns;  // "*.png", "*.jpg"
};

struct OpenFilesOptions {
  std::string title;
  std::string start_folder;  // empty: the dialog's own choice
  std::vector<FileFilter> filters;
};

struct SaveFileOptions {
  std::string title;
  std::string suggested_name;
  std::string start_folder;  // empty: the user's Downloads folder when it exists
  std::vector<FileFilter> filters;
};

struct PickFolderOptions {
  std::string title;
  std::string start_folder;  // empty: the dialog's own choice
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // The chosen files' full paths; empty when cancelled.
  virtual Result<std::vector<std::string>> open_files(const OpenFilesOptions& options) = 0;
  virtual Result<std::optional<std::string>> save_file(const SaveFileOptions& options) = 0;
  virtual Result<std::optional<std::string>> pick_folder(const PickFolderOptions& options) = 0;
};

// GTK file choosers on the default display.
std::unique_ptr<Dialogs> make_gtk_dialogs();

// The user's Downloads folder when it exists, else nothing.
std::optional<std::string> downloads_folder();

}  // namespace vt::webshell
