/*
 * Serves a stored blob over HTTP, whole or as one byte range. send_content sets the descriptive
 * headers first, lets parse_range choose between 200, 206 and 416, and then streams the chosen
 * bytes from the blob's descriptor. Reading happens later, when the library calls the provider, so
 * the descriptor is owned by that callback rather than by the function.
 */
#include "devservice/file_serving.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <map>
#include <memory>
#include <optional>

#include "devservice/json_input.h"
#include "devservice/names.h"
#include "devservice/router.h"

namespace vt::devservice {
namespace {

// Upper bound of one read, and so of the memory one call of the provider uses.
constexpr size_t kChunk = 256 * 1024;

struct ByteRange {
  int64_t first = 0;
  int64_t last = 0;  // inclusive
};

// None means the header is disregarded and the whole content sent. The range argument is written
// only for Fits, so otherwise the caller's default stands.
enum class RangeAsk { None, Fits, Unsatisfiable };

// One "bytes=" range. Several ranges, another unit or a malformed header are ignored, as the
// whole content is a valid answer to them.
RangeAsk parse_range(const std::string& header, int64_t size, ByteRange& range) {
  const std::string prefix = "bytes=";
  if (header.compare(0, prefix.size(), prefix) != 0) return RangeAsk::None;
  const std::string spec = header.substr(prefix.size());
  if (spec.find(',') != std::string::npos) return RangeAsk::None;
  const size_t dash = spec.find('-');
  if (dash == std::string::npos) return RangeAsk::None;
  const std::string first = spec.substr(0, dash), last = spec.substr(dash + 1);
  // A suffix range counts from the end. With size 1000, "bytes=-200" gives 800 to 999, and
  // "bytes=-5000" is clamped to 0 to 999.
  if (first.empty()) {
    auto suffix = parse_integer(last);
    if (!suffix || *suffix < 0) return RangeAsk::None;
    if (*suffix == 0 || size == 0) return RangeAsk::Unsatisfiable;
    range = {std::max<int64_t>(size - *suffix, 0), size - 1};
    return RangeAsk::Fits;
  }
  auto from = parse_integer(first);
  if (!from || *from < 0) return RangeAsk::None;
  std::optional<int64_t> to;
  if (!last.empty()) {
    to = parse_integer(last);
    if (!to || *to < *from) return RangeAsk::None;
  }
  // A start at or past the end cannot be met, which covers any start in an empty file. An end that
  // is too large is merely clamped: for size 1000, "bytes=990-2000" gives 990 to 999.
  if (*from >= size) return RangeAsk::Unsatisfiable;
  range = {*from, std::min(to.value_or(size - 1), size - 1)};
  return RangeAsk::Fits;
}

std::string http_date(int64_t unix_ms) {
  // HTTP dates have whole seconds, so the milliseconds are dropped: 1999 gives "Thu, 01 Jan 1970
  // 00:00:01 GMT".
  const std::time_t seconds = static_cast<std::time_t>(unix_ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return text;
}

}  // namespace

std::string media_type_of(const std::string& name) {
  static const std::map<std::string, std::string> types = {
      {"png", "image/png"},        {"jpg", "image/jpeg"},     {"jpeg", "image/jpeg"},  {"gif", "image/gif"},
      {"webp", "image/webp"},      {"svg", "image/svg+xml"},  {"txt", "text/plain; charset=utf-8"},
      {"md", "text/markdown; charset=utf-8"},                 {"html", "text/html; charset=utf-8"},
      {"css", "text/css"},         {"js", "text/javascript"}, {"json", "application/json"},
      {"pdf", "application/pdf"},  {"zip", "application/zip"}, {"mp4", "video/mp4"},   {"mp3", "audio/mpeg"}};
  const size_t dot = name.rfind('.');
  // A leading dot marks a hidden file, not an extension, so ".css" gets the default type.
  // Otherwise the last dot counts, in any letter case: "a.b.PNG" is a PNG picture.
  if (dot == std::string::npos || dot == 0) return "application/octet-stream";
  std::string ext = name.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  auto found = types.find(ext);
  return found == types.end() ? "application/octet-stream" : found->second;
}

void send_content(const httplib::Request& req, httplib::Response& res, ContentStore& content, const Served& served) {
  // The library would apply ranges on its own and without checks; this route answers them.
  const_cast<httplib::Request&>(req).ranges.clear();
  res.set_header("Accept-Ranges", "bytes");
  res.set_header("ETag", "\"" + served.etag + "\"");
  res.set_header("Last-Modified", http_date(served.updated_ms));
  if (served.attachment)
    res.set_header("Content-Disposition", "attachment; filename*=UTF-8''" + percent_encode(served.name));
  const std::string type = media_type_of(served.name);

  // The whole content by default. For an empty file last is -1, which is never used because that
  // case returns before the length is computed.
  ByteRange range{0, served.size - 1};
  const RangeAsk ask = req.has_header("Range") ? parse_range(req.get_header_value("Range"), served.size, range)
                                               : RangeAsk::None;
  if (ask == RangeAsk::Unsatisfiable) {
    res.set_header("Content-Range", "bytes */" + std::to_string(served.size));
    return send_detail(res, 416, "Range not satisfiable");
  }
  if (ask == RangeAsk::Fits) {
    res.status = 206;
    res.set_header("Content-Range", "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
                                        std::to_string(served.size));
  } else {
    res.status = 200;
  }
  // Nothing to stream, so no blob is opened. The status is 200 here, as parse_range never returns
  // Fits for size 0.
  if (served.size == 0) {
    res.set_content("", type);
    return;
  }
  auto fd = content.open_blob(served.digest);
  if (!fd) return send_failure(res, fd.error());
  // The library stores the provider in a std::function, which must be copyable, while UniqueFd can
  // only be moved. The descriptor closes when the last copy of the provider goes.
  auto shared = std::make_shared<UniqueFd>(std::move(*fd));
  const int64_t start = range.first;
  // Both ends are inclusive, hence the one: 990 to 999 is 10 bytes.
  const size_t length = static_cast<size_t>(range.last - range.first + 1);
  res.set_content_provider(length, type, [shared, start](size_t offset, size_t left, httplib::DataSink& sink) {
    std::string buffer(std::min(left, kChunk), '\0');
    // The offset counts from the start of the range, so for 800 to 999 an offset of 50 reads from
    // byte 850. pread uses no shared file position, so calls do not depend on one another.
    const ssize_t got = ::pread(shared->get(), buffer.data(), buffer.size(), start + static_cast<int64_t>(offset));
    // An error or an early end of file stops the reply, as the declared length can no longer be
    // met.
    if (got <= 0) return false;
    return sink.write(buffer.data(), static_cast<size_t>(got));
  });
}

}  // namespace vt::devservice
