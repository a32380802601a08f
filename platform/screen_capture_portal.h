// The screenshot portal of a desktop session (org.freedesktop.portal.Screenshot), for sessions
// whose compositor keeps other programs from reading the screen (Wayland). Internal to the
// capture layer.
#pragma once

#include <chrono>
#include <string>

#include "base/result.h"
#include "platform/png_codec.h"

namespace vt::platform {

// Asks the portal for a non-interactive picture of the whole session over the session bus,
// waiting on a context of the calling thread for the request's Response (at most `limit`), reads
// the PNG file it names and removes that file. The failure says why: no portal, refused, no
// answer, or a file that is no picture.
Result<RgbaPixels> portal_screenshot(std::chrono::milliseconds limit);

}  // namespace vt::platform
