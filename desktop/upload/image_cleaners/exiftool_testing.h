// What exiftool (Debian's libimage-exiftool-perl, used only by the tests) reads from a file:
// every tag it finds, as "Group:Tag" -> value with the group of where it was stored. An
// independent reader that knows far more metadata places than the cleaners do.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/result.h"
#include "desktop/upload/image_cleaners/exif_fixture_testing.h"

namespace vt::upload::testing {

using TagMap = std::map<std::string, std::string>;

// Runs exiftool on a copy of the bytes; fails when exiftool is missing or its output does not
// parse.
Result<TagMap> exiftool_tags(const Bytes& file);

// The tags that are camera, location, time or text metadata: everything from Exif, GPS, XMP,
// IPTC, Photoshop and maker-note groups (the Orientation tag excepted), comments and text
// chunks. Image structure (size, colour, compression, the colour profile) is not counted.
std::vector<std::string> metadata_tags(const TagMap& tags);

}  // namespace vt::upload::testing
