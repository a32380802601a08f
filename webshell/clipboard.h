// The system clipboard: text, pictures (8-bit RGBA) and the list of files that a file manager
// copied. Safe to call from any thread; the work happens on the GTK main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vt::webshell {

struct ClipboardImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;  // width × height × 4 bytes, rows top to bottom

  bool operator==(const ClipboardImage&) const = default;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual Status write_text(std::string_view text) = 0;
  virtual Status write_image(const ClipboardImage& image) = 0;
  // Nothing when the clipboard holds no text (or no picture, or no files).
  virtual Result<std::optional<std::string>> read_text() = 0;
  virtual Result<std::optional<ClipboardImage>> read_image() = 0;
  virtual Result<std::vector<std::string>> read_files() = 0;
};

// The GTK clipboard of the default display. Needs GTK initialised; from a thread other than the
// main one it needs the main loop running.
std::unique_ptr<Clipboard> make_gtk_clipboard();

// The paths of a file-manager copy: `target` "x-special/gnome-copied-files" ("copy" or "cut",
// then one URI a line) or "text/uri-list" (one URI a line, "#" comments). Only local file: URIs
// count.
std::vector<std::string> parse_copied_files(std::string_view target, std::string_view data);

}  // namespace vt::webshell
