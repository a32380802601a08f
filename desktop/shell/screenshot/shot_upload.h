// The end of a screenshot: the chosen area uploaded into img/<subfolder> of the screenshot
// domain with its link put on the clipboard, or the editor's picture copied to the clipboard.
// Each runs on a thread of its own and tells the user through the log and a notification.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "desktop/core/app/app.h"
#include "desktop/shell/screenshot/shot_crop.h"

namespace vt::shell {

// The worker of an upload: `png` holds the picture, or the message of what went wrong before.
// Blocks; `upload` is quick_upload_file, replaceable in tests.
using QuickUploader = std::function<Result<std::string>(const std::string& domain, const std::string& folder,
                                                        const std::string& subpath, const std::string& file_name,
                                                        std::vector<std::uint8_t> bytes,
                                                        const std::string& content_type)>;
// Two quick uploads within one second get the same name, which the service refuses (409) for an
// upload that keeps its name: the next free name is tried then ("name-2.png", …).
Result<std::string> upload_under_free_name(const QuickUploader& upload, const std::string& domain,
                                           const std::string& folder, const std::string& subpath,
                                           const std::string& file_name, const std::vector<std::uint8_t>& bytes,
                                           const std::string& content_type);

void upload_screenshot(core::App& app, Result<std::vector<std::uint8_t>> png, const QuickUploader& upload);
void upload_screenshot(core::App& app, Result<std::vector<std::uint8_t>> png);

// The worker of a copy: decodes the editor's PNG and puts the picture on the clipboard.
void shot_copy_worker(core::App& app, std::string png);

// The commands' side. `window` is the overlay that asked; it is destroyed before the worker
// starts, so the page never waits for the upload.
void shot_crop_and_upload(core::App& app, const std::string& window, ShotArea area);
// Refuse a body that is no PNG with "Скриншот не получился", leaving the overlay and the shot.
Status shot_upload(core::App& app, const std::string& window, const std::string& body);
Status shot_copy(core::App& app, const std::string& window, const std::string& body);

}  // namespace vt::shell
