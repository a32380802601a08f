/*
 * Checks names and translates between places, public addresses and request paths. The checks for
 * subpaths and stored names split the text into levels and put each level through the file name
 * check. Addresses are split at "/" and request paths are split before they are decoded, so that
 * the decoded segments can still tell a separator from an encoded slash. The functions that read
 * addresses and paths do not apply the name checks; a place they return may hold a name that those
 * checks would refuse. Nothing here keeps state between calls.
 */
#include "devservice/names.h"

#include <algorithm>
#include <array>
#include <ctime>

namespace vt::devservice {
namespace {

// These pass check_folder_name, which looks only at the second list; is_system_folder is what
// tells them apart.
constexpr std::array<std::string_view, 8> kSystemFolders = {"js", "css", "img", "docs", "audio", "files", "fonts", "video"};
constexpr std::array<std::string_view, 6> kOtherReserved = {"tmp", "temp", "trash", "public", "private", "versions"};

Failure bad_name(std::string message) { return fail(std::move(message), FailureKind::InvalidArgument, 422); }

// Decodes each sequence to its code point, because the shape of the bytes alone does not reveal
// overlong forms or surrogates.
bool is_valid_utf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The number of bytes that must follow the lead byte. 4 marks a byte that cannot lead: a stray
    // continuation byte (0x80 to 0xBF) or one from 0xF8 up.
    const size_t extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : 4;
    // The second test refuses a sequence cut off by the end of the text and keeps the loop below
    // within bounds.
    if (extra == 4 || i + extra >= text.size()) return false;
    // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or three
    // following bytes. For D0 A4, 0xD0 gives 0x10, and adding the six bits 0x24 gives U+0424.
    uint32_t code = extra == 0 ? c : c & (0x3F >> extra);
    for (size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not text.
    if ((extra == 1 && code < 0x80) || (extra == 2 && code < 0x800) || (extra == 3 && code < 0x10000) ||
        (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
      return false;
    i += extra + 1;
  }
  return true;
}

bool is_lower_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits at the first two slashes only: "site/img/2024/a.png" gives "site", "img" and
// "2024/a.png". With decode set, the parts are decoded after that split, so an encoded slash in
// the domain or folder does not move the borders.
std::optional<Place> place_from_rest(std::string_view rest, bool decode) {
  // domain "/" folder "/" stored name; the stored name keeps its own "/" levels.
  const size_t first = rest.find('/');
  if (first == std::string_view::npos) return std::nullopt;
  const size_t second = rest.find('/', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  Place place{std::string(rest.substr(0, first)), std::string(rest.substr(first + 1, second - first - 1)),
              std::string(rest.substr(second + 1))};
  if (decode) {
    place.domain = percent_decode(place.domain);
    place.folder = percent_decode(place.folder);
    auto pieces = split(place.stored_name, '/');
    std::string stored;
    for (size_t i = 0; i < pieces.size(); ++i) stored += (i ? "/" : "") + percent_decode(pieces[i]);
    place.stored_name = stored;
  }
  // An empty folder is let through, so "site//a.png" still gives a place; an empty domain or
  // stored name does not.
  if (place.domain.empty() || place.stored_name.empty()) return std::nullopt;
  return place;
}

}  // namespace

Status check_file_name(std::string_view name) {
  if (name.empty()) return bad_name("empty name");
  if (name.size() > kMaxNameBytes) return bad_name("name longer than 255 bytes");
  if (name == "." || name == "..") return bad_name("name may not be . or ..");
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '/') return bad_name("name may not contain /");
    // Refusing NUL also matters for link signatures, which use it to separate the parts of a
    // place.
    if (u < 0x20 || u == 0x7F) return bad_name("name may not contain control characters");
  }
  if (!is_valid_utf8(name)) return bad_name("name is not valid UTF-8");
  return ok();
}

Status check_subpath(std::string_view subpath) {
  // Empty means the file lies directly in the folder. It needs its own answer, since split would
  // turn it into one empty level, which is refused.
  if (subpath.empty()) return ok();
  auto levels = split(subpath, '/');
  if (levels.size() > static_cast<size_t>(kMaxSubfolders)) return bad_name("at most 8 subfolder levels");
  for (const auto& level : levels) {
    if (auto checked = check_file_name(level); !checked)
      return bad_name("subfolder \"" + level + "\": " + checked.error().message);
  }
  return ok();
}

Status check_stored_name(std::string_view stored_name) {
  if (stored_name.empty()) return bad_name("empty stored name");
  // Every level, the first included: "/a" has an empty one.
  auto levels = split(stored_name, '/');
  // One more piece than the subfolder limit, for the file name itself: nine pieces pass and ten do
  // not.
  if (levels.size() > static_cast<size_t>(kMaxSubfolders) + 1) return bad_name("at most 8 subfolder levels");
  for (const auto& level : levels) {
    if (auto checked = check_file_name(level); !checked)
      return bad_name("\"" + level + "\" in the stored name: " + checked.error().message);
  }
  return ok();
}

Status check_folder_name(std::string_view folder) {
  // Sizes count bytes, which equal characters here because the loop below admits only ASCII.
  // Refusing an empty name first also makes front() valid further down.
  if (folder.empty() || folder.size() > 48) return bad_name("folder names have 1 to 48 characters");
  for (char c : folder) {
    if (!is_lower_alnum(c) && c != '_' && c != '-')
      return bad_name("folder names hold only a-z, 0-9, _ and -");
  }
  if (!is_lower_alnum(folder.front())) return bad_name("folder names start with a letter or digit");
  if (std::find(kOtherReserved.begin(), kOtherReserved.end(), folder) != kOtherReserved.end())
    return bad_name("\"" + std::string(folder) + "\" is a reserved folder name");
  return ok();
}

Status check_domain_name(std::string_view domain) {
  if (domain.empty() || domain.size() > 63) return bad_name("domain names have 1 to 63 characters");
  for (char c : domain) {
    if (!is_lower_alnum(c) && c != '-' && c != '.') return bad_name("domain names hold only a-z, 0-9, - and .");
  }
  // Only the first character has this extra rule; a "-" or "." may stand at the end.
  if (!is_lower_alnum(domain.front())) return bad_name("domain names start with a letter or digit");
  return ok();
}

bool is_system_folder(std::string_view folder) {
  return std::find(kSystemFolders.begin(), kSystemFolders.end(), folder) != kSystemFolders.end();
}

// Together with leaf_of this cuts at the last slash: "2024/jan/a.txt" gives "2024/jan" and
// "a.txt". Without a slash the subpath is empty and the leaf is the whole name.
std::string subpath_of(std::string_view stored_name) {
  const size_t slash = stored_name.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(stored_name.substr(0, slash));
}

std::string leaf_of(std::string_view stored_name) {
  const size_t slash = stored_name.rfind('/');
  return std::string(slash == std::string_view::npos ? stored_name : stored_name.substr(slash + 1));
}

// Gives one piece more than there are separators and keeps empty ones: "a//b" gives "a", "" and
// "b", and empty text gives one empty piece. The name checks depend on this to notice doubled,
// leading and trailing slashes.
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(separator, start);
    pieces.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return pieces;
}

