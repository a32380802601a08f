/*
 * Checks the QR markup at three levels: its size and frame for known code versions, the exact
 * opening text of the canvas, and a full round trip in which outside programs draw the picture and
 * read the text back. The round trip needs rsvg-convert and zbarimg on the PATH; without them its
 * exit code checks fail.
 */
#include "desktop/shell/qr/qr_svg.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "base/testing/temp_folder.h"

extern char** environ;

namespace vt::shell {
namespace {

namespace fs = std::filesystem;

// Runs a program with `argv` and its standard output going to `out`; gives its exit code.
int run(const std::vector<std::string>& argv, const fs::path& out) {
  std::vector<char*> args;
  // posix_spawnp wants non-const pointers. They point into `argv`, which outlives the call, and
  // the list has to end with a null pointer.
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  // Returns its error number directly. A program that can't be started and one ended by a signal
  // both come out as -1, which no normal exit code equals.
  int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

int picture_width(const std::string& svg) {
  std::smatch match;
  // [^>]* keeps the match inside the svg tag, so the width of the background rectangle is not
  // taken by mistake.
  if (!std::regex_search(svg, match, std::regex("<svg [^>]*width=\"(\\d+)\""))) return -1;
  return std::stoi(match[1]);
}

TEST(QrSvg, SizesFollowTheVersion) {
  struct Case {
    std::string text;
    int width;  // n modules with the quiet zone, times the module size
  };
  const Case cases[] = {
      {"a", 29 * 9},                                   // version 1: 21 + 8 modules of 9 px
      {std::string(200, 'x'), 65 * 4},  // version 10 at M (9 holds 180 bytes): 57 + 8 modules of 4 px
  };
  for (const auto& c : cases) {
    auto svg = qr_svg(c.text);
    ASSERT_TRUE(svg) << svg.error().message;
    EXPECT_EQ(picture_width(*svg), c.width) << c.text.size();
    EXPECT_TRUE(svg->starts_with("<svg")) << c.text.size();
    EXPECT_TRUE(svg->ends_with("\"/></svg>")) << c.text.size();
    // The viewBox equals the size in pixels, so the path's coordinates are pixels too.
    EXPECT_NE(svg->find("viewBox=\"0 0 " + std::to_string(c.width) + " " + std::to_string(c.width) + "\""),
              std::string::npos);
  }
}

TEST(QrSvg, TooLongATextIsRefused) {
  auto svg = qr_svg(std::string(4000, 'x'));  // version 40 at M holds 2331 bytes
  ASSERT_FALSE(svg);
  EXPECT_FALSE(svg.error().message.empty());
}

TEST(QrSvg, CanvasStartsTheDocument) {
  EXPECT_EQ(qr_svg_canvas(261, 261),
            "<?xml version=\"1.0\" standalone=\"yes\"?><svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" "
            "width=\"261\" height=\"261\" viewBox=\"0 0 261 261\" shape-rendering=\"crispEdges\"><rect x=\"0\" "
            "y=\"0\" width=\"261\" height=\"261\" fill=\"#ffffff\"/><path fill=\"#000000\" d=\"");
}

// Drawn by librsvg and read by zbar, the picture gives the text back.
TEST(QrSvg, ThePictureDecodesToTheText) {
  vt::testing::TempFolder temp{"vt-qr"};
  // Parentheses, percent escapes, quotes and Cyrillic letters must come through byte for byte.
  const std::string texts[] = {
      "http://127.0.0.1:18750/cdn/site/img/photo%20(1).jpg",
      "https://cdn.example/сайт/docs/Отчёт%20за%20май.pdf?w=640&x=\"1\"",
  };
  for (const auto& text : texts) {
    auto svg = qr_svg(text);
    ASSERT_TRUE(svg) << svg.error().message;
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // converter opens it.
    std::ofstream(temp.path() / "code.svg") << *svg;
    ASSERT_EQ(run({"rsvg-convert", "-o", (temp.path() / "code.png").string(), (temp.path() / "code.svg").string()},
                  temp.path() / "convert.txt"),
              0);
    ASSERT_EQ(run({"zbarimg", "--raw", "-q", (temp.path() / "code.png").string()}, temp.path() / "decoded.txt"), 0)
        << text;
    // zbarimg ends the decoded text with a line break.
    EXPECT_EQ(read(temp.path() / "decoded.txt"), text + "\n");
  }
}

}  // namespace
}  // namespace vt::shell
