/*
 * Writes and reads the small JSON object that a placeholder carries as its identity. identity_blob
 * builds the text by hand, and both parsers go through read_blob, differing only in their record
 * type and field table. The keys written and the keys in the tables have to stay in step, because
 * what identity_blob writes must read back as the same identity.
 */
#include "desktop/sync/tables/identity.h"

#include <cstdio>

#include "desktop/sync/tables/json_records.h"

namespace vt::sync {
namespace {

using json_records::Field;
using json_records::Reader;

// Escapes only quotes, backslashes and control characters; UTF-8 bytes pass unchanged. The byte is
// unsigned, as a signed one from 0x80 up would count as below 0x20.
void append_escaped(std::string& out, std::string_view text) {
  out += '"';
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", c);
          out += escape;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

constexpr Field<Identity> kIdentityFields[] = {
    {"d", true, [](Reader& r, Identity& v) { return json_records::read_text(r, v.d); }},
    {"f", true, [](Reader& r, Identity& v) { return json_records::read_text(r, v.f); }},
    {"s", true, [](Reader& r, Identity& v) { return json_records::read_text(r, v.s); }},
    {"i", true, [](Reader& r, Identity& v) { return json_records::read_i64(r, v.i); }},
};

// The fuzz entry holds this table to reading whatever kIdentityFields reads, with the same three
// texts.
constexpr Field<Target> kTargetFields[] = {
    {"d", true, [](Reader& r, Target& v) { return json_records::read_text(r, v.d); }},
    {"f", true, [](Reader& r, Target& v) { return json_records::read_text(r, v.f); }},
    {"s", true, [](Reader& r, Target& v) { return json_records::read_text(r, v.s); }},
};

template <class Record, size_t N>
Result<Record> read_blob(std::string_view blob, std::string_view name, const Field<Record> (&fields)[N]) {
  // Checked before a reader is made: 4096 bytes still pass, 4097 fail whatever they hold.
  if (blob.size() > kMaxIdentityBytes) {
    return fail("identity of " + std::to_string(blob.size()) + " bytes, longer than " +
                    std::to_string(kMaxIdentityBytes),
                FailureKind::Parse);
  }
  Reader reader(blob);
  Record record;
  // Both conditions must hold, so a good object followed by more text is a failure too.
  if (!json_records::read_record<Record>(reader, record, name, fields) || !reader.expect_end())
    return fail(json_records::error_text(reader), FailureKind::Parse);
  return record;
}

}  // namespace

// Target{"site", "img", "a.png"} with id 7 gives {"d":"site","f":"img","s":"a.png","i":7}; the id
// is a bare number and needs no escaping.
std::string identity_blob(const Target& target, std::int64_t id) {
  std::string out = "{\"d\":";
  append_escaped(out, target.d);
  out += ",\"f\":";
  append_escaped(out, target.f);
  out += ",\"s\":";
  append_escaped(out, target.s);
  out += ",\"i\":";
  out += std::to_string(id);
  out += '}';
  return out;
}

Result<Identity> parse_identity(std::string_view blob) { return read_blob(blob, "struct Identity", kIdentityFields); }

Result<Target> parse_target(std::string_view blob) { return read_blob(blob, "struct Target", kTargetFields); }

}  // namespace vt::sync
