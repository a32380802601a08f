// The demo account's first files: two domains with a few folders, files of several sizes (one
// above the single-request upload size), names with spaces, Cyrillic letters and characters
// that the service allows but a local file system may refuse.
#pragma once

#include <string>

#include "base/result.h"
#include "devservice/content_store.h"
#include "devservice/file_store.h"

namespace vt::devservice {

// Seeds the tree once: an account that already has a domain is left as it is.
Status seed_demo_tree(FileStore& files, ContentStore& content, const std::string& account);

}  // namespace vt::devservice
