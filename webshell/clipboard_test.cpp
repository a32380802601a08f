#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

#include "platform/shell_exec_xvfb_testing.h"
#include "webshell/clipboard.h"

namespace vt::webshell {
namespace {

TEST(ParseCopiedFiles, TakesLocalFilesOfBothFormats) {
  struct Case {
    const char* target;
    const char* data;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {"x-special/gnome-copied-files", "copy\nfile:///home/u/a%20b.txt\nfile:///tmp/%D0%AF",
       {"/home/u/a b.txt", "/tmp/Я"}},
      {"x-special/gnome-copied-files", "cut\nfile:///x\n", {"/x"}},
      {"text/uri-list", "# comment\r\nfile:///a%3Bb\r\nhttps://web.test/x\r\nfile:///c\r\n",
       {"/a;b", "/c"}},
      {"text/uri-list", "file://localhost/l\nfile://elsewhere/remote\n", {"/l"}},
      {"text/uri-list", "not a uri\n\n", {}},
      {"text/uri-list", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_copied_files(c.target, c.data), c.files) << c.data;
}

// Runs `work` on a thread of its own while this (the main) thread runs the GTK main loop, as
// the program does; gives what `work` gave. This thread holds the main context for the whole
// run, as the program's loop does: single iterations let go of it between them, and a worker
// that took it there ran its clipboard calls on its own thread, which the program never does,
// and only as often as the machine's load made the threads meet in that gap.
template <class Work>
auto while_main_loop_runs(Work work) {
  std::atomic<bool> finished{false};
  decltype(work()) result{};
  EXPECT_TRUE(g_main_context_acquire(nullptr));
  std::thread worker([&] {
    result = work();
    finished = true;
    g_main_context_wakeup(nullptr);
  });
  while (!finished) g_main_context_iteration(nullptr, TRUE);
  worker.join();
  g_main_context_release(nullptr);
  return result;
}

// Runs a program with `input` on its standard input; gives its standard output. A program that
// stays in the background (xclip serving what it copied) must not keep the pipe: `capture` false.
std::string run(const std::vector<std::string>& argv, const std::string& input = "",
                bool capture = true) {
  std::vector<const char*> pointers;
  for (const auto& a : argv) pointers.push_back(a.c_str());
  pointers.push_back(nullptr);
  GError* error = nullptr;
  GSubprocess* process = g_subprocess_newv(
      pointers.data(),
      GSubprocessFlags(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE |
                       (capture ? G_SUBPROCESS_FLAGS_STDOUT_PIPE : G_SUBPROCESS_FLAGS_STDOUT_SILENCE)),
      &error);
  if (!process) {
    g_clear_error(&error);
    return "(could not start)";
  }
  GBytes* in = g_bytes_new(input.data(), input.size());
  GBytes* out = nullptr;
  g_subprocess_communicate(process, in, nullptr, &out, nullptr, &error);
  g_clear_error(&error);
  std::string text;
  if (out) {
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(out, &size));
    text.assign(data, size);
    g_bytes_unref(out);
  }
  g_bytes_unref(in);
  g_object_unref(process);
  return text;
}

std::string encode_png(const ClipboardImage& image) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                               image.width, image.height, image.width * 4,
                                               nullptr, nullptr);
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
  std::string png(buffer, size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return png;
}

std::optional<ClipboardImage> decode_png(const std::string& png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
  gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  std::optional<ClipboardImage> image;
  if (pixbuf && gdk_pixbuf_get_has_alpha(pixbuf)) {
    image.emplace();
    image->width = gdk_pixbuf_get_width(pixbuf);
    image->height = gdk_pixbuf_get_height(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    for (int y = 0; y < image->height; ++y) {
      const guchar* row = pixels + y * gdk_pixbuf_get_rowstride(pixbuf);
      image->rgba.insert(image->rgba.end(), row, row + image->width * 4);
    }
  }
  g_object_unref(loader);
  return image;
}

const ClipboardImage kPicture{3, 2, {255, 0, 0, 255,   0, 255, 0, 128,   0, 0, 255, 0,
                                     1, 2, 3, 4,       250, 251, 252, 253, 9, 8, 7, 255}};

class GtkClipboardTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::testing_support::PrivateXServer::get().running());
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
  std::unique_ptr<Clipboard> clipboard = make_gtk_clipboard();
};

