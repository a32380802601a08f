// parse_settings: the record's rules on top of the positioned reader. Every member must have
// its type, integers must fit their width, required members must be there, a member may
// appear once, and members we do not know are skipped.
#include <charconv>
#include <limits>
#include <span>

#include "desktop/core/settings/settings.h"
#include "desktop/core/settings/settings_json_reader.h"

namespace vt::core {
namespace {

using settings_json::Number;
using settings_json::Reader;

// Gives the number as it appears in error messages, rebuilt from the parsed value and not quoted
// from the text: 1e0 is shown as `1.0`.
std::string describe_number(const Number& number) {
  switch (number.kind) {
    case Number::Kind::Unsigned:
      return "integer `" + std::to_string(number.unsigned_value) + "`";
    case Number::Kind::Negative:
      return "integer `" + std::to_string(number.negative_value) + "`";
    case Number::Kind::Float: {
      char buffer[64];
      auto end = std::to_chars(buffer, buffer + sizeof buffer, number.float_value).ptr;
      std::string text(buffer, end);
      // to_chars writes the shortest form, so 5.0 comes out as "5". The added ".0" keeps it from
      // reading like an integer in a message that complains about a floating point value.
      if (text.find_first_of(".e") == std::string::npos) text += ".0";
      return "floating point `" + text + "`";
    }
  }
  return {};
}

// Reads whatever value comes and fails with "invalid type: <what it was>, expected <what>".
bool reject_value(Reader& reader, std::string_view expected) {
  auto c = reader.peek();
  if (!c) return reader.fail("EOF while parsing a value");
  std::string found;
  switch (*c) {
    case '{':
      // Only the opening byte is taken, so the fault is placed on the bracket. The contents stay
      // unread, which is fine because the reader stops at this fault.
      reader.take();
      found = "map";
      break;
    case '[':
      reader.take();
      found = "sequence";
      break;
    case '"': {
      std::string text;
      // The string is read to its end, so a fault inside it is reported in place of the type
      // mismatch.
      if (!reader.read_string(text)) return false;
      found = "string \"" + text + "\"";
      break;
    }
    case 't':
    case 'f': {
      bool truth = *c == 't';
      if (!reader.read_literal(truth ? "true" : "false")) return false;
      found = truth ? "boolean `true`" : "boolean `false`";
      break;
    }
    case 'n':
      if (!reader.read_literal("null")) return false;
      found = "null";
      break;
    default: {
      if (*c != '-' && (*c < '0' || *c > '9')) return reader.fail_next("expected value");
      Number number;
      if (!reader.read_number(number)) return false;
      found = describe_number(number);
    }
  }
  return reader.fail("invalid type: " + found + ", expected " + std::string(expected));
}

bool read_text(Reader& reader, std::string& out) {
  // An exhausted input also differs from '"', so it goes to reject_value, which reports the end of
  // input.
  if (reader.peek() != '"') return reject_value(reader, "a string");
  return reader.read_string(out);
}

bool read_optional_text(Reader& reader, std::optional<std::string>& out) {
  // An explicit null clears the value, while a member left out of the file keeps whatever the
  // record started with.
  if (reader.peek() == 'n') {
    if (!reader.read_literal("null")) return false;
    out.reset();
    return true;
  }
  std::string text;
  if (!read_text(reader, text)) return false;
  out = std::move(text);
  return true;
}

bool read_flag(Reader& reader, bool& out) {
  auto c = reader.peek();
  if (c == 't' || c == 'f') {
    // `out` is set from the first letter before the word is checked, so it means something only
    // when the call gives true.
    out = *c == 't';
    return reader.read_literal(out ? "true" : "false");
  }
  return reject_value(reader, "a boolean");
}

// The name is used only in messages. Any size other than 1 or 4 bytes is called u64, so a field of
// a further width needs its own branch here.
template <class Unsigned>
constexpr std::string_view width_name() {
  if constexpr (sizeof(Unsigned) == 1) return "u8";
  if constexpr (sizeof(Unsigned) == 4) return "u32";
  return "u64";
}

// Reads an integer into a field whose own type sets the upper limit and the name in the message.
// For a one-byte field, 255 is stored, 300 fails with "invalid value: integer `300`, expected u8",
// and 3.0 fails with "invalid type: floating point `3.0`, expected u8" although its value is
// whole.
template <class Unsigned>
bool read_unsigned(Reader& reader, Unsigned& out) {
  constexpr std::string_view expected = width_name<Unsigned>();
  auto c = reader.peek();
  if (!c || (*c != '-' && (*c < '0' || *c > '9'))) return reject_value(reader, expected);
  Number number;
  if (!reader.read_number(number)) return false;
  // The number has been taken by now, so the fault lies on its last digit.
  const auto invalid = [&](std::string_view kind) {
    return reader.fail(std::string(kind) + describe_number(number) + ", expected " + std::string(expected));
  };
  switch (number.kind) {
    case Number::Kind::Float:
      return invalid("invalid type: ");
    case Number::Kind::Negative:
      // The reader marks a whole number with a minus sign as Negative, so zero can arrive here too
      // and is accepted as 0.
      if (number.negative_value != 0) return invalid("invalid value: ");
      out = 0;  // "-0"
      return true;
    case Number::Kind::Unsigned:
      // Compared at 64 bits before the cast below, which would otherwise cut 300 down to 44 in a
      // one-byte field.
      if (number.unsigned_value > std::numeric_limits<Unsigned>::max()) return invalid("invalid value: ");
      out = static_cast<Unsigned>(number.unsigned_value);
      return true;
  }
  return false;
}

// Reads a list of any item type through `read_item`, which must consume exactly one value and
// leave the separator to next_in_list.
template <class Item, class ReadItem>
bool read_list(Reader& reader, std::vector<Item>& out, ReadItem read_item) {
  if (reader.peek() != '[') return reject_value(reader, "a sequence");
  // The file's list replaces what the record held, so default entries do not survive beside it.
  out.clear();
  bool empty = false;
  if (!reader.open_list(empty)) return false;
  // An empty list has had its "]" taken by open_list, so the loop must not run and look for a
  // separator.
  for (bool more = !empty; more;) {
    // A fresh item for each element, so optional members missing from one account do not pick up
    // the previous account's values.
    Item item{};
    if (!read_item(reader, item)) return false;
    out.push_back(std::move(item));
    if (!reader.next_in_list(more)) return false;
  }
  return true;
}

bool read_text_list(Reader& reader, std::vector<std::string>& out) {
  return read_list(reader, out, read_text);
}

// One member of a record: its key, whether a file must name it, and how its value is read.
template <class Record>
struct Member {
  std::string_view key;
  bool required;
  // A plain function pointer: the lambdas in the tables capture nothing, so they convert to it and
  // the tables can be constexpr.
  bool (*read)(Reader&, Record&);
};

// Reads an object by looking each key up in `members` and letting that row's function fill the
// field. Optional members that are absent leave their field untouched, so the defaults are those
// of the record passed in. `expected` is used only to name the record when the value is not an
// object.
template <class Record>
bool read_record(Reader& reader, Record& record, std::string_view expected,
                 std::span<const Member<Record>> members) {
  if (reader.peek() != '{') return reject_value(reader, expected);
  bool empty = false;
  if (!reader.open_object(empty)) return false;
  std::vector<bool> seen(members.size(), false);
  std::string key;
  for (bool more = !empty; more;) {
    if (!reader.read_key(key)) return false;
    size_t index = 0;
    while (index < members.size() && members[index].key != key) ++index;
    // Checked before the colon is read, so the fault is placed at the closing quote of the
    // repeated key. Unknown keys have no slot in `seen` and may repeat.
    if (index < members.size() && seen[index]) return reader.fail("duplicate field `" + key + "`");
    if (!reader.read_colon()) return false;
    if (index < members.size()) {
      seen[index] = true;
      if (!members[index].read(reader, record)) return false;
    } else if (!reader.skip_value()) {
      return false;
    }
    if (!reader.next_in_object(more)) return false;
  }
  for (size_t i = 0; i < members.size(); ++i) {
    if (members[i].required && !seen[i])
      return reader.fail("missing field `" + std::string(members[i].key) + "`");
  }
  return true;
}

using A = Account;
// Keys must match the file byte for byte, since read_record compares them as they stand. Making a
// row required causes files without that member to fail as a whole.
constexpr Member<Account> kAccountMembers[] = {
    {"id", true, [](Reader& r, A& a) { return read_text(r, a.id); }},
    {"name", false, [](Reader& r, A& a) { return read_text(r, a.name); }},
    {"server", true, [](Reader& r, A& a) { return read_text(r, a.server); }},
    {"sync_folder", true, [](Reader& r, A& a) { return read_text(r, a.sync_folder); }},
    {"hidden_domains", false, [](Reader& r, A& a) { return read_text_list(r, a.hidden_domains); }},
};

// Has the shape read_list expects of an item reader; a fault inside one account fails the whole
// settings text, not just that entry.
bool read_account(Reader& reader, Account& account) {
  return read_record<Account>(reader, account, "struct Account", kAccountMembers);
}

using S = Settings;
// Only server and sync_folder are required, so a file without the other members still loads with
// their defaults. read_unsigned takes its width from the field it is given, so changing a field's
// type changes which numbers are accepted.
constexpr Member<Settings> kSettingsMembers[] = {
    {"server", true, [](Reader& r, S& s) { return read_text(r, s.server); }},
    {"sync_folder", true, [](Reader& r, S& s) { return read_text(r, s.sync_folder); }},
    {"paused", false, [](Reader& r, S& s) { return read_flag(r, s.paused); }},
    {"auto_update", false, [](Reader& r, S& s) { return read_flag(r, s.auto_update); }},
    {"notifications", false, [](Reader& r, S& s) { return read_flag(r, s.notifications); }},
    {"last_version", false, [](Reader& r, S& s) { return read_optional_text(r, s.last_version); }},
    {"language", false, [](Reader& r, S& s) { return read_text(r, s.language); }},
    {"copy_after_upload", false, [](Reader& r, S& s) { return read_flag(r, s.copy_after_upload); }},
    {"exclude", false, [](Reader& r, S& s) { return read_text_list(r, s.exclude); }},
    {"delete_guard", false, [](Reader& r, S& s) { return read_unsigned(r, s.delete_guard); }},
    {"upload_limit_kbps", false, [](Reader& r, S& s) { return read_unsigned(r, s.upload_limit_kbps); }},
    {"download_limit_kbps", false, [](Reader& r, S& s) { return read_unsigned(r, s.download_limit_kbps); }},
    {"hidden_domains", false, [](Reader& r, S& s) { return read_text_list(r, s.hidden_domains); }},
    {"signed_ttl", false, [](Reader& r, S& s) { return read_unsigned(r, s.signed_ttl); }},
    {"free_after_days", false, [](Reader& r, S& s) { return read_unsigned(r, s.free_after_days); }},
    {"schedule_on", false, [](Reader& r, S& s) { return read_flag(r, s.schedule_on); }},
    {"schedule_from", false, [](Reader& r, S& s) { return read_unsigned(r, s.schedule_from); }},
    {"schedule_to", false, [](Reader& r, S& s) { return read_unsigned(r, s.schedule_to); }},
    {"schedule_upload_kbps", false, [](Reader& r, S& s) { return read_unsigned(r, s.schedule_upload_kbps); }},
    {"schedule_download_kbps", false,
     [](Reader& r, S& s) { return read_unsigned(r, s.schedule_download_kbps); }},
    {"shot_hotkey", false, [](Reader& r, S& s) { return read_text(r, s.shot_hotkey); }},
    {"shot_domain", false, [](Reader& r, S& s) { return read_text(r, s.shot_domain); }},
    {"shot_subfolder", false, [](Reader& r, S& s) { return read_text(r, s.shot_subfolder); }},
    {"shot_quick", false, [](Reader& r, S& s) { return read_flag(r, s.shot_quick); }},
    {"clip_hotkey", false, [](Reader& r, S& s) { return read_text(r, s.clip_hotkey); }},
    {"clip_sub", false, [](Reader& r, S& s) { return read_text(r, s.clip_sub); }},
    {"upload_domain", false, [](Reader& r, S& s) { return read_text(r, s.upload_domain); }},
    {"upload_sub", false, [](Reader& r, S& s) { return read_text(r, s.upload_sub); }},
    {"upload_overwrite", false, [](Reader& r, S& s) { return read_flag(r, s.upload_overwrite); }},
    {"strip_meta", false, [](Reader& r, S& s) { return read_flag(r, s.strip_meta); }},
    {"upload_webp", false, [](Reader& r, S& s) { return read_flag(r, s.upload_webp); }},
    {"pause_metered", false, [](Reader& r, S& s) { return read_flag(r, s.pause_metered); }},
    {"direct_upload", false, [](Reader& r, S& s) { return read_flag(r, s.direct_upload); }},
    {"pause_battery", false, [](Reader& r, S& s) { return read_flag(r, s.pause_battery); }},
    {"link_format", false, [](Reader& r, S& s) { return read_text(r, s.link_format); }},
    {"accounts", false, [](Reader& r, S& s) { return read_list(r, s.accounts, read_account); }},
    {"active", false, [](Reader& r, S& s) { return read_text(r, s.active); }},
};
// Stops the build when a row is added or dropped without this count being changed as well. It
// checks the number of rows only, not their keys or the fields they fill.
static_assert(std::size(kSettingsMembers) == 37);

}  // namespace

Result<Settings> parse_settings(std::string_view content) {
  Reader reader(content);
  Settings settings;
  // expect_end runs only after a complete record, so text after the closing brace is reported only
  // when the record itself was good. On failure the partly filled record is dropped.
  if (read_record<Settings>(reader, settings, "struct Settings", kSettingsMembers) && reader.expect_end())
    return settings;
  // error() reads the stored fault without testing for one, so every reading function that gives
  // false must have recorded a fault first.
  const auto& error = reader.error();
  return settings_failure(SettingsError::json(error.message, error.line, error.column));
}

}  // namespace vt::core
