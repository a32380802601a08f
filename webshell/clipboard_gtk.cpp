/*
 * Carries each clipboard call to the GTK main thread and blocks the caller until a completion
 * receives the result. Writes complete inside the posted function, while reads hand the completion
 * to a GTK request whose callback calls it once the clipboard's owner has answered. A missing
 * display comes back along the same path as a failure. Parsing a copied file list is plain string
 * work that needs no main loop.
 */
#include <gtk/gtk.h>

#include <chrono>
#include <functional>

#include "base/translate.h"
#include "webshell/clipboard.h"
#include "webshell/main_loop_gtk.h"

namespace vt::webshell {
namespace {

// GTK itself ends a request whose owner stays silent for 30 s (with no data), so this limit
// only guards against a main loop that never runs the request at all. It is kept well above
// GTK's own: on a loaded desktop, a write or a read that the loop runs late is still an answer,
// and a write given up on would be reported as failed while the loop still puts it on the
// clipboard afterwards.
constexpr std::chrono::seconds kAnswerTimeout{60};

template <class T>
using Done = std::function<void(Result<T>)>;

Failure no_answer() {
  return fail(tr("Буфер обмена не ответил"), FailureKind::Unavailable);
}

// Runs `start` on the main thread and waits for the answer it gives to its `done` (which a GTK
// callback may give later).
template <class T>
Result<T> on_main_thread(std::function<void(Done<T>)> start) {
  auto answer = wait_on_main_loop<Result<T>>(std::move(start), kAnswerTimeout);
  // Two layers are told apart here: an empty outer value means no answer came in time, while a
  // filled one may itself hold a value or a failure.
  if (!answer) return no_answer();
  return std::move(*answer);
}

// GTK's C callbacks carry a heap copy of the completion.
template <class T>
gpointer hold(Done<T> done) {
  // The GTK request now owns this copy. Its callback has to pass the pointer to answer() exactly
  // once: a second call would use freed memory, and none would leave the caller waiting until the
  // timeout.
  return new Done<T>(std::move(done));
}
template <class T>
void answer(gpointer data, Result<T> result) {
  // The pointer carries no type, so T has to be the one given to hold().
  auto* done = static_cast<Done<T>*>(data);
  (*done)(std::move(result));
  delete done;
}

// Null without a display; each caller turns that into unavailable(). Called from functions posted
// to the main thread, where GTK calls belong.
GtkClipboard* system_clipboard() {
  GdkDisplay* display = gdk_display_get_default();
  return display ? gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD) : nullptr;
}

Failure unavailable() {
  return fail(tr("Буфер обмена недоступен: нет дисплея"), FailureKind::Unavailable);
}

// Repacks the pixels into rows without padding, four bytes a pixel. A source row may be longer
// than its pixels: three RGB pixels take 9 bytes but the stride may be 12, so rows are found by
// stride and pixels by channel count. Without an alpha channel the picture is opaque, so alpha
// becomes 255.
ClipboardImage to_rgba(GdkPixbuf* pixbuf) {
  ClipboardImage image;
  image.width = gdk_pixbuf_get_width(pixbuf);
  image.height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  // The cast comes first so that the whole product is computed in size_t and not in int.
  image.rgba.reserve(static_cast<size_t>(image.width) * image.height * 4);
  for (int y = 0; y < image.height; ++y) {
    const guchar* row = pixels + static_cast<ptrdiff_t>(y) * stride;
    for (int x = 0; x < image.width; ++x) {
      const guchar* pixel = row + static_cast<ptrdiff_t>(x) * channels;
      image.rgba.insert(image.rgba.end(), {pixel[0], pixel[1], pixel[2], alpha ? pixel[3] : guchar(255)});
    }
  }
  return image;
}

// Asks for one target and, if that yields no usable path and fall_back is set, asks once more for
// "text/uri-list". The second request passes false, so the chain ends there even when the list is
// empty; an empty list is a normal answer, not a failure.
void request_files(GtkClipboard* clipboard, const char* target, Done<std::vector<std::string>> done,
                   bool fall_back) {
  struct Request {
    Done<std::vector<std::string>> done;
    std::string target;
    bool fall_back;
  };
  // Lives on the heap because the callback may run after this function has returned; the callback
  // deletes it.
  auto* request = new Request{std::move(done), target, fall_back};
  gtk_clipboard_request_contents(
      clipboard, gdk_atom_intern(target, FALSE),
      [](GtkClipboard* owner, GtkSelectionData* selection, gpointer data) {
        auto* pending = static_cast<Request*>(data);
        std::vector<std::string> files;
        const guchar* bytes = selection ? gtk_selection_data_get_data(selection) : nullptr;
        const gint length = selection ? gtk_selection_data_get_length(selection) : -1;
        // GTK reports a target the owner does not offer with a negative length, so the length is
        // tested before it is cast to size_t.
        if (bytes && length > 0) {
          files = parse_copied_files(pending->target,
                                     {reinterpret_cast<const char*>(bytes), size_t(length)});
        }
        if (files.empty() && pending->fall_back) {
          // The completion moves on to the new request, so this one must not call it again;
          // deleting the emptied Request below is then harmless to the second one.
          request_files(owner, "text/uri-list", std::move(pending->done), false);
        } else {
          pending->done(std::move(files));
        }
        delete pending;
      },
      request);
}

class GtkClipboardService final : public Clipboard {
 public:
  Status write_text(std::string_view text) override {
    // The posted function owns its text: after a timeout this method returns while the loop may
    // still run the function, and a view of the caller's memory could be dangling by then.
    std::string copy(text);
    auto result = on_main_thread<bool>([copy](Done<bool> done) {
      GtkClipboard* clipboard = system_clipboard();
      if (!clipboard) return done(unavailable());
      gtk_clipboard_set_text(clipboard, copy.data(), static_cast<gint>(copy.size()));
      done(true);
    });
    if (!result) return result.error();
    return ok();
  }

