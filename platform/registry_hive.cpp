// The registry kept in hive files: one JSON file for each hive, replaced whole on each change.
// A change takes an exclusive lock on a lock file beside the hive, reads the hive afresh, applies
// itself and renames a complete new file over the old one, so several processes can write at
// once without losing each other's changes and a reader never sees half a hive.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/translate.h"
#include "platform/registry.h"
#include "platform/registry_tree.h"

namespace vt::platform {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Written into each hive and demanded by load, so with another number here the hives already on
// disk fail as corrupt with ERROR_BADDB.
constexpr int kFormatVersion = 1;

const char* hive_file_stem(Hive hive) {
  return hive == Hive::HKEY_CURRENT_USER ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
}

// Turns an errno into the Windows codes that callers know. EACCES, EPERM and EROFS mean that the
// hive may not be written and give ERROR_ACCESS_DENIED; others, such as ENOTDIR for a folder below
// a plain file, give ERROR_CANTWRITE.
Failure io_failure(const std::string& file, int error) {
  const bool denied = error == EACCES || error == EPERM || error == EROFS;
  return fail(tr("Не удалось записать реестр в {file}: {error}",
                       {{"file", file}, {"error", std::strerror(error)}}),
              denied ? FailureKind::Refused : FailureKind::Io,
              denied ? ERROR_ACCESS_DENIED : ERROR_CANTWRITE);
}

Failure corrupt_hive(const std::string& file) {
  return fail(tr("Файл реестра повреждён: {file}", {{"file", file}}), FailureKind::Parse,
              ERROR_BADDB);
}

// Two lower-case digits a byte, high half first: 0x2F becomes "2f".
std::string to_hex(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t byte : bytes) {
    out.push_back(digits[byte >> 4]);
    out.push_back(digits[byte & 0xF]);
  }
  return out;
}

