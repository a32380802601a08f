// The demo account's first files: two domains with a few folders, files of several sizes (one
// above the single-request upload size), names with spaces, Cyrillic letters and characters
// that the service allows but a local file system may refuse.
#pragma once

#include <string>

#include "base/result.h"
#include "devservice/content_store.h"
#include "devservice/file_store.h"
#include "devservice/share_store.h"

namespace vt::devservice {

// Seeds the tree once: an account that already has a domain is left as it is. Beside the files:
// a file with two earlier versions, one in the trash and a share, so every page has content.
Status seed_demo_tree(FileStore& files, ContentStore& content, ShareStore& shares, const std::string& account);

}  // namespace vt::devservice
