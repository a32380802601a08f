// write_settings_json: the one layout settings.json is written in, so that saving an
// unchanged record gives the same bytes and the file reads well in a text editor.
#include "desktop/core/settings/settings.h"
#include "desktop/core/settings/utf8.h"

namespace vt::core {
namespace {

// Builds the JSON text in out_, member by member. No stack of open levels is kept: an opening sets
// first_, and a closing clears it, because the parent then holds at least one item. This works
// only while opens and closes pair up.
class Writer {
 public:
  // Moves the text out, so it has to be the last call on a Writer.
  std::string take() { return std::move(out_); }

  void open_record() { out_ += '{'; ++depth_; first_ = true; }
  void close_record() {
    // Steps back before the line break so that the brace lines up with the line that opened the
    // record.
    --depth_;
    newline();
    out_ += '}';
    first_ = false;
  }

  void text(std::string_view key, std::string_view value) { put_key(key); put_string(value); }
  void flag(std::string_view key, bool value) { put_key(key); out_ += value ? "true" : "false"; }
  // Narrower integers widen on the way in, so the uint8_t hour 9 is written as the digit 9 and not
  // as a character.
  void number(std::string_view key, std::uint64_t value) { put_key(key); out_ += std::to_string(value); }
  // An absent value is written as null, which the parser reads back as absent; an empty string
  // stays a distinct value.
  void optional_text(std::string_view key, const std::optional<std::string>& value) {
    put_key(key);
    if (value) put_string(*value);
    else out_ += "null";
  }
  void text_list(std::string_view key, const std::vector<std::string>& values) {
    put_key(key);
    list(values, [this](const std::string& value) { put_string(value); });
  }
  void accounts(std::string_view key, const std::vector<Account>& values) {
    put_key(key);
    list(values, [this](const Account& account) { put_account(account); });
  }

 private:
  void newline() {
    out_ += '\n';
    out_.append(depth_ * 2, ' ');
  }

  // The comma goes at the end of the previous item's line, so none follows the last item, which
  // the parser would refuse as a trailing comma.
  void next_line() {
    if (!first_) out_ += ',';
    first_ = false;
    newline();
  }

  void put_key(std::string_view key) {
    next_line();
    put_string(key);
    out_ += ": ";
  }

  // An empty list stays on the key's line as []. Otherwise each item gets its own line one level
  // deeper: for exclude at depth 1, items are indented by 4 spaces and the closing bracket by 2.
  template <class Item, class PutItem>
  void list(const std::vector<Item>& items, PutItem put_item) {
    if (items.empty()) {
      out_ += "[]";
      return;
    }
    out_ += '[';
    ++depth_;
    first_ = true;
    for (const auto& item : items) {
      next_line();
      put_item(item);
    }
    --depth_;
    newline();
    out_ += ']';
    first_ = false;
  }

  void put_account(const Account& account) {
    open_record();
    text("id", account.id);
    text("name", account.name);
    text("server", account.server);
    text("sync_folder", account.sync_folder);
    text_list("hidden_domains", account.hidden_domains);
    close_record();
  }

  // Text that is not valid UTF-8 (a path read from the file system, say) is written with
  // U+FFFD in place of the broken bytes: the file must stay readable, and the reader accepts
  // only valid UTF-8.
  void put_string(std::string_view value) {
    static constexpr char kHex[] = "0123456789abcdef";
    out_ += '"';
    for (char byte : valid_utf8(value)) {
      // Plain char may be signed; a UTF-8 byte such as 0xD0 would then be negative, pass for a
      // control character below and index kHex out of range.
      auto c = static_cast<unsigned char>(byte);
      switch (c) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '\b': out_ += "\\b"; break;
        case '\f': out_ += "\\f"; break;
        case '\n': out_ += "\\n"; break;
        case '\r': out_ += "\\r"; break;
        case '\t': out_ += "\\t"; break;
        default:
          if (c < 0x20) {
            out_ += "\\u00";
            out_ += kHex[c >> 4];
            out_ += kHex[c & 0xF];
          } else {
            out_ += static_cast<char>(c);
          }
      }
    }
    out_ += '"';
  }

  std::string out_;
  size_t depth_ = 0;
  bool first_ = true;
};

}  // namespace

// The order of calls is the order in the file. A member added to Settings needs a line here under
// the key the parser knows, or a save drops it and the next load takes its default. Nothing is
// normalised at this point.
std::string write_settings_json(const Settings& s) {
  Writer w;
  w.open_record();
  w.text("server", s.server);
  w.text("sync_folder", s.sync_folder);
  w.flag("paused", s.paused);
  w.flag("auto_update", s.auto_update);
  w.flag("notifications", s.notifications);
  w.optional_text("last_version", s.last_version);
  w.text("language", s.language);
  w.flag("copy_after_upload", s.copy_after_upload);
  w.text_list("exclude", s.exclude);
  w.number("delete_guard", s.delete_guard);
  w.number("upload_limit_kbps", s.upload_limit_kbps);
  w.number("download_limit_kbps", s.download_limit_kbps);
  w.text_list("hidden_domains", s.hidden_domains);
  w.number("signed_ttl", s.signed_ttl);
  w.number("free_after_days", s.free_after_days);
  w.flag("schedule_on", s.schedule_on);
  w.number("schedule_from", s.schedule_from);
  w.number("schedule_to", s.schedule_to);
  w.number("schedule_upload_kbps", s.schedule_upload_kbps);
  w.number("schedule_download_kbps", s.schedule_download_kbps);
  w.text("shot_hotkey", s.shot_hotkey);
  w.text("shot_domain", s.shot_domain);
  w.text("shot_subfolder", s.shot_subfolder);
  w.flag("shot_quick", s.shot_quick);
  w.text("clip_hotkey", s.clip_hotkey);
  w.text("clip_sub", s.clip_sub);
  w.text("upload_domain", s.upload_domain);
  w.text("upload_sub", s.upload_sub);
  w.flag("upload_overwrite", s.upload_overwrite);
  w.flag("strip_meta", s.strip_meta);
  w.flag("upload_webp", s.upload_webp);
  w.flag("pause_metered", s.pause_metered);
  w.flag("direct_upload", s.direct_upload);
  w.flag("pause_battery", s.pause_battery);
  w.text("link_format", s.link_format);
  w.accounts("accounts", s.accounts);
  w.text("active", s.active);
  w.close_record();
  return w.take();
}

}  // namespace vt::core