  Status write_image(const ClipboardImage& image) override {
    // The row copy below trusts this size: a 3 × 2 picture must bring exactly 24 bytes, or the
    // copy would read past the vector's end.
    if (image.width <= 0 || image.height <= 0 ||
        image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4) {
      return fail(tr("Неверный размер изображения"), FailureKind::InvalidArgument);
    }
    // Captures the picture by value for the same reason as the text above: the function may
    // outlive this call.
    auto result = on_main_thread<bool>([image](Done<bool> done) {
      GtkClipboard* clipboard = system_clipboard();
      if (!clipboard) return done(unavailable());
      GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height);
      if (!pixbuf) {
        return done(fail(tr("Недостаточно памяти для изображения"), FailureKind::Other));
      }
      const int stride = gdk_pixbuf_get_rowstride(pixbuf);
      guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
      for (int y = 0; y < image.height; ++y) {
        // Copied row by row because the source is packed and the pixbuf may pad its rows. At width
        // 3, row 1 starts at source byte 12 but at the pixbuf's own stride in the target.
        std::copy_n(image.rgba.data() + static_cast<size_t>(y) * image.width * 4,
                    static_cast<size_t>(image.width) * 4, pixels + static_cast<ptrdiff_t>(y) * stride);
      }
      gtk_clipboard_set_image(clipboard, pixbuf);
      // The clipboard keeps its own reference, so only ours is dropped.
      g_object_unref(pixbuf);
      done(true);
    });
    if (!result) return result.error();
    return ok();
  }

  Result<std::optional<std::string>> read_text() override {
    using Text = std::optional<std::string>;
    return on_main_thread<Text>([](Done<Text> done) {
      GtkClipboard* clipboard = system_clipboard();
      if (!clipboard) return done(unavailable());
      gtk_clipboard_request_text(
          clipboard,
          [](GtkClipboard*, const gchar* text, gpointer data) {
            // Null means there is no text to give, which is an empty optional and not a failure.
            // The string is copied here because it belongs to GTK.
            answer<Text>(data, text ? Text(text) : Text());
          },
          hold<Text>(std::move(done)));
    });
  }

  Result<std::optional<ClipboardImage>> read_image() override {
    using Image = std::optional<ClipboardImage>;
    return on_main_thread<Image>([](Done<Image> done) {
      GtkClipboard* clipboard = system_clipboard();
      if (!clipboard) return done(unavailable());
      gtk_clipboard_request_image(
          clipboard,
          [](GtkClipboard*, GdkPixbuf* pixbuf, gpointer data) {
            // The pixbuf is only lent to the callback, so its pixels are copied out before it
            // returns.
            answer<Image>(data, pixbuf ? Image(to_rgba(pixbuf)) : Image());
          },
          hold<Image>(std::move(done)));
    });
  }

  Result<std::vector<std::string>> read_files() override {
    return on_main_thread<std::vector<std::string>>([](Done<std::vector<std::string>> done) {
      GtkClipboard* clipboard = system_clipboard();
      if (!clipboard) return done(unavailable());
      request_files(clipboard, "x-special/gnome-copied-files", std::move(done), true);
    });
  }
};

}  // namespace

std::vector<std::string> parse_copied_files(std::string_view target, std::string_view data) {
  std::vector<std::string> files;
  const bool gnome = target == "x-special/gnome-copied-files";
  bool first = true;
  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find('\n', start);
    if (end == std::string_view::npos) end = data.size();
    std::string line(data.substr(start, end - start));
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Only the first line can be the operation word. If it is something else it falls through and
    // is read as a URI, so a list without the word loses no entry.
    if (gnome && first) {
      first = false;
      if (line == "copy" || line == "cut") continue;
    }
    if (line.empty() || line.front() == '#') continue;
    gchar* host = nullptr;
    // Decodes escapes such as %20 and gives null for anything that is not a valid file URI, which
    // drops web links and stray text. The host stays null when the URI names none.
    gchar* path = g_filename_from_uri(line.c_str(), &host, nullptr);
    // A file on another machine is no local path, whatever its path part says.
    if (path && (!host || g_ascii_strcasecmp(host, "localhost") == 0)) files.emplace_back(path);
    g_free(path);
    g_free(host);
  }
  return files;
}

std::unique_ptr<Clipboard> make_gtk_clipboard() { return std::make_unique<GtkClipboardService>(); }

}  // namespace vt::webshell
