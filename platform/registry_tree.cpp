/*
 * Keeps a registry hive as a tree of nodes and answers key and value operations on it by path.
 * Each operation first splits its path, then walks down from `root` one part at a time; a bad path
 * is refused before anything is touched. Lookups compare folded names, so letter case never
 * matters, while the nodes keep the spelling first given for listings. Only `create_key` adds
 * nodes; the other operations fail on a missing key. Nothing here locks, so callers on several
 * threads must take turns.
 */
#include "platform/registry_tree.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "base/translate.h"

namespace vt::platform {
namespace {

// Windows limits: 255 characters a key name, 16,383 a value name.
constexpr size_t kMaxKeyNameBytes = 255 * 4;
// Sizes are checked in UTF-8 bytes, and a character takes at most four, so the caps never refuse a
// name within the character limit: 255 * 4 = 1020 bytes.
constexpr size_t kMaxValueNameBytes = 16383 * 4;

Failure key_not_found(std::string_view path) {
  return fail(tr("Раздел реестра не найден: {path}", {{"path", std::string(path)}}),
              FailureKind::NotFound, ERROR_FILE_NOT_FOUND);
}

// Same kind and code as a missing key, so callers can tell the two apart only by the text.
Failure value_not_found(std::string_view name) {
  return fail(tr("Параметр реестра не найден: {name}", {{"name", std::string(name)}}),
              FailureKind::NotFound, ERROR_FILE_NOT_FOUND);
}

Failure invalid_path(std::string_view path) {
  return fail(tr("Недопустимый путь в реестре: {path}", {{"path", std::string(path)}}),
              FailureKind::InvalidArgument, ERROR_INVALID_PARAMETER);
}

}  // namespace

// Maps character by character (simple case mapping), so "ß" stays "ß" and does not become "SS".
// The result is for comparison only and is never shown.
std::string fold_registry_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(name.data());
  const auto length = static_cast<int32_t>(name.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    // U8_NEXT gives a negative value for malformed bytes. It must be replaced here, because
    // U8_APPEND_UNSAFE checks nothing and needs a valid code point.
    if (c < 0) c = 0xFFFD;
    c = u_toupper(c);
    char buffer[4];
    int32_t n = 0;
    U8_APPEND_UNSAFE(reinterpret_cast<uint8_t*>(buffer), n, c);
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

Result<std::vector<std::string>> split_registry_path(std::string_view path) {
  std::vector<std::string> parts;
  if (path.empty()) return parts;
  size_t start = 0;
  while (true) {
    size_t end = path.find('\\', start);
    // `end` is npos for the last part, and as a count npos takes the rest of the path.
    std::string_view part = path.substr(start, end == std::string_view::npos ? end : end - start);
    // A trailing backslash is refused too: in `A\` the second part starts at 2, the path's end,
    // and is empty.
    if (part.empty() || part.size() > kMaxKeyNameBytes) return invalid_path(path);
    parts.emplace_back(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

namespace {

// Null when any part is missing; no parts gives the root itself. The pointer goes stale once that
// key or one above it is deleted.
const RegKeyNode* find_key(const RegKeyNode& root, const std::vector<std::string>& parts) {
  const RegKeyNode* node = &root;
  for (const auto& part : parts) {
    auto it = node->subkeys.find(fold_registry_name(part));
    if (it == node->subkeys.end()) return nullptr;
    node = &it->second;
  }
  return node;
}

RegKeyNode* find_key(RegKeyNode& root, const std::vector<std::string>& parts) {
  // Casting const away is sound because this overload received a non-const root.
  return const_cast<RegKeyNode*>(find_key(static_cast<const RegKeyNode&>(root), parts));
}

auto find_value(std::vector<std::pair<std::string, RegValue>>& values, std::string_view name) {
  const std::string folded = fold_registry_name(name);
  return std::find_if(values.begin(), values.end(),
                      [&](const auto& entry) { return fold_registry_name(entry.first) == folded; });
}

}  // namespace

// Creates the missing parents as well. An existing key is success and keeps its values and first
// spelling: creating `SOFTWARE` after `Software` changes nothing.
Status RegistryTree::create_key(std::string_view path) {
  auto parts = split_registry_path(path);
  if (!parts) return parts.error();
  RegKeyNode* node = &root;
  for (const auto& part : *parts) {
    auto [it, inserted] = node->subkeys.try_emplace(fold_registry_name(part));
    if (inserted) it->second.name = part;
    node = &it->second;
  }
  return ok();
}

Status RegistryTree::open_key(std::string_view path) const {
  auto parts = split_registry_path(path);
  if (!parts) return parts.error();
  if (!find_key(root, *parts)) return key_not_found(path);
  return ok();
}

Status RegistryTree::set_value(std::string_view path, std::string_view name,
                               const RegValue& value) {
  if (name.size() > kMaxValueNameBytes) return invalid_path(name);
  auto parts = split_registry_path(path);
  if (!parts) return parts.error();
  RegKeyNode* node = find_key(root, *parts);
  if (!node) return key_not_found(path);
  auto it = find_value(node->values, name);
  if (it != node->values.end()) {
    // Only the data is replaced; the entry keeps its place and the spelling it was first set with.
    it->second = value;
  } else {
    node->values.emplace_back(std::string(name), value);
  }
  return ok();
}

Result<RegValue> RegistryTree::query_value(std::string_view path, std::string_view name) const {
  auto parts = split_registry_path(path);
  if (!parts) return parts.error();
  const RegKeyNode* node = find_key(root, *parts);
  if (!node) return key_not_found(path);
  const std::string folded = fold_registry_name(name);
  // `find_value` takes a mutable list, so this const method repeats its comparison.
  for (const auto& [stored, value] : node->values) {
    if (fold_registry_name(stored) == folded) return value;
  }
  return value_not_found(name);
}

Status RegistryTree::delete_value(std::string_view path, std::string_view name) {
  auto parts = split_registry_path(path);
  if (!parts) return parts.error();
  RegKeyNode* node = find_key(root, *parts);
  if (!node) return key_not_found(path);
  auto it = find_value(node->values, name);
  if (it == node->values.end()) return value_not_found(name);
  node->values.erase(it);
  return ok();
}

Status RegistryTree::delete_tree(std::string_view path) {
  auto parts = split_registry_path(path);
  if (!parts) return parts.error();
  // The root has no parent to be erased from, so an empty path is refused.
  if (parts->empty()) return invalid_path(path);
  // A copy, since `pop_back` destroys the string it came from.
  const std::string last = parts->back();
  parts->pop_back();
  RegKeyNode* parent = find_key(root, *parts);
  // Nodes hold their children by value, so erasing one entry frees the whole subtree.
  if (!parent || parent->subkeys.erase(fold_registry_name(last)) == 0) return key_not_found(path);
  return ok();
}

Result<std::vector<std::string>> RegistryTree::list_subkeys(std::string_view path) const {
  auto parts = split_registry_path(path);
  if (!parts) return parts.error();
  const RegKeyNode* node = find_key(root, *parts);
  if (!node) return key_not_found(path);
  std::vector<std::string> names;
  // The map is sorted by folded name, so the order is alphabetical by upper-case form, not by
  // creation.
  for (const auto& [folded, child] : node->subkeys) names.push_back(child.name);
  return names;
}

Result<std::vector<std::string>> RegistryTree::list_values(std::string_view path) const {
  auto parts = split_registry_path(path);
  if (!parts) return parts.error();
  const RegKeyNode* node = find_key(root, *parts);
  if (!node) return key_not_found(path);
  std::vector<std::string> names;
  for (const auto& entry : node->values) names.push_back(entry.first);
  return names;
}

}  // namespace vt::platform
