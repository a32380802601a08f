// An installer package of the client. The same program is built once per scope
// (VT_INSTALLER_MACHINE 0 or 1); the payload is in its read-only data.
#include <unistd.h>

#include <iostream>

#include "base/build_settings.h"
#include "base/translate.h"
#include "packaging/installer/confirm.h"
#include "packaging/installer/install.h"
#include "packaging/installer/switches.h"
#include "platform/known_folders.h"

// The linker places the payload between these two symbols: the first is its first byte, the second
// lies one past its last. They are declared as arrays so that the names give the addresses
// themselves.
extern "C" const char vt_installer_payload_begin[];
extern "C" const char vt_installer_payload_end[];

namespace vt::packaging {
namespace {

namespace fs = std::filesystem;

// The build fixes the scope, so no switch can turn a per-user package into a per-machine one.
constexpr Scope kScope = VT_INSTALLER_MACHINE ? Scope::Machine : Scope::User;

int failed(int code, const Failure& failure) {
  std::cerr << tr("Не удалось установить {product}: {error}",
                  {{"product", std::string(build::kProductName)}, {"error", failure.message}})
            << "\n";
  return code;
}

// A folder from the command line wins, then the InstallLocation of an installation in the same
// scope, then the scope's default. An update started without "/D=" therefore lands where the
// client already is.
fs::path install_folder(const Switches& switches, platform::Registry& registry) {
  const auto& folders = platform::system_known_folders();
  fs::path folder;
  if (switches.folder) {
    folder = *switches.folder;
  } else if (auto existing = read_uninstall_value(registry, kScope, "InstallLocation")) {
    folder = *existing;
  } else {
    folder = default_install_folder(kScope, folders);
  }
  // The uninstall entry gets this folder, so it must not depend on where the package was started.
  // From /home/ann, "apps/../x" becomes /home/ann/x. If the current folder can't be determined,
  // the path stays as given.
  std::error_code error;
  fs::path absolute = fs::absolute(folder, error);
  return error ? folder : absolute.lexically_normal();
}

int run(const std::vector<std::string>& arguments) {
  const Switches switches = parse_switches(arguments);
  // Checked before the registry, the question and the payload, so a refused run leaves nothing
  // behind.
  if (kScope == Scope::Machine && ::geteuid() != 0) {
    std::cerr << tr("Установка для всех пользователей требует прав администратора (root)") << "\n";
    return kExitNotAdministrator;
  }
  platform::Registry& registry = platform::system_registry();
  const fs::path folder = install_folder(switches, registry);
  if (!switches.silent && !switches.passive) {
    Answer answer = confirm_on_terminal(tr("Установить {product} {version} в {folder}?",
                                           {{"product", std::string(build::kProductName)},
                                            {"version", std::string(build::kVersion)},
                                            {"folder", folder.string()}}));
    if (answer == Answer::NoTerminal) {
      std::cerr << tr("Нет терминала для вопроса: запустите установку с ключом /S") << "\n";
      return kExitNotConfirmed;
    }
    if (answer == Answer::No) return kExitNotConfirmed;
  }
  // The length comes from the two addresses, because compressed data may hold zero bytes that
  // would end a C string early.
  const std::string_view payload(vt_installer_payload_begin,
                                 static_cast<size_t>(vt_installer_payload_end - vt_installer_payload_begin));
  if (auto extracted = extract_payload(payload, folder); !extracted) return failed(kExitFiles, extracted.error());
  const fs::path share = share_folder(kScope, platform::system_known_folders());
  // A user without a data folder gets no desktop entry; the installation still counts as complete
  // and gets its uninstall entry.
  if (!share.empty()) {
    if (auto entry = install_desktop_entry(share, folder); !entry) return failed(kExitEntry, entry.error());
  }
  if (auto key = write_uninstall_entry(registry, kScope, folder); !key) return failed(kExitRegistry, key.error());
  if (!switches.silent) std::cerr << tr("Готово: {folder}", {{"folder", folder.string()}}) << "\n";
  return kExitDone;
}

}  // namespace
}  // namespace vt::packaging

int main(int argc, char** argv) { return vt::packaging::run({argv + 1, argv + argc}); }
