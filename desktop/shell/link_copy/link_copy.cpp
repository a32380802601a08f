/*
 * Turns files into links of the kind asked for, puts them on the clipboard and reports the result
 * in a notification. `spawn_copy_links_thread` queues a request and starts a task unless one is
 * already gathering; `copy_links` waits briefly, takes the whole queue and handles it as one
 * batch. Each path first becomes a CDN link, which is then signed, given a width or wrapped in
 * markup according to the request's mode. A failure is collected and does not stop the other
 * requests.
 */
#include "desktop/shell/link_copy/link_copy.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "base/build_settings.h"
#include "desktop/core/i18n/i18n.h"
#include "desktop/core/lib/launch/launch_state.h"
#include "desktop/core/log/log.h"
#include "desktop/core/log/notify.h"
#include "desktop/core/settings/settings.h"
#include "desktop/core/settings/utf8.h"
#include "desktop/service/api/api_call.h"
#include "desktop/sync/tables/identity.h"

namespace vt::shell {
namespace {

// How long a task waits for more requests, so that several made in quick succession share one
// clipboard text instead of replacing each other.
constexpr auto kGatherTime = std::chrono::milliseconds(400);
// In seconds, seven days; used only when the settings cannot be loaded.
constexpr std::uint64_t kDefaultSignedTtl = 604800;

// Changes ASCII letters only; the bytes of UTF-8 letters stay as they are.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return text;
}

// The part after the last dot, in lower case: "a.tar.GZ" gives "gz". Without a dot the result is
// empty.
std::string extension_of(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  return lower(std::string(name.substr(dot + 1)));
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search goes on behind the inserted text, so a replacement that contains `from`, such as
  // "&amp;" for "&", is not replaced again. `from` must not be empty.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string html_escape(std::string text) {
  // The ampersand goes first; later it would also hit the ones the other steps insert, and "<"
  // would become "&amp;lt;".
  text = replace_all(std::move(text), "&", "&amp;");
  text = replace_all(std::move(text), "<", "&lt;");
  text = replace_all(std::move(text), ">", "&gt;");
  return replace_all(std::move(text), "\"", "&quot;");
}

std::string markdown_escape(std::string text) {
  // The backslash goes first, or it would double the ones put before the brackets.
  text = replace_all(std::move(text), "\\", "\\\\");
  text = replace_all(std::move(text), "[", "\\[");
  return replace_all(std::move(text), "]", "\\]");
}

std::string_view format_name(std::uint32_t mode) {
  switch (mode) {
    case core::kLinkMarkdown: return "md";
    case core::kLinkHtml: return "html";
    default: return "bb";
  }
}

std::string_view format_display_name(std::uint32_t mode) {
  switch (mode) {
    case core::kLinkMarkdown: return "Markdown";
    case core::kLinkHtml: return "HTML";
    default: return "BBCode";
  }
}

}  // namespace

Result<std::string> sign_link(const std::string& link, std::uint64_t ttl) {
  nlohmann::json body = {{"ttl_seconds", ttl}, {"url", link}};
  auto reply = service::api_call("POST", "/file/sign", body);
  if (!reply) return reply.error();
  // Anything but an object with a text under "url" ends in the error below; reading another type
  // as a string would throw.
  if (reply->is_object() && reply->contains("url") && (*reply)["url"].is_string()) {
    return (*reply)["url"].get<std::string>();
  }
  return fail(core::tr("Сервер не вернул ссылку"));
}

Status write_clipboard(core::App& app, const std::string& text) {
  if (!app.write_clipboard) return fail(core::tr("Не удалось скопировать: {error}", {{"error", "no clipboard"}}));
  auto written = app.write_clipboard(text);
  if (!written) return fail(core::tr("Не удалось скопировать: {error}", {{"error", written.error().message}}));
  return ok();
}

namespace {

void notify(core::App& app, const std::string& title, const std::string& body) {
  // The result is dropped on purpose: a notification that fails does not change what was copied.
  if (app.notifications) (void)core::notify(*app.notifications, title, body);
}

}  // namespace

Result<std::string> cdn_link_for_path(platform::CloudFiles* cloud_files, const std::filesystem::path& file) {
  auto target = sync::identity_for_path(cloud_files, file);
  if (!target) return target.error();
  return sync::cdn_url_of(*target);
}

