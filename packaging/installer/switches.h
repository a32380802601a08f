// The installer packages' command line, as their callers pass it: "/S" silent, "/UPDATE" an
// update, "/P" passive (no question, as the setup's own wizard path in update mode asks), and
// "/D=" with the install folder, which takes the whole rest of the last argument.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vt::packaging {

struct Switches {
  bool silent = false;
  bool update = false;
  bool passive = false;
  std::optional<std::string> folder;
};

// `arguments` without the program's name. Letters of the switches in any case; anything else
// is ignored, as the Windows packages ignore what they do not know.
Switches parse_switches(const std::vector<std::string>& arguments);

}  // namespace vt::packaging
