// The side store's lines (see placeholder_store.h): a record as one compact JSON array with
// every text in hex, keys as JSON texts (or in hex when they are no valid UTF-8), and the reading
// of both this form and the older one of an object per record.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/cloud_files/placeholder_store.h"

namespace vt::platform::store_lines {

enum RecordFlags : std::uint8_t { kDirectory = 1, kInSync = 2, kHydrated = 4, kCopyDiffers = 8 };

void append_hex(std::string& out, std::string_view bytes);
bool from_hex(std::string_view hex, std::string& out);

// `,"<field>":<key>` (or `,"x<field>":"<hex>"`).
void append_key(std::string& out, std::string_view field, std::string_view key);
bool read_key(const nlohmann::json& entry, const std::string& field, std::string& key);

// One whole "put" line, ending in a line feed.
void append_put_line(std::string& out, std::string_view key, const PlaceholderRecord& record);
// A record in either form; false when it does not read.
bool read_record(const nlohmann::json& j, PlaceholderRecord& r);

}  // namespace vt::platform::store_lines
