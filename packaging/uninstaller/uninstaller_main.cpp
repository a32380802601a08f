// uninstall.exe: "/S" removes the installation it lives in without asking; without it, the
// question is asked on a terminal, and without a terminal nothing happens (exit 1).
#include <unistd.h>

#include <iostream>

#include "base/build_settings.h"
#include "base/translate.h"
#include "packaging/installer/confirm.h"
#include "packaging/installer/install.h"
#include "packaging/installer/switches.h"
#include "packaging/uninstaller/uninstall.h"
#include "platform/known_folders.h"

namespace vt::packaging {
namespace {

namespace fs = std::filesystem;

// The order matters: the folder decides the scope, the scope decides whether root is needed, and
// both checks come before the question, so nobody confirms a removal that would then be refused.
int run(const std::vector<std::string>& arguments) {
  const Switches switches = parse_switches(arguments);
  std::error_code error;
  // The link names the running executable itself, so the folder does not depend on argv[0] or the
  // working folder. A failed read gives an empty path, whose parent is empty too.
  const fs::path folder = fs::read_symlink("/proc/self/exe", error).parent_path();
  if (error || folder.empty()) {
    std::cerr << tr("Не удалось определить папку программы") << "\n";
    return kExitFiles;
  }
  platform::Registry& registry = platform::system_registry();
  const std::optional<Scope> scope = scope_of_installation(registry, folder);
  // An empty scope compares unequal to Machine, so a folder without an uninstall entry gets past
  // this check without root.
  if (scope == Scope::Machine && ::geteuid() != 0) {
    std::cerr << tr("Удаление установки для всех пользователей требует прав администратора (root)") << "\n";
    return kExitNotAdministrator;
  }
  if (!switches.silent) {
    Answer answer = confirm_on_terminal(tr("Удалить {product} из {folder}?",
                                           {{"product", std::string(build::kProductName)},
                                            {"folder", folder.string()}}));
    if (answer == Answer::NoTerminal) {
      std::cerr << tr("Нет терминала для вопроса: запустите удаление с ключом /S") << "\n";
      return kExitNotConfirmed;
    }
    if (answer == Answer::No) return kExitNotConfirmed;
  }
  // The scope may be empty, so it is dereferenced only when set; otherwise an empty path goes
  // along with the empty scope.
  const fs::path share = scope ? share_folder(*scope, platform::system_known_folders()) : fs::path();
  if (auto removed = remove_installation(registry, scope, folder, share); !removed) {
    std::cerr << tr("Не удалось удалить {product}: {error}",
                    {{"product", std::string(build::kProductName)}, {"error", removed.error().message}})
              << "\n";
    return kExitFiles;
  }
  return kExitDone;
}

}  // namespace
}  // namespace vt::packaging

// The two pointers form a range that becomes the vector of strings, leaving out the program's own
// name.
int main(int argc, char** argv) { return vt::packaging::run({argv + 1, argv + argc}); }
