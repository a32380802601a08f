// Copying the links of files chosen with the file manager's link verbs. Each launch carries one
// file, so the verbs of one selection arrive as separate requests within moments; they are
// gathered for 400 ms and copied together in one clipboard action with one notification.
//
// Until the sync engine keeps a file index, a file's public link is read from where it lies in
// the sync folder: <sync folder>/<domain>/<folder>/<name...>.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "desktop/core/app/app.h"
#include "desktop/core/lib/launch/launch_verbs.h"

namespace vt::shell {

// Queues one request; the first request of a batch starts the thread that copies the batch.
void spawn_copy_links_thread(core::App& app, core::LinkCopyRequest request);

// The body of that thread: waits 400 ms on the app's sleeper, takes the whole queue and copies.
void copy_links(core::App& app);

// The public link of a file in the sync folder (CDN base, then the percent-encoded parts).
Result<std::string> cdn_link_for_path(const std::filesystem::path& sync_folder, const std::filesystem::path& file);

// The link in "md", "html" or "bb" form; any other name gives the link unchanged.
std::string format_link(const std::string& link, const std::string& name, std::string_view format);

// The link of a reduced copy of `width` pixels, for images in the folders img and files.
Result<std::string> thumb_link(const std::string& link, std::uint32_t width);

// A temporary signed address of the file at `link` that lives `ttl` seconds, from the service
// (POST /file/sign for the running account). Blocks.
Result<std::string> sign_link(const std::string& link, std::uint64_t ttl);

// Puts the text on the clipboard through the application's clipboard; a failure carries
// "Не удалось скопировать: {error}".
Status write_clipboard(core::App& app, const std::string& text);

// A signed link's lifetime in words.
std::string period_text(std::uint64_t seconds);

}  // namespace vt::shell
