// The packages' own wizard, for a run without "/S": a question on the terminal.
#pragma once

#include <string>

namespace vt::packaging {

enum class Answer { Yes, No, NoTerminal };

// Asks `question` followed by " [Y/n] " when the standard input and error are a terminal; an
// empty answer or one beginning with y (or д) is yes.
Answer confirm_on_terminal(const std::string& question);

}  // namespace vt::packaging