std::string percent_encode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    // Unsigned, because a plain char may be negative for bytes from 0x80 up and the shift would
    // then give an index outside the digit table.
    const auto u = static_cast<unsigned char>(c);
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      std::string_view("-_.!~*'()").find(c) != std::string_view::npos;
    if (keep) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(hex[u >> 4]);
      out.push_back(hex[u & 15]);
    }
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A "%" without two characters after it is copied as it is. The text is gone through once, so
    // "%2541" becomes "%41" and is not decoded again.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string public_url(std::string_view cdn_base, const Place& place) {
  std::string url(cdn_base);
  // Domain and folder go in unencoded: the characters their checks allow are all ones that
  // percent_encode leaves alone. The stored name is encoded piece by piece to keep its slashes as
  // separators.
  url += "/" + place.domain + "/" + place.folder;
  for (const auto& piece : split(place.stored_name, '/')) url += "/" + percent_encode(piece);
  return url;
}

std::vector<Place> places_of_url(std::string_view url, const std::vector<std::string>& bases) {
  std::vector<Place> places;
  for (const auto& base : bases) {
    if (url.size() <= base.size() + 1 || url.compare(0, base.size(), base) != 0 || url[base.size()] != '/') continue;
    const std::string_view rest = url.substr(base.size() + 1);
    if (auto literal = place_from_rest(rest, false)) places.push_back(*literal);
    std::string_view encoded = rest.substr(0, rest.find_first_of("?#"));
    // The decoded reading is added only if it differs, so a plain "a.png" yields one place. For
    // "a.png?w=640" the literal name comes first and "a.png" second.
    if (auto decoded = place_from_rest(encoded, true); decoded && (places.empty() || !(places.back() == *decoded)))
      places.push_back(*decoded);
    // The first base that fits decides; later ones are not tried.
    break;
  }
  return places;
}

std::optional<std::vector<std::string>> decoded_segments(std::string_view target, std::string_view prefix) {
  // The query is cut before anything is decoded, so an encoded "?" stays part of its segment.
  target = target.substr(0, target.find_first_of("?#"));
  if (target.size() <= prefix.size() || target.compare(0, prefix.size(), prefix) != 0 || target[prefix.size()] != '/')
    return std::nullopt;
  std::vector<std::string> segments;
  // Splitting before decoding keeps "x%2Fy" as the single segment "x/y", which place_of_segments
  // can then recognise and refuse.
  for (const auto& raw : split(target.substr(prefix.size() + 1), '/')) segments.push_back(percent_decode(raw));
  return segments;
}

std::optional<Place> place_of_segments(const std::vector<std::string>& segments) {
  if (segments.size() < 3) return std::nullopt;
  Place place{segments[0], segments[1], ""};
  for (size_t i = 2; i < segments.size(); ++i) {
    // Joined into the stored name, this slash would look like a subfolder level and the place
    // would name a different file.
    if (segments[i].find('/') != std::string::npos) return std::nullopt;
    place.stored_name += (i > 2 ? "/" : "") + segments[i];
  }
  return place;
}

// The whole seconds give the date and time, the remainder the milliseconds: 1714558500123 splits
// into 1714558500 and 123.
std::string rfc3339(int64_t unix_ms) {
  const std::time_t seconds = static_cast<std::time_t>(unix_ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(unix_ms % 1000));
  return text;
}

}  // namespace vt::devservice
