// The registry's key tree in memory, with the operations of Registry on one hive. The hive files
// and the fake both keep their keys in it, so the two behave alike.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/registry.h"

namespace vt::platform {

// A key or value name in the form used to compare names: each character in upper case.
std::string fold_registry_name(std::string_view name);

struct RegKeyNode {
  std::string name;  // as first created
  std::vector<std::pair<std::string, RegValue>> values;  // in the order first set
  std::map<std::string, RegKeyNode> subkeys;              // by folded name
};

class RegistryTree {
 public:
  Status create_key(std::string_view path);
  Status open_key(std::string_view path) const;
  Status set_value(std::string_view path, std::string_view name, const RegValue& value);
  Result<RegValue> query_value(std::string_view path, std::string_view name) const;
  Status delete_value(std::string_view path, std::string_view name);
  Status delete_tree(std::string_view path);
  Result<std::vector<std::string>> list_subkeys(std::string_view path) const;
  Result<std::vector<std::string>> list_values(std::string_view path) const;

  RegKeyNode root;
};

// Splits a key path at its backslashes; an empty path is the root (no parts). Empty parts,
// such as a doubled or leading backslash, make the path invalid.
Result<std::vector<std::string>> split_registry_path(std::string_view path);

}  // namespace vt::platform