// Takes the last part of the address as a file name. The query is cut before the last slash is
// sought, as it may contain slashes, and decoding comes last, so an encoded slash (%2F) does not
// split the name.
std::string name_from_url(std::string_view link) {
  link = link.substr(0, link.find('?'));
  if (auto slash = link.rfind('/'); slash != std::string_view::npos) link = link.substr(slash + 1);
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string decoded;
  for (std::size_t i = 0; i < link.size(); ++i) {
    // "%20" gives 2 * 16 + 0 = 32, a blank. A percent sign without two hex digits after it stays
    // as it is.
    if (link[i] == '%' && i + 2 < link.size() && hex(link[i + 1]) >= 0 && hex(link[i + 2]) >= 0) {
      decoded += static_cast<char>(hex(link[i + 1]) * 16 + hex(link[i + 2]));
      i += 2;
    } else {
      decoded += link[i];
    }
  }
  // The decoded bytes can be anything, so they are made valid UTF-8 before being shown.
  return core::valid_utf8(decoded);
}

std::string format_link(const std::string& link, const std::string& name, std::string_view format) {
  static constexpr std::string_view kImages[] = {"jpg", "jpeg", "png", "gif", "svg", "webp",
                                                 "jfif", "apng", "avif", "bmp", "ico", "jxl"};
  auto dot = name.rfind('.');
  bool image = dot != std::string::npos &&
               std::find(std::begin(kImages), std::end(kImages), extension_of(name)) != std::end(kImages);
  // Only the last extension goes: "a.v2.jpg" gives "a.v2". A name whose only dot comes first, such
  // as ".png", stays whole, so the alternative text is not empty.
  std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
  if (format == "html") {
    return image ? "<img src=\"" + html_escape(link) + "\" alt=\"" + html_escape(stem) + "\">"
                 : "<a href=\"" + html_escape(link) + "\">" + html_escape(name) + "</a>";
  }
  if (format == "md") {
    // Readers end the destination at the first ")" (older ones) or at an unbalanced one (all),
    // and "photo (1).jpg" is the usual name of a copy.
    std::string target = replace_all(replace_all(link, "(", "%28"), ")", "%29");
    return image ? "![" + markdown_escape(stem) + "](" + target + ")" : "[" + markdown_escape(name) + "](" + target + ")";
  }
  if (format == "bb") {
    if (image) return "[img]" + link + "[/img]";
    std::string shown = name;
    // A square bracket in the name could be read as part of a tag, so round ones are shown
    // instead.
    std::replace(shown.begin(), shown.end(), '[', '(');
    std::replace(shown.begin(), shown.end(), ']', ')');
    return "[url=" + link + "]" + shown + "[/url]";
  }
  // An unknown format gives the bare link.
  return link;
}