TEST_F(GtkClipboardTest, TextAndPictureWrittenHereAreReadByAnotherProgram) {
  const std::string text = "https://cdn.test/a b\nвторая строка; \"x\"";
  ASSERT_TRUE(clipboard->write_text(text));
  EXPECT_EQ(while_main_loop_runs([] { return run({"xclip", "-selection", "clipboard", "-o"}); }),
            text);

  ASSERT_TRUE(clipboard->write_image(kPicture));
  std::string png = while_main_loop_runs(
      [] { return run({"xclip", "-selection", "clipboard", "-t", "image/png", "-o"}); });
  EXPECT_EQ(decode_png(png), kPicture);

  ClipboardImage wrong = kPicture;
  wrong.rgba.pop_back();
  EXPECT_EQ(clipboard->write_image(wrong).error().kind, FailureKind::InvalidArgument);
}

TEST_F(GtkClipboardTest, ReadsWhatAnotherProgramCopiedFromAnyThread) {
  // Each row: what xclip offers, then what each read gives from a worker thread.
  // xclip hands the selection to a child of its own and returns before that child owns it: the
  // offer stands once the clipboard lists the new target.
  auto offer = [](const std::string& target, const std::string& data) {
    // A loaded machine can take seconds to start xclip twice: wait on a deadline, not a count,
    // and say so when the offer never stood rather than failing later on an empty read.
    run({"xclip", "-selection", "clipboard", "-t", target, "-i"}, data, false);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      std::string targets = run({"xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"});
      if (targets.find(target + "\n") != std::string::npos) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "xclip never offered " << target;
  };
  struct Read {
    std::optional<std::string> text;
    std::optional<ClipboardImage> image;
    std::vector<std::string> files;
  };
  auto read_all = [&] {
    Read read;
    if (auto text = clipboard->read_text()) read.text = *text;
    if (auto image = clipboard->read_image()) read.image = *image;
    if (auto files = clipboard->read_files()) read.files = *files;
    return read;
  };

  // The clipboard's first use is made here, on the main thread, for the reason the concurrent
  // test below gives.
  ASSERT_TRUE(clipboard->write_text("before the offers"));
  Read text = while_main_loop_runs([&] { offer("UTF8_STRING", "скопировано  \n"); return read_all(); });
  EXPECT_EQ(text.text, "скопировано  \n");
  EXPECT_EQ(text.image, std::nullopt);
  EXPECT_TRUE(text.files.empty());

  Read picture = while_main_loop_runs([&] { offer("image/png", encode_png(kPicture)); return read_all(); });
  EXPECT_EQ(picture.image, kPicture);

  Read copied = while_main_loop_runs([&] {
    offer("x-special/gnome-copied-files", "copy\nfile:///tmp/a%20b.txt\nfile:///tmp/c");
    return read_all();
  });
  EXPECT_EQ(copied.files, (std::vector<std::string>{"/tmp/a b.txt", "/tmp/c"}));

  Read listed = while_main_loop_runs([&] { offer("text/uri-list", "file:///tmp/d\r\n"); return read_all(); });
  EXPECT_EQ(listed.files, std::vector<std::string>{"/tmp/d"});
}

TEST_F(GtkClipboardTest, ConcurrentWritersAndReadersEachGetAWholeText) {
  // The clipboard's first use in a process (its window, the X server's answers) can take
  // longer under load than a worker waits for an answer: it is done here, on the main thread,
  // where the write owns the clipboard before it returns, so the writers below only race.
  ASSERT_TRUE(clipboard->write_text("before the writers"));
  auto results = while_main_loop_runs([&] {
    std::vector<std::string> seen(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
      threads.emplace_back([&, i] {
        for (int round = 0; round < 5; ++round) {
          if (!clipboard->write_text("writer " + std::to_string(i))) return;
          auto text = clipboard->read_text();
          if (text && *text) seen[i] = **text;
        }
      });
    }
    for (auto& thread : threads) thread.join();
    return seen;
  });
  for (const auto& text : results) EXPECT_EQ(text.rfind("writer ", 0), 0u) << text;
}

}  // namespace
}  // namespace vt::webshell