// Takes only the form to_hex writes: an odd length, an upper-case digit or another character
// fails. Bytes are appended as they are read, so after a failure the vector may hold a first part.
bool from_hex(const std::string& text, std::vector<uint8_t>& bytes) {
  if (text.size() % 2 != 0) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (size_t i = 0; i < text.size(); i += 2) {
    int high = nibble(text[i]);
    int low = nibble(text[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return true;
}

// Values are written in the order the node holds them. The folded names of the subkeys are not
// stored, since key_from_json computes them anew from each spelling.
json key_to_json(const RegKeyNode& node) {
  json values = json::array();
  for (const auto& [name, value] : node.values) {
    values.push_back({{"name", name}, {"type", value.type}, {"data", to_hex(value.data)}});
  }
  json keys = json::array();
  for (const auto& [folded, child] : node.subkeys) keys.push_back(key_to_json(child));
  return {{"name", node.name}, {"values", std::move(values)}, {"keys", std::move(keys)}};
}

// Rebuilds one key and, by recursion, everything below it. A member that is missing or of the
// wrong type fails the whole hive and leaves the node half filled, so the caller must drop it.
bool key_from_json(const json& object, RegKeyNode& node, int depth) {
  // The root comes in at depth 0 and each level adds one; the bound keeps a deeply nested file
  // from using up the stack.
  if (depth > 512 || !object.is_object()) return false;
  auto name = object.find("name");
  auto values = object.find("values");
  auto keys = object.find("keys");
  if (name == object.end() || !name->is_string() || values == object.end() ||
      !values->is_array() || keys == object.end() || !keys->is_array()) {
    return false;
  }
  node.name = name->get<std::string>();
  for (const auto& entry : *values) {
    if (!entry.is_object()) return false;
    auto value_name = entry.find("name");
    auto type = entry.find("type");
    auto data = entry.find("data");
    if (value_name == entry.end() || !value_name->is_string() || type == entry.end() ||
        !type->is_number_unsigned() || data == entry.end() || !data->is_string()) {
      return false;
    }
    RegValue value{type->get<uint32_t>(), {}};
    if (!from_hex(data->get<std::string>(), value.data)) return false;
    node.values.emplace_back(value_name->get<std::string>(), std::move(value));
  }
  for (const auto& entry : *keys) {
    RegKeyNode child;
    if (!key_from_json(entry, child, depth + 1)) return false;
    // Computed before the child is moved from, as it reads child.name.
    std::string folded = fold_registry_name(child.name);
    node.subkeys.emplace(std::move(folded), std::move(child));
  }
  return true;
}

// Holds a flock on the hive's lock file for as long as it lives. A writer creates the lock file;
// a reader opens it read-only, so users who may read the machine's hive but not write it (every
// user but root) can still take the shared lock. A reader without a lock file reads unlocked:
// nobody has written the hive yet, and a hive is only ever replaced whole.
class HiveLock {
 public:
  enum class Side { Reader, Writer };

  HiveLock(const std::string& path, Side side, mode_t mode) {
    // O_CLOEXEC keeps the descriptor out of programs started meanwhile; a copy inherited there
    // would hold the lock after it is closed here.
    fd_ = side == Side::Writer ? ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode)
                               : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      error_ = errno;
      return;
    }
    if (side == Side::Writer) ::fchmod(fd_, mode);  // the umask must not narrow who may read
    // flock belongs to the opened file, and each HiveLock opens it for itself, so two threads of
    // one process shut each other out just as two processes do.
    const int operation = side == Side::Writer ? LOCK_EX : LOCK_SH;
    while (::flock(fd_, operation) != 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return;
    }
  }
  ~HiveLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  // A copy would close the same descriptor a second time and end the lock early.
  HiveLock(const HiveLock&) = delete;
  HiveLock& operator=(const HiveLock&) = delete;
  int error() const { return error_; }

 private:
  int fd_ = -1;
  int error_ = 0;
};

// Appends to text, so the caller passes it empty. On failure error holds the errno, saved before
// close can change it.
bool read_whole_file(const std::string& path, std::string& text, int& error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return false;
  }
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

// write may take fewer bytes than asked: when 4 of 10 go out, done is 4 and the next round offers
// the other 6.
bool write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// One hive on disk. No tree is kept in memory: read and change load the file anew at each call,
// which is how changes made by other processes are seen, at the cost of parsing the whole hive
// each time.
class HiveFile {
 public:
  HiveFile(std::string folder, Hive hive, mode_t folder_mode, mode_t file_mode)
      : folder_(std::move(folder)),
        file_(folder_ + "/" + hive_file_stem(hive) + ".hive"),
        lock_(folder_ + "/" + hive_file_stem(hive) + ".lock"),
        folder_mode_(folder_mode),
        file_mode_(file_mode) {}

  // Runs `read` on the hive as it is now.
  template <class T>
  Result<T> read(const std::function<Result<T>(const RegistryTree&)>& reader) const {
    std::error_code missing;
    std::optional<HiveLock> lock;
    // Without a folder no lock is taken, as a read must not create anything; load then finds no
    // file and leaves the tree empty.
    if (fs::exists(folder_, missing)) lock.emplace(lock_, HiveLock::Side::Reader, file_mode_);
    RegistryTree tree;
    std::string text;
    auto loaded = load(tree, text);
    if (!loaded) return loaded.error();
    return reader(tree);
  }

  // Applies `change` to the hive under the exclusive lock and stores the result.
  Status change(const std::function<Status(RegistryTree&)>& change) {
    std::error_code missing;
    if (!fs::exists(folder_, missing)) {
      if (auto made = make_folder(); !made) return made;
    }
    // Taken before load and held past store. If the hive were loaded first, another writer's
    // change could slip in between and be overwritten.
    HiveLock lock(lock_, HiveLock::Side::Writer, file_mode_);
    if (lock.error() != 0) return io_failure(lock_, lock.error());
    RegistryTree tree;
    std::string before;
    if (auto loaded = load(tree, before); !loaded) return loaded;
    // Here change is the parameter, which hides the method's name. When it fails nothing is
    // stored, and a half-applied change is gone with the tree.
    if (auto changed = change(tree); !changed) return changed;
    json document = {{"format", "vt-registry-hive"},
                     {"version", kFormatVersion},
                     {"root", key_to_json(tree.root)}};
    std::string after = document.dump(1);
    after.push_back('\n');
    // A change that alters nothing, such as create_key on a key already there, leaves the file
    // alone. For a hive nobody wrote, before is empty, so the first success is stored.
    if (after == before) return ok();
    return store(after);
  }

 private:
  Status make_folder() const {
    std::error_code error;
    fs::create_directories(folder_, error);
    if (error) return io_failure(folder_, error.value());
    ::chmod(folder_.c_str(), folder_mode_);
    return ok();
  }

  // Leaves the file's text in `text` for change to compare. A file that is there but cannot be
  // read or understood fails, which stops change before it could replace it.
  Status load(RegistryTree& tree, std::string& text) const {
    int error = 0;
    if (!read_whole_file(file_, text, error)) {
      if (error == ENOENT || error == ENOTDIR) return ok();  // a hive nobody wrote yet is empty
      return fail(tr("Не удалось прочитать реестр из {file}: {error}",
                           {{"file", file_}, {"error", std::strerror(error)}}),
                  FailureKind::Io, error == EACCES ? ERROR_ACCESS_DENIED : ERROR_BADDB);
    }
    // The last argument turns exceptions off: bad JSON gives a discarded value instead of a throw.
    json document = json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object()) return corrupt_hive(file_);
    auto version = document.find("version");
    auto root = document.find("root");
    if (version == document.end() || *version != kFormatVersion || root == document.end() ||
        !key_from_json(*root, tree.root, 0)) {
      return corrupt_hive(file_);
    }
    tree.root.name.clear();
    return ok();
  }

  // Called by change under the exclusive lock, which is why one fixed temporary name is enough.
  // The order matters: the text is written and synced before the rename, so the hive's name does
  // not come to stand for content still missing on disk.
  Status store(const std::string& text) const {
    const std::string temporary = file_ + ".tmp";
    // O_TRUNC clears what an interrupted run may have left under this name. The fchmod below sets
    // the mode that open may not, because of the umask or because the file was there already.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, file_mode_);
    if (fd < 0) return io_failure(temporary, errno);
    if (::fchmod(fd, file_mode_) != 0 || !write_all(fd, text) || ::fsync(fd) != 0) {
      // Saved at once, as close and unlink may set errno again.
      int error = errno;
      ::close(fd);
      ::unlink(temporary.c_str());
      return io_failure(temporary, error);
    }
    ::close(fd);
    // The temporary file lies in the hive's own folder, since rename works only within one file
    // system.
    if (::rename(temporary.c_str(), file_.c_str()) != 0) {
      int error = errno;
      ::unlink(temporary.c_str());
      return io_failure(file_, error);
    }
    // The rename lasts across a power cut only once the folder itself is on disk.
    int folder = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The hive is already replaced by now, so a folder that cannot be opened or synced does not
    // fail the change.
    if (folder >= 0) {
      ::fsync(folder);
      ::close(folder);
    }
    return ok();
  }

  // Must stay declared before file_ and lock_: their initialisers read it, and members are built
  // in the order of declaration.
  std::string folder_;
  std::string file_;
  std::string lock_;
  mode_t folder_mode_;
  mode_t file_mode_;
};

