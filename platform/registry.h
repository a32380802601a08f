// The registry the program's callers know from Windows: two hives (the current user's and the
// machine's), keys named by backslash paths, typed values with their exact bytes. Key and value
// names are compared without regard to letter case and keep the spelling they were created with.
// Failures carry the Windows error code in Failure::code (ERROR_FILE_NOT_FOUND for a missing key
// or value, ERROR_ACCESS_DENIED for a hive that may not be written).
#pragma once

#include "platform/win_errors.h"
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vt::platform {

enum class Hive { HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE };

// Value types, numbered as on Windows.
inline constexpr uint32_t REG_NONE = 0;
inline constexpr uint32_t REG_SZ = 1;
inline constexpr uint32_t REG_EXPAND_SZ = 2;
inline constexpr uint32_t REG_BINARY = 3;
inline constexpr uint32_t REG_DWORD = 4;
inline constexpr uint32_t REG_MULTI_SZ = 7;
inline constexpr uint32_t REG_QWORD = 11;

struct RegValue {
  uint32_t type = REG_NONE;
  std::vector<uint8_t> data;  // exactly the bytes stored, as Windows would hand them out

  bool operator==(const RegValue&) const = default;
};

// Builders of the common value kinds. Texts are stored as little-endian UTF-16 with the
// terminating NUL, as Windows stores them; text that is not valid UTF-8 gets U+FFFD.
RegValue reg_sz(std::string_view utf8);
RegValue reg_expand_sz(std::string_view utf8);
RegValue reg_multi_sz(const std::vector<std::string>& strings);
RegValue reg_dword(uint32_t number);
RegValue reg_qword(uint64_t number);
RegValue reg_binary(std::vector<uint8_t> bytes);

// A text value read back the way Windows callers read it: the data as UTF-16 (an odd last byte
// dropped, unpaired surrogates as U+FFFD), trailing NULs removed, the strings of a REG_MULTI_SZ
// joined by line feeds, REG_EXPAND_SZ not expanded. Other types fail with ERROR_BAD_FILE_TYPE.
Result<std::string> reg_text(const RegValue& value);
// REG_DWORD as a number; other types or a short value fail with ERROR_BAD_FILE_TYPE.
Result<uint32_t> reg_dword_number(const RegValue& value);

// The registry operations. `path` is a key path below the hive ("Software\Classes\*\shell"),
// the empty path naming the hive's root; a value name "" is the key's default value.
class Registry {
 public:
  virtual ~Registry() = default;

  // Creates the key and every missing key above it; an existing key is no error.
  virtual Status create_key(Hive hive, std::string_view path) = 0;
  // Succeeds when the key exists (what opening it for reading tells).
  virtual Status open_key(Hive hive, std::string_view path) = 0;
  // The key must exist. Replaces a value of the same name (in any letter case), keeping the
  // name's first spelling.
  virtual Status set_value(Hive hive, std::string_view path, std::string_view name,
                           const RegValue& value) = 0;
  virtual Result<RegValue> query_value(Hive hive, std::string_view path,
                                       std::string_view name) = 0;
  virtual Status delete_value(Hive hive, std::string_view path, std::string_view name) = 0;
  // Deletes the key with all its subkeys and values. The hive's root cannot be deleted.
  virtual Status delete_tree(Hive hive, std::string_view path) = 0;
  // Names of the direct subkeys, sorted without regard to case; of the values, in the order
  // they were first set.
  virtual Result<std::vector<std::string>> list_subkeys(Hive hive, std::string_view path) = 0;
  virtual Result<std::vector<std::string>> list_values(Hive hive, std::string_view path) = 0;
};

// Where the hive files live. Tests point both at a private folder.
struct RegistryFolders {
  std::string user;     // holds the current user's hive
  std::string machine;  // holds the machine's hive
};

// The per-user state folder ($XDG_STATE_HOME or ~/.local/state, then "varnotek-registry") and the
// machine state folder (/var/lib/varnotek-registry). VT_REGISTRY_USER_DIR and
// VT_REGISTRY_MACHINE_DIR replace them, so whole-program tests can keep their own registry.
RegistryFolders default_registry_folders();

// The registry kept in hive files, safe for several threads and processes at once.
std::unique_ptr<Registry> open_hive_registry(RegistryFolders folders);

// The process's registry: hive files in default_registry_folders(), opened on first use.
Registry& system_registry();

}  // namespace vt::platform
