// Uploading what the clipboard holds: copied files go to the send window's queue, a picture
// into img/<clip_sub> as PNG, text into docs/<clip_sub>; the link then replaces the content.
#pragma once

#include "desktop/core/app/app.h"
#include "desktop/shell/screenshot/shot_upload.h"

namespace vt::shell {

// Starts the worker as a task of its own and returns at once (the command and the hotkey).
void upload_clipboard(core::App& app);
// The worker's body; reports its own outcome.
void upload_clipboard_worker(core::App& app, const QuickUploader& upload);
void upload_clipboard_worker(core::App& app);

}  // namespace vt::shell
