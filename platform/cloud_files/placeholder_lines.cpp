/*
 * Turns placeholder records and their keys into lines of JSON text and back, for the store's
 * journal and snapshot. Writing appends to a string the caller owns, so many lines can be gathered
 * before one disk write. Reading fills a caller's object and answers false for input it does not
 * accept; what was filled by then may be partial and must be dropped. The array form has no field
 * names: writer and reader agree only through the position of each value, so both must change
 * together. No state is kept between calls.
 */
#include "platform/cloud_files/placeholder_lines.h"

#include <charconv>
#include <iterator>

namespace vt::platform::store_lines {

using nlohmann::json;

namespace {

template <class Number>
void append_number(std::string& out, Number value) {
  // The longest 64-bit value takes 20 characters, sign included, so the conversion cannot run out
  // of room and its error goes unchecked.
  char text[24];
  auto [end, error] = std::to_chars(std::begin(text), std::end(text), value);
  out.append(text, end);
}

}  // namespace

void append_hex(std::string& out, std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Taken as unsigned, since a negative char would index before the digits; the byte 0xAF gives
  // "af".
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0xF]);
  }
}

bool from_hex(std::string_view hex, std::string& out) {
  // An odd length is refused before `out` is touched; a bad digit further on leaves the bytes
  // decoded so far in it.
  if (hex.size() % 2) return false;
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    // Upper-case digits are refused too, as append_hex writes none.
    return -1;
  };
  out.clear();
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int hi = value(hex[i]), lo = value(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    // "4a" gives 4 * 16 + 10 = 74, the letter J.
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return true;
}

// A key as a JSON text field, or as "x<field>" in hex when it is no valid UTF-8 (a file name
// may hold any bytes, a JSON text may not).
void append_key(std::string& out, std::string_view field, std::string_view key) {
  std::string text;
  try {
    // dump() throws on invalid UTF-8. The text is built apart from `out`, so nothing half-written
    // has to be taken back before the hex form is used.
    text = json(std::string(key)).dump();
  } catch (const json::exception&) {
    out.append(",\"x").append(field).append("\":\"");
    append_hex(out, key);
    out.push_back('"');
    return;
  }
  out.append(",\"").append(field).append("\":").append(text);
}

bool read_key(const json& entry, const std::string& field, std::string& key) {
  if (auto it = entry.find(field); it != entry.end() && it->is_string()) {
    key = it->get<std::string>();
    return true;
  }
  // Tried when the plain field is absent or not a string; the "x" name alone tells that the text
  // is hex.
  if (auto it = entry.find("x" + field); it != entry.end() && it->is_string())
    return from_hex(it->get_ref<const std::string&>(), key);
  return false;
}

namespace {

// The record as one JSON array; every text in hex, as it may hold any bytes.
void append_record(std::string& out, const PlaceholderRecord& r) {
  // One bit per flag: a hydrated directory with neither other flag set is 1 + 4 = 5.
  const unsigned flags = (r.is_directory ? kDirectory : 0) | (r.in_sync ? kInSync : 0) | (r.hydrated ? kHydrated : 0) |
                         (r.service_copy_differs ? kCopyDiffers : 0);
  out.push_back('[');
  for (std::int64_t number : {std::int64_t{flags}, std::int64_t{r.pin_state}, std::int64_t{r.attributes},
                              r.creation_time, r.base_size, r.base_mtime_ns, r.base_ctime_ns}) {
    append_number(out, number);
    out.push_back(',');
  }
  // Kept out of the signed loop above: an inode number is unsigned and may exceed the largest
  // int64.
  append_number(out, r.base_inode);
  out.push_back(',');
  append_number(out, r.base_blocks);
  out.push_back(',');
  append_number(out, r.mode);
  out.push_back(',');
  append_number(out, r.content_version);
  out.push_back(',');
  append_number(out, r.last_used);
  for (const std::string* text : {&r.identity, &r.base_etag, &r.racy_digest}) {
    out.append(",\"");
    append_hex(out, *text);
    out.push_back('"');
  }
  out.push_back(']');
}

}  // namespace

void append_put_line(std::string& out, std::string_view key, const PlaceholderRecord& record) {
  // The key's leading comma relies on "op" standing first. Line feeds inside a key are escaped or
  // in hex, so the only raw one ends the line, as replay reads line by line.
  out.append(R"({"op":"put")");
  append_key(out, "key", key);
  out.append(",\"rec\":");
  append_record(out, record);
  out.append("}\n");
}

