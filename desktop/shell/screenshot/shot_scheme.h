// The custom scheme "shot" through which the overlay's page reads the stored picture. Every
// request gets the same answer, at once; without a stored shot an empty body, which the page's
// image fails to load and so cancels.
#pragma once

#include "webshell/shell.h"

namespace vt::shell {

inline constexpr const char* kShotScheme = "shot";

// The page loads the picture in anonymous cross-origin mode and draws it on a canvas it
// exports: without Access-Control-Allow-Origin the web view refuses it.
webshell::SchemeResource shot_protocol();

}  // namespace vt::shell
