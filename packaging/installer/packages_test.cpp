// The built packages and their uninstall.exe, run as programs in a sandbox home and registry;
// the per-machine package as root in a private mount namespace.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "base/testing/temp_folder.h"
#include "packaging/product/install_layout.h"
#include "platform/file_version.h"
#include "platform/shell_exec.h"

namespace vt::packaging {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that can't be opened reads as an empty string, so a comparison with real content fails
// instead of throwing.
std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Returns the exit code, -1 when the program could not start and -2 when waiting failed. Both lie
// outside the 0 to 255 of real exit codes, so no expectation can take them for one.
int run(const std::vector<std::string>& argv) {
  auto child = platform::make_child_starter(platform::ElevationPolicy{"", true})->start(argv, platform::Verb::Open);
  if (!child) return -1;
  for (;;) {
    // An empty inner result means that the program is still running after ten seconds, and the
    // loop waits again. There is no overall limit here.
    auto ended = (*child)->wait_for(10000ms);
    if (!ended) return -2;
    if (*ended) return **ended;
  }
}

// Reads the raw text, without the trimming of read_uninstall_value, so the quotes in DisplayIcon
// can be checked. "(none)" stands for a missing value and "?" for one that is not text, which
// tells the two apart in a failure message.
std::string text_value(platform::Registry& registry, Scope scope, const char* name) {
  auto value = registry.query_value(hive_of(scope), kUninstallKey, name);
  return value ? platform::reg_text(*value).value_or("?") : "(none)";
}

// Shared by both scopes: the files, the desktop entry with its icon and the uninstall values have
// to agree on the same folder.
void expect_installed(platform::Registry& registry, Scope scope, const fs::path& folder, const fs::path& share) {
  EXPECT_EQ(platform::read_file_version(folder / "vtcdn-desktop"), (platform::FileVersion{0, 37, 0, 0}));
  // The mask leaves the nine permission bits, which must be exactly 0755: everyone may start the
  // client, and its owner alone may change it.
  EXPECT_EQ(fs::status(folder / "vtcdn-desktop").permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                fs::perms::others_exec);
  EXPECT_TRUE(fs::is_regular_file(folder / "uninstall.exe"));
  EXPECT_EQ(read(folder / "logo.png"), read(VT_LOGO));
  EXPECT_EQ(read(icon_path(share)), read(VT_LOGO));
  // The freedesktop checker exits with 0 for a valid entry, which also covers the quoting of a
  // folder with blanks.
  EXPECT_EQ(run({"/usr/bin/desktop-file-validate", desktop_entry_path(share).string()}), 0);
  EXPECT_EQ(text_value(registry, scope, "InstallLocation"), folder.string());
  EXPECT_EQ(text_value(registry, scope, "DisplayVersion"), "0.37.0");
  EXPECT_EQ(text_value(registry, scope, "DisplayIcon"), "\"" + (folder / "vtcdn-desktop").string() + "\",0");
}

// Points the home, data and registry variables of this process into a temporary folder. Programs
// started afterwards inherit them, so a test has to make its Sandbox before the first run. The
// root is declared first because the other members are built from its path, and it is destroyed
// last.
struct Sandbox {
  vt::testing::TempFolder root{"vt-packages"};
  fs::path data = root.path() / "home" / ".local" / "share";
  std::string user_hive = (root.path() / "registry" / "user").string();
  std::unique_ptr<platform::Registry> registry;
  Sandbox() {
    fs::create_directories(data);
    ::setenv("HOME", (root.path() / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("VT_REGISTRY_USER_DIR", user_hive.c_str(), 1);
    ::setenv("VT_REGISTRY_MACHINE_DIR", (root.path() / "registry" / "machine").c_str(), 1);
    // The test's own registry opens the same two hive folders that the variables name, so it sees
    // what the packages write.
    registry = platform::open_hive_registry({user_hive, (root.path() / "registry" / "machine").string()});
  }
};

TEST(Packages, PerUserInstallAndItsUninstallerRemovesItAndNothingElse) {
  Sandbox s;
  // Blanks in both folder names show that "/D=" needs no quotes around its value.
  const fs::path folder = s.root.path() / "My Apps" / "Varnotek CDN";
  ASSERT_EQ(run({VT_USER_PACKAGE, "/S", "/D=" + folder.string()}), 0);
  expect_installed(*s.registry, Scope::User, folder, s.data);

  // Two files that no package installed: one keeps the install folder from being empty, the other
  // sits beside the desktop entry. Both have to outlive the uninstaller.
  std::ofstream(folder / "notes.txt") << "mine";
  std::ofstream(s.data / "applications" / "other.desktop") << "[Desktop Entry]\n";
  ASSERT_EQ(run({(folder / "uninstall.exe").string(), "/S"}), 0);
  for (auto name : kPayloadFiles) EXPECT_FALSE(fs::exists(folder / name)) << name;
  EXPECT_FALSE(fs::exists(desktop_entry_path(s.data)));
  EXPECT_FALSE(fs::exists(icon_path(s.data)));
  // The key itself has to be gone, not just its values.
  EXPECT_FALSE(s.registry->open_key(platform::Hive::HKEY_CURRENT_USER, kUninstallKey));
  EXPECT_EQ(read(folder / "notes.txt"), "mine");
  EXPECT_TRUE(fs::exists(s.data / "applications" / "other.desktop"));

  // Without the user's file the folder goes too; without "/S" and a terminal nothing happens.
  fs::remove(folder / "notes.txt");
  ASSERT_EQ(run({VT_USER_PACKAGE, "/S", "/D=" + folder.string()}), 0);
  EXPECT_EQ(run({(folder / "uninstall.exe").string()}), 1);
  EXPECT_TRUE(fs::exists(folder / "vtcdn-desktop"));
  ASSERT_EQ(run({(folder / "uninstall.exe").string(), "/S"}), 0);
  EXPECT_FALSE(fs::exists(folder));
}

TEST(Packages, ReplacesFilesByRenameAndRefusesAFileInTheFoldersPlace) {
  Sandbox s;
  ASSERT_EQ(run({VT_USER_PACKAGE, "/S"}), 0);  // the default folder
  // Without "/D=" and with a fresh registry, the package falls back to the data folder that the
  // Sandbox set.
  const fs::path folder = s.data / "Varnotek CDN";
  expect_installed(*s.registry, Scope::User, folder, s.data);

  // A running copy keeps its file; a link in the logo's place is replaced, not written through.
  fs::remove(folder / "vtcdn-desktop");
  // The sleep program serves as a client that stays running for 30 seconds. Linux refuses to open
  // a running executable for writing, so an installer that wrote into the file would fail here.
  fs::copy_file("/bin/sleep", folder / "vtcdn-desktop");
  auto running = platform::make_child_starter()->start({(folder / "vtcdn-desktop").string(), "30"}, platform::Verb::Open);
  ASSERT_TRUE(running);
  const fs::path victim = s.root.path() / "victim";
  std::ofstream(victim) << "precious";
  fs::remove(folder / "logo.png");
  fs::create_symlink(victim, folder / "logo.png");
  // This time the folder comes from the InstallLocation that the first run recorded.
  EXPECT_EQ(run({VT_USER_PACKAGE, "/S"}), 0);
  // A wait of zero milliseconds only asks for the state; the empty inner result says that the old
  // process is still alive.
  EXPECT_FALSE(*(*running)->wait_for(0ms));
  // The path now leads to the new client, while the process above keeps the replaced file.
  EXPECT_EQ(platform::read_file_version(folder / "vtcdn-desktop"), (platform::FileVersion{0, 37, 0, 0}));
  EXPECT_FALSE(fs::is_symlink(folder / "logo.png"));
  EXPECT_EQ(read(victim), "precious");
  ::kill((*running)->pid(), SIGKILL);
  (void)(*running)->wait_for(5000ms);

  // An ordinary file can't become the install folder. The package has to report 3, kExitFiles, and
  // leave that file's content alone.
  const fs::path blocked = s.root.path() / "blocked";
  std::ofstream(blocked) << "a file";
  EXPECT_EQ(run({VT_USER_PACKAGE, "/S", "/D=" + blocked.string()}), 3);
  EXPECT_EQ(read(blocked), "a file");
  EXPECT_EQ(run({VT_USER_PACKAGE, "/D=" + (s.root.path() / "asked").string()}), 1);  // no terminal to ask on
  // The folder is missing because the question comes before the unpacking.
  EXPECT_FALSE(fs::exists(s.root.path() / "asked"));
}

TEST(Packages, PerMachineNeedsRoot) {
  vt::testing::TempFolder temp{"vt-packages"};
  // The nobody account must be able to enter this folder and run the package, so others get read
  // and execute rights on the folder and on the copy.
  fs::permissions(temp.path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  const fs::path package = temp.path() / "machine-setup.exe";
  fs::copy_file(VT_MACHINE_PACKAGE, package);
  fs::permissions(package, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  // Root would pass the check, so the package is started as nobody; runuser hands on the package's
  // exit code. An ordinary user can start it directly.
  if (::geteuid() == 0) {
    EXPECT_EQ(run({"/usr/sbin/runuser", "-u", "nobody", "--", package.string(), "/S"}), 5);
  } else {
    EXPECT_EQ(run({package.string(), "/S"}), 5);
  }
}

// Runs inside the private namespace that the test below makes: /opt, /usr/local/share and the
// machine's registry on tmpfs, seen by nobody else.
TEST(Packages, PerMachineInsidePrivateNamespace) {
  // Started on its own as root, this test would mount over the machine's real folders, so it runs
  // only when the variable says that a private namespace is in place.
  if (!std::getenv("VT_IN_PRIVATE_NAMESPACE")) GTEST_SKIP() << "run by PerMachineInAPrivateMountNamespace";
  // The empty tmpfs mounts hide the real contents, so the package starts without an earlier
  // installation or machine registry. /var/lib is among them because the machine's hive lies below
  // it.
  for (const char* place : {"/opt", "/usr/local/share", "/var/lib"}) {
    ASSERT_EQ(::mount("tmpfs", place, "tmpfs", 0, "mode=0755"), 0) << place;
  }
  ::unsetenv("VT_REGISTRY_MACHINE_DIR");
  // Opened once the override is gone, so that the test and the package agree on the default
  // folders.
  auto registry = platform::open_hive_registry(platform::default_registry_folders());
  ASSERT_EQ(run({VT_MACHINE_PACKAGE, "/S"}), 0);
  const fs::path folder = "/opt/Varnotek CDN";
  expect_installed(*registry, Scope::Machine, folder, "/usr/local/share");
  // The mode has to be 0644: other users can read the machine's entry, but only its owner can
  // write it.
  EXPECT_EQ(fs::status("/var/lib/varnotek-registry/HKEY_LOCAL_MACHINE.hive").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  ASSERT_EQ(run({(folder / "uninstall.exe").string(), "/S"}), 0);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(fs::exists(desktop_entry_path("/usr/local/share")));
  EXPECT_FALSE(registry->open_key(platform::Hive::HKEY_LOCAL_MACHINE, kUninstallKey));
}

// Starts this test program again under unshare, limited to the test above. Private propagation
// keeps its mounts from reaching the rest of the system, and they vanish with the namespace.
TEST(Packages, PerMachineInAPrivateMountNamespace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
  if (std::getenv("VT_IN_PRIVATE_NAMESPACE")) GTEST_SKIP() << "already inside";
  ::setenv("VT_IN_PRIVATE_NAMESPACE", "1", 1);
  // The link is resolved here because, passed on as it is, /proc/self/exe would mean unshare
  // itself by the time it is opened.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  int code = run({"/usr/bin/unshare", "--mount", "--propagation", "private", self,
                  "--gtest_filter=Packages.PerMachineInsidePrivateNamespace"});
  ::unsetenv("VT_IN_PRIVATE_NAMESPACE");
  // Failures inside the second process reach this one only through its exit code, which gtest
  // makes non-zero when a test fails.
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace vt::packaging