Result<std::string> thumb_link(const std::string& link, std::uint32_t width, std::string_view cdn_base) {
  while (!cdn_base.empty() && cdn_base.back() == '/') cdn_base.remove_suffix(1);
  std::string_view rest;
  if (!cdn_base.empty() && link.starts_with(cdn_base) && link.size() > cdn_base.size() &&
      link[cdn_base.size()] == '/') {
    // A base with a path of its own ("…/cdn") is not part of the file's address.
    rest = std::string_view(link).substr(cdn_base.size() + 1);
  } else {
    if (auto scheme = link.find("://"); scheme != std::string::npos) {
      rest = std::string_view(link).substr(scheme + 3);
      rest = rest.substr(0, rest.find("://"));
    }
    // Without the base, the path begins after the first slash behind the host. A link with no
    // scheme or no path leaves `rest` empty and is refused below.
    auto host_end = rest.find('/');
    rest = host_end == std::string_view::npos ? std::string_view() : rest.substr(host_end + 1);
  }
  std::vector<std::string_view> parts;
  // Empty parts are kept, so a doubled slash shifts the positions tested below.
  for (std::size_t start = 0;;) {
    auto slash = rest.find('/', start);
    parts.push_back(rest.substr(start, slash == std::string_view::npos ? rest.npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  static constexpr std::string_view kThumbable[] = {"jpg", "jpeg", "png", "webp", "gif"};
  bool qualifies = parts.size() >= 3 && (parts[1] == "img" || parts[1] == "files") &&
                   parts.back().find('.') != std::string_view::npos &&
                   std::find(std::begin(kThumbable), std::end(kThumbable), extension_of(parts.back())) !=
                       std::end(kThumbable);
  if (!qualifies) {
    return fail(core::tr("Уменьшенная копия есть только у jpg, png, webp и gif в папках img и files: {url}",
                         {{"url", link}}));
  }
  return link + (link.find('?') != std::string::npos ? "&" : "?") + "w=" + std::to_string(width);
}

std::string period_text(std::uint64_t seconds) {
  switch (seconds) {
    case 3600: return core::tr("1 час");
    case 86400: return core::tr("1 день");
    case 604800: return core::tr("7 дней");
    case 2592000: return core::tr("30 дней");
    // Other periods are given in whole hours, rounded down: 7200 gives 2.
    default: return core::tr("{count} ч", {{"count", std::to_string(seconds / 3600)}});
  }
}

void spawn_copy_links_thread(core::App& app, platform::CloudFiles* cloud_files, core::LinkCopyRequest request) {
  // The request must be in the queue before the flag is tested: a task that has already set the
  // flag will then find it. `cloud_files` must stay valid until the task has run.
  core::queue_link_copy(std::move(request));
  if (core::LINK_COPY_SCHEDULED.exchange(true)) return;
  // A task of the application's runtime, which finishes it before the application goes.
  app.runtime.spawn([&app, cloud_files] { copy_links(app, cloud_files); });
}

void copy_links(core::App& app, platform::CloudFiles* cloud_files) {
  app.sleeper->sleep_for(kGatherTime);
  // Cleared before the queue is taken. A request that arrives later then starts a task of its own;
  // in the other order it could see the flag still set and be left in the queue.
  core::LINK_COPY_SCHEDULED.exchange(false);
  auto requests = core::take_link_copies();
  // Possible when a request came in between the two steps above: the earlier batch took it, and
  // its own task finds nothing.
  if (requests.empty()) return;

  auto settings = core::load_settings(app.folders);
  std::uint64_t ttl = settings ? settings->signed_ttl : kDefaultSignedTtl;

  // These choose the title later. They look at the modes requested, whether or not the links could
  // then be made.
  bool any_signed = false;
  std::optional<std::uint32_t> first_thumb;
  std::optional<std::uint32_t> first_format;
  for (const auto& request : requests) {
    if (request.mode == core::kLinkSigned) any_signed = true;
    // From `kThumbMin` upwards the mode is itself the width in pixels.
    if (request.mode >= core::kThumbMin && !first_thumb) first_thumb = request.mode;
    if (request.mode >= core::kLinkMarkdown && request.mode <= core::kLinkBbcode && !first_format) {
      first_format = request.mode;
    }
  }

  std::vector<std::string> links;
  std::vector<std::string> failures;
  for (const auto& request : requests) {
    std::filesystem::path path(request.path);
    auto link = cdn_link_for_path(cloud_files, path);
    // Starts as the plain link, which is also the result for a mode without a branch below. A
    // failed lookup skips all branches and is recorded as a failure.
    Result<std::string> made = link;
    if (link && request.mode == core::kLinkSigned) {
      made = sign_link(*link, ttl);
    } else if (link && request.mode >= core::kThumbMin) {
      made = thumb_link(*link, request.mode);
    } else if (link && request.mode >= core::kLinkMarkdown && request.mode <= core::kLinkBbcode) {
      std::string shown = core::valid_utf8(path.filename().string());
      // A path without a file name takes the name from the link.
      made = format_link(*link, shown.empty() ? name_from_url(*link) : shown, format_name(request.mode));
    }
    if (!made) {
      failures.push_back(made.error().message);
    } else if (std::find(links.begin(), links.end(), *made) == links.end()) {
      links.push_back(*made);
    }
  }

  if (!links.empty()) {
    std::string text;
    for (const auto& link : links) text += (text.empty() ? "" : "\n") + link;
    auto written = write_clipboard(app, text);
    if (!written) {
      failures.push_back(written.error().message);
    } else {
      std::string title;
      // The first match wins: three Markdown links are announced by their format, not their
      // number, and a width or a period is named only for a single link.
      if (first_format) {
        title = core::tr("Скопировано в формате {format}", {{"format", std::string(format_display_name(*first_format))}});
      } else if (links.size() > 1) {
        title = core::tr("Скопировано ссылок: {count}", {{"count", std::to_string(links.size())}});
      } else if (first_thumb) {
        title = core::tr("Ссылка на копию шириной {width} px скопирована", {{"width", std::to_string(*first_thumb)}});
      } else if (any_signed) {
        title = core::tr("Временная ссылка скопирована, действует {period}", {{"period", period_text(ttl)}});
      } else {
        title = core::tr("Ссылка скопирована");
      }
      notify(app, title, text);
    }
  }
  // When only part of the batch failed, this second notification follows the one for the copied
  // links. Each failure gets its own log line, but they share one message.
  if (!failures.empty()) {
    std::string body;
    for (const auto& failure : failures) {
      core::log_line(core::LogLevel::Warn, failure);
      body += (body.empty() ? "" : "\n") + failure;
    }
    notify(app, core::tr("Ссылку скопировать не удалось"), body);
  }
}

}  // namespace vt::shell
