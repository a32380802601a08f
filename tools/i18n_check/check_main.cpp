// Checks the dictionaries of ui/i18n, their copies in this build, and that every text the
// native code passes to tr() has an entry. Usage:
//   vt_i18n_check [--require-all] [--generated <folder>] [--native <folder>]... <ui/i18n folder>
// Prints one line per problem ("en.json:12: empty value") and exits 1 when there is any.
#include <cstdio>
#include <string>

#include "base/dictionary.h"
#include "tools/i18n_check/dictionary_rules.h"

int main(int argc, char** argv) {
  vt::ui::FolderCheck options;
  options.embedded = vt::embedded_dictionaries();
  options.compare_embedded = true;
  std::string folder;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--require-all") {
      options.require_all = true;
    } else if (arg == "--generated" && i + 1 < argc) {
      options.generated = argv[++i];
    } else if (arg == "--native" && i + 1 < argc) {
      options.native_sources.emplace_back(argv[++i]);
    } else if (folder.empty() && !arg.starts_with("--")) {
      folder = arg;
    } else {
      std::fprintf(stderr, "usage: %s [--require-all] [--generated <folder>] [--native <folder>]... <folder>\n", argv[0]);
      return 2;
    }
  }
  if (folder.empty()) {
    std::fprintf(stderr, "usage: %s [--require-all] [--generated <folder>] [--native <folder>]... <folder>\n", argv[0]);
    return 2;
  }
  const auto problems = vt::ui::check_folder(folder, options);
  for (const auto& p : problems) {
    if (p.line)
      std::printf("%s:%zu: %s\n", p.file.c_str(), p.line, p.message.c_str());
    else
      std::printf("%s: %s\n", p.file.c_str(), p.message.c_str());
  }
  std::printf("%zu problem(s) in the dictionaries of %s\n", problems.size(), folder.c_str());
  return problems.empty() ? 0 : 1;
}
