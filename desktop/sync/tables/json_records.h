// Strict reading of the small JSON records the engine takes from outside (the service's change
// feed, the identity blobs of placeholders): members in any order, unknown ones skipped, a
// member given twice or a required one missing refused, integers checked against their width,
// and every fault reported with the line and column where reading stopped. Built on the
// positioned reader of the settings file; nesting is bounded there.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "desktop/core/settings/settings_json_reader.h"

namespace vt::sync::json_records {

using core::settings_json::Reader;

// The reader's fault as callers show it: "<message> at line L column C".
std::string error_text(const Reader& reader);

// Reads whatever value comes and fails with "invalid type: <what it was>, expected <expected>".
bool reject_value(Reader& reader, std::string_view expected);

// Each reads one value at the reader's position, or fails with "invalid type: ..., expected ...".
bool read_text(Reader& reader, std::string& out);
bool read_optional_text(Reader& reader, std::optional<std::string>& out);  // null: absent
bool read_i64(Reader& reader, std::int64_t& out);
bool read_i64_or_null(Reader& reader, std::int64_t& out, std::int64_t if_null);
bool read_bool(Reader& reader, bool& out);
bool read_bool_or_null(Reader& reader, bool& out, bool if_null);

template <class Record>
struct Field {
  std::string_view key;
  bool required;
  bool (*read)(Reader&, Record&);
};

// Reads an object whose members are `fields`. With `min_array` > 0 the record may also come
// as an array of its values in field order, at least `min_array` of them; the rest keep the
// values the record had.
template <class Record>
bool read_record(Reader& reader, Record& record, std::string_view name, std::span<const Field<Record>> fields,
                 size_t min_array = 0);

// Shared body of read_record: `read_field(i)` reads the value of field i.
bool read_record_shape(Reader& reader, std::string_view name, std::span<const std::string_view> keys,
                       std::span<const bool> required, size_t min_array, bool (*read_field)(void*, Reader&, size_t),
                       void* context);

template <class Record>
bool read_record(Reader& reader, Record& record, std::string_view name, std::span<const Field<Record>> fields,
                 size_t min_array) {
  constexpr size_t kMaxFields = 16;
  std::string_view keys[kMaxFields];
  bool required[kMaxFields] = {};
  const size_t count = std::min(fields.size(), kMaxFields);
  for (size_t i = 0; i < count; ++i) {
    keys[i] = fields[i].key;
    required[i] = fields[i].required;
  }
  struct Context {
    Record* record;
    std::span<const Field<Record>> fields;
  } context{&record, fields};
  auto read_field = [](void* raw, Reader& r, size_t i) {
    auto* c = static_cast<Context*>(raw);
    return c->fields[i].read(r, *c->record);
  };
  return read_record_shape(reader, name, {keys, count}, {required, count}, min_array, read_field, &context);
}

}  // namespace vt::sync::json_records