namespace {

bool read_compact_record(const json& j, PlaceholderRecord& r) {
  // Twelve numbers, then three texts. Checking the types first lets the reads below take each
  // value by position.
  if (j.size() != 15) return false;
  for (std::size_t i = 0; i < 12; ++i)
    if (!j[i].is_number_integer()) return false;
  for (std::size_t i = 12; i < 15; ++i)
    if (!j[i].is_string()) return false;
  const auto flags = j[0].get<std::int64_t>();
  const auto pin = j[1].get<std::int64_t>();
  const auto mode = j[9].get<std::int64_t>();
  // Four flag bits reach at most 15; pin state and mode must fit the 8 and 16 bits the store packs
  // them into.
  if (flags < 0 || flags > 15 || pin < 0 || pin > 255 || mode < 0 || mode > 0xFFFF) return false;
  r.is_directory = flags & kDirectory;
  r.in_sync = flags & kInSync;
  r.hydrated = flags & kHydrated;
  r.service_copy_differs = flags & kCopyDiffers;
  r.pin_state = static_cast<CF_PIN_STATE>(pin);
  r.attributes = j[2].get<std::uint32_t>();
  r.creation_time = j[3].get<std::int64_t>();
  r.base_size = j[4].get<std::int64_t>();
  r.base_mtime_ns = j[5].get<std::int64_t>();
  r.base_ctime_ns = j[6].get<std::int64_t>();
  r.base_inode = j[7].get<std::uint64_t>();
  r.base_blocks = j[8].get<std::int64_t>();
  r.mode = static_cast<std::uint32_t>(mode);
  r.content_version = j[10].get<std::uint64_t>();
  r.last_used = j[11].get<std::int64_t>();
  return from_hex(j[12].get_ref<const std::string&>(), r.identity) &&
         from_hex(j[13].get_ref<const std::string&>(), r.base_etag) &&
         from_hex(j[14].get_ref<const std::string&>(), r.racy_digest);
}

// The object form that stores written before the compact form hold.
bool read_object_record(const json& j, PlaceholderRecord& r) {
  // at() throws when a field is missing, value() only when it has the wrong type; either way the
  // record is refused.
  try {
    r.is_directory = j.at("dir").get<bool>();
    if (!from_hex(j.at("identity").get<std::string>(), r.identity)) return false;
    r.in_sync = j.at("in_sync").get<bool>();
    const auto pin = j.at("pin").get<std::uint32_t>();
    const auto mode = j.value("mode", std::uint32_t{0644});
    if (pin > 255 || mode > 0xFFFF) return false;
    r.pin_state = static_cast<CF_PIN_STATE>(pin);
    r.hydrated = j.at("hydrated").get<bool>();
    r.attributes = j.at("attributes").get<std::uint32_t>();
    r.creation_time = j.at("created").get<std::int64_t>();
    r.base_size = j.at("size").get<std::int64_t>();
    r.base_mtime_ns = j.at("mtime_ns").get<std::int64_t>();
    r.base_inode = j.at("inode").get<std::uint64_t>();
    // Stores written before these fields existed read with their defaults.
    r.base_ctime_ns = j.value("ctime_ns", std::int64_t{0});
    r.base_blocks = j.value("blocks", std::int64_t{0});
    r.mode = mode;
    r.content_version = j.value("version", std::uint64_t{1});
    // Plain text in this form, unlike the identity and the digest, which are hex here as well.
    r.base_etag = j.value("etag", std::string());
    r.service_copy_differs = j.value("differs", false);
    r.last_used = j.value("used", std::int64_t{0});
    if (!from_hex(j.value("racy", std::string()), r.racy_digest)) return false;
  } catch (const json::exception&) {
    return false;
  }
  return true;
}

}  // namespace

bool read_record(const json& j, PlaceholderRecord& r) {
  try {
    // The JSON type alone picks the form; any other type, such as null or a number, is refused.
    if (j.is_array()) return read_compact_record(j, r);
    if (j.is_object()) return read_object_record(j, r);
  } catch (const json::exception&) {
  }
  return false;
}

}  // namespace vt::platform::store_lines
