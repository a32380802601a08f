// Opening addresses, files and folders with the desktop's default programs, the way the
// Windows shell opens them for the program. Each call returns once the request is handed over,
// without waiting for the browser or file manager. Failures carry a Windows error code.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/shell_exec.h"

namespace vt::webshell {

class Opener {
 public:
  virtual ~Opener() = default;
  // An address ("https://…", "mailto:…") in the default handler of its scheme.
  virtual Status open_url(std::string_view url) = 0;
  // An existing file or folder with its default program.
  virtual Status open_path(std::string_view path) = 0;
  // An existing folder in the file manager.
  virtual Status explore_folder(std::string_view path) = 0;
  // The folder that holds an existing file or folder, with the item selected where the file
  // manager can select it.
  virtual Status reveal_file(std::string_view path) = 0;
};

// True for text that starts with a URI scheme and a colon ("https:", "mailto:").
bool looks_like_address(std::string_view text);

// `shell_open`: a path that names an existing folder is explored; an address is opened in its
// handler; anything else is opened as a path with its default program.
Status shell_open(Opener& opener, std::string_view target);

// The desktop implementation: `program` (xdg-open) started with one argument, an address or a
// file: URI, so a path can never be read as one of its options.
std::unique_ptr<Opener> make_xdg_opener(platform::ProcessLauncher& launcher,
                                        std::string program = "xdg-open");

}  // namespace vt::webshell