// Each operation hands a lambda to read or change of the chosen hive's HiveFile, and the tree does
// the work. The lambdas capture by reference, which holds because they run before the call
// returns.
class HiveRegistry final : public Registry {
 public:
  explicit HiveRegistry(const RegistryFolders& folders)
      // Every user reads the machine's hive, as on Windows; only its owner (root) writes it.
      : user_(folders.user, Hive::HKEY_CURRENT_USER, 0700, 0600),
        machine_(folders.machine, Hive::HKEY_LOCAL_MACHINE, 0755, 0644) {}

  Status create_key(Hive hive, std::string_view path) override {
    return file(hive).change([&](RegistryTree& tree) { return tree.create_key(path); });
  }
  Status open_key(Hive hive, std::string_view path) override {
    // read has to give back some value while open_key has none, so true only stands for success.
    auto result = file(hive).read<bool>([&](const RegistryTree& tree) -> Result<bool> {
      if (auto opened = tree.open_key(path); !opened) return opened.error();
      return true;
    });
    if (!result) return result.error();
    return ok();
  }
  Status set_value(Hive hive, std::string_view path, std::string_view name,
                   const RegValue& value) override {
    return file(hive).change(
        [&](RegistryTree& tree) { return tree.set_value(path, name, value); });
  }
  Result<RegValue> query_value(Hive hive, std::string_view path, std::string_view name) override {
    return file(hive).read<RegValue>(
        [&](const RegistryTree& tree) { return tree.query_value(path, name); });
  }
  Status delete_value(Hive hive, std::string_view path, std::string_view name) override {
    return file(hive).change([&](RegistryTree& tree) { return tree.delete_value(path, name); });
  }
  Status delete_tree(Hive hive, std::string_view path) override {
    return file(hive).change([&](RegistryTree& tree) { return tree.delete_tree(path); });
  }
  Result<std::vector<std::string>> list_subkeys(Hive hive, std::string_view path) override {
    return file(hive).read<std::vector<std::string>>(
        [&](const RegistryTree& tree) { return tree.list_subkeys(path); });
  }
  Result<std::vector<std::string>> list_values(Hive hive, std::string_view path) override {
    return file(hive).read<std::vector<std::string>>(
        [&](const RegistryTree& tree) { return tree.list_values(path); });
  }

 private:
  HiveFile& file(Hive hive) { return hive == Hive::HKEY_CURRENT_USER ? user_ : machine_; }

  HiveFile user_;
  HiveFile machine_;
};

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

}  // namespace

// A folder from a VT_REGISTRY variable is taken as it is, with nothing appended; an empty variable
// counts as unset. With XDG_STATE_HOME=/s the user's folder is /s/varnotek-registry.
RegistryFolders default_registry_folders() {
  RegistryFolders folders;
  folders.user = environment("VT_REGISTRY_USER_DIR");
  if (folders.user.empty()) {
    std::string state = environment("XDG_STATE_HOME");
    // A relative path is passed over, as it would mean another registry for each working
    // directory.
    if (state.empty() || state.front() != '/') state = environment("HOME") + "/.local/state";
    folders.user = state + "/varnotek-registry";
  }
  folders.machine = environment("VT_REGISTRY_MACHINE_DIR");
  if (folders.machine.empty()) folders.machine = "/var/lib/varnotek-registry";
  return folders;
}

std::unique_ptr<Registry> open_hive_registry(RegistryFolders folders) {
  return std::make_unique<HiveRegistry>(folders);
}

Registry& system_registry() {
  // Built once, at the first call, even when several threads arrive together. The environment is
  // read at that moment, so later changes to the variables have no effect.
  static const std::unique_ptr<Registry> registry = open_hive_registry(default_registry_folders());
  return *registry;
}

}  // namespace vt::platform
