// Copying the links of files chosen with the file manager's link verbs. Each launch carries one
// file, so the verbs of one selection arrive as separate requests within moments; they are
// gathered for 400 ms and copied together in one clipboard action with one notification.
// Also the link operations the other quick-upload parts share: a file's public link, the link
// forms, names read back from links.
//
// A file's link comes from the service file it stands for (file index, identity cache, the
// placeholder's identity), never from where it lies: a file placed as "name (id).ext" links to
// its stored name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/build_settings.h"
#include "base/result.h"
#include "desktop/core/app/app.h"
#include "desktop/core/lib/launch/launch_verbs.h"

namespace vt::platform {
class CloudFiles;
}

namespace vt::shell {

// Queues one request; the first request of a batch starts the thread that copies the batch.
// `cloud_files` reads the identities of placeholders; it outlives every batch.
void spawn_copy_links_thread(core::App& app, platform::CloudFiles* cloud_files, core::LinkCopyRequest request);

// The body of that thread: waits 400 ms on the app's sleeper, takes the whole queue and copies.
void copy_links(core::App& app, platform::CloudFiles* cloud_files);

// The public link of a file in the sync folder: the CDN base, then the domain, folder and stored
// name of the service file it stands for, percent-encoded. Fails with the identity lookup's
// message for a file outside the sync folder or not yet on the service.
Result<std::string> cdn_link_for_path(platform::CloudFiles* cloud_files, const std::filesystem::path& file);

// The decoded file name a link ends with (its query left out); invalid UTF-8 becomes U+FFFD.
std::string name_from_url(std::string_view link);

// The link in "md", "html" or "bb" form; any other name gives the link unchanged.
std::string format_link(const std::string& link, const std::string& name, std::string_view format);

// The link of a reduced copy of `width` pixels, for images in the folders img and files. The
// domain, folder and name are what follows the CDN base when the link starts with it, else
// what follows the link's host.
Result<std::string> thumb_link(const std::string& link, std::uint32_t width,
                               std::string_view cdn_base = build::kCdnBase);

// A temporary signed address of the file at `link` that lives `ttl` seconds, from the service
// (POST /file/sign for the running account). Blocks.
Result<std::string> sign_link(const std::string& link, std::uint64_t ttl);

// Puts the text on the clipboard through the application's clipboard; a failure carries
// "Не удалось скопировать: {error}".
Status write_clipboard(core::App& app, const std::string& text);

// A signed link's lifetime in words.
std::string period_text(std::uint64_t seconds);

}  // namespace vt::shell
