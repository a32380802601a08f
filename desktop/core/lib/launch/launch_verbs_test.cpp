/*
 * Checks the command-line parsers with tables of argument lists and expected results. The link and
 * page verbs are tested on their own, then the hidden start and overlapping operands through
 * parse_launch_verbs. A failing row prints its whole command line.
 */
#include "desktop/core/lib/launch/launch_verbs.h"

#include <gtest/gtest.h>

namespace vt::core {
namespace {

// Puts a program path in front, as on a real command line, so the switches start at index 1.
Arguments line(std::initializer_list<const char*> rest) {
  Arguments args{"/opt/vtcdn/vtcdn-desktop"};
  for (const char* a : rest) args.emplace_back(a);
  return args;
}

TEST(LinkVerbs, FirstKindDecidesAndOperandsAreChecked) {
  struct Case {
    Arguments args;
    std::optional<LinkCopyRequest> expected;
  };
  // Widths allow one leading plus and leading zeros, so "+640" and "0640" both give 640, while a
  // lone "+", a minus or a trailing letter gives nothing. The twenty-digit number passes the
  // 32-bit limit while its digits are being read and is refused there.
  const Case cases[] = {
      {line({"--copy-link", "/d/a.png"}), LinkCopyRequest{"/d/a.png", kLinkPlain}},
      {line({"--copy-signed-link", "/d/a.png"}), LinkCopyRequest{"/d/a.png", kLinkSigned}},
      // a final --copy-link hides a valid signed-link verb elsewhere
      {line({"--copy-signed-link", "/d/b", "--copy-link"}), std::nullopt},
      {line({"--copy-as", "md", "/d/a"}), LinkCopyRequest{"/d/a", kLinkMarkdown}},
      {line({"--copy-as", "html", "/d/a"}), LinkCopyRequest{"/d/a", kLinkHtml}},
      {line({"--copy-as", "bb", "/d/a"}), LinkCopyRequest{"/d/a", kLinkBbcode}},
      {line({"--copy-as", "MD", "/d/a"}), std::nullopt},
      {line({"--copy-as", "txt", "/d/a"}), std::nullopt},
      {line({"--copy-as", "md"}), std::nullopt},
      {line({"--copy-as"}), std::nullopt},
      // a bad --copy-as is not rescued by a later kind
      {line({"--copy-as", "txt", "/d/a", "--copy-thumb", "640", "/d/a"}), std::nullopt},
      {line({"--copy-thumb", "640", "/d/a"}), LinkCopyRequest{"/d/a", 640}},
      {line({"--copy-thumb", "+640", "/d/a"}), LinkCopyRequest{"/d/a", 640}},
      {line({"--copy-thumb", "0640", "/d/a"}), LinkCopyRequest{"/d/a", 640}},
      {line({"--copy-thumb", "16", "/d/a"}), LinkCopyRequest{"/d/a", 16}},
      {line({"--copy-thumb", "4096", "/d/a"}), LinkCopyRequest{"/d/a", 4096}},
      {line({"--copy-thumb", "15", "/d/a"}), std::nullopt},
      {line({"--copy-thumb", "4097", "/d/a"}), std::nullopt},
      {line({"--copy-thumb", "-640", "/d/a"}), std::nullopt},
      {line({"--copy-thumb", "64a", "/d/a"}), std::nullopt},
      {line({"--copy-thumb", "+", "/d/a"}), std::nullopt},
      {line({"--copy-thumb", "99999999999999999999", "/d/a"}), std::nullopt},
      {line({"--copy-thumb", "640"}), std::nullopt},
      {line({"--COPY-LINK", "/d/a"}), std::nullopt},
      {line({"--copy-link=/d/a"}), std::nullopt},
      {line({}), std::nullopt},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(parse_link_verb_args(c.args), c.expected) << shown;
  }
}

TEST(PageVerbs, ShareWinsWheneverPresent) {
  EXPECT_EQ(parse_page_verb_args(line({"--share", "/a"})), (PendingOpen{"shares", "/a"}));
  EXPECT_EQ(parse_page_verb_args(line({"--versions", "/b"})), (PendingOpen{"versions", "/b"}));
  EXPECT_EQ(parse_page_verb_args(line({"--share", "/a", "--versions", "/b"})), (PendingOpen{"shares", "/a"}));
  // "--share" is last and has no path, yet the valid "--versions" before it is not used as a
  // fallback.
  EXPECT_EQ(parse_page_verb_args(line({"--versions", "/b", "--share"})), std::nullopt);
  EXPECT_EQ(parse_page_verb_args(line({"--versions"})), std::nullopt);
}

TEST(LaunchVerbs, HiddenStartOnlyForQuietLaunches) {
  struct Case {
    Arguments args;
    bool startup_task;
    bool hidden;
  };
  // A bare "--upload" has no path and so gives no reason to hide. In "--upload --autostart" the
  // second word serves as the upload path and as the autostart switch, and both hide. A page or QR
  // verb shows the window even beside "--autostart", a link verb or a startup task.
  const Case cases[] = {
      {line({}), false, false},
      {line({"--autostart"}), false, true},
      {line({"--autostart", "--qr", "/a"}), false, false},
      {line({"--copy-link", "/a"}), false, true},
      {line({"--upload", "/a"}), false, true},
      {line({"--upload"}), false, false},
      {line({"--upload", "--autostart"}), false, true},  // "--autostart" is the upload operand too
      {line({"--autostart", "--upload"}), false, true},
      {line({"--copy-link", "/a", "--share", "/b"}), false, false},
      {line({}), true, true},
      {line({"--share", "/b"}), true, false},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(parse_launch_verbs(c.args, c.startup_task).start_hidden, c.hidden) << shown << c.startup_task;
  }
}

TEST(LaunchVerbs, OperandIsTheNextArgumentWhateverItIs) {
  // "--qr" at index 1 takes "--upload" from index 2 as its path. The search for "--upload" still
  // finds it there and takes "/x" from index 3, so both verbs are set.
  auto verbs = parse_launch_verbs(line({"--qr", "--upload", "/x"}));
  EXPECT_EQ(verbs.qr, "--upload");
  EXPECT_EQ(verbs.upload, "/x");
  EXPECT_FALSE(parse_launch_verbs(line({"--qr"})).qr.has_value());
}

}  // namespace
}  // namespace vt::core
