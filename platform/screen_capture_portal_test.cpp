// The capture on a Wayland session: a stand-in screenshot portal on the private session bus
// (run under with-session-bus) answers a Screenshot call through its Request object's Response
// signal with a PNG file, or refuses; without a portal the failure says so.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "platform/png_codec.h"
#include "platform/screen_capture.h"

namespace vt::platform {
namespace {

namespace fs = std::filesystem;

// GDBus matches incoming calls against this description and refuses one whose argument types
// differ, so on_call can unpack its parameters without checking their types.
constexpr const char* kScreenshotInterface = R"(
<node>
  <interface name="org.freedesktop.portal.Screenshot">
    <method name="Screenshot">
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
  </interface>
</node>)";

// The portal's part: owns org.freedesktop.portal.Desktop on its own connection and thread and
// answers each Screenshot call on the request object the caller's token names, as the real
// portal does, with `code` and, for 0, the URI of `file`.
class StandInPortal {
 public:
  // The lock is taken before the thread starts and the constructor waits for started_, so once it
  // returns the context, loop, connection and owns_name_ have all been set by run() and can be
  // read from the test's thread.
  StandInPortal(std::uint32_t code, fs::path file) : code_(code), file_(std::move(file)) {
    std::unique_lock lock(mutex_);
    thread_ = std::thread([this] { run(); });
    ready_.wait(lock, [this] { return started_; });
  }
  // The loop has to be quit from its own context. run() has pushed that context as its thread
  // default and so owns it, which means this call is queued as a source; a quit asked for before
  // g_main_loop_run begins still takes effect there. The join keeps the members alive until the
  // thread has finished with them.
  ~StandInPortal() {
    g_main_context_invoke(context_, [](gpointer loop) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(loop));
      return G_SOURCE_REMOVE;
    }, loop_);
    thread_.join();
  }
  // Read without the lock: run() writes it before it sets started_ under the mutex, and nothing
  // changes it afterwards.
  bool owns_name() const { return owns_name_; }
  // on_call counts on the portal's thread, so the test's thread reads under the same mutex.
  int calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  bool asked_interactive() {
    std::lock_guard lock(mutex_);
    return interactive_;
  }

 private:
  void run() {
    context_ = g_main_context_new();
    // GDBus delivers method calls to the context that is the thread default when the object is
    // registered, so this push must come before the registration below for on_call to run in this
    // loop.
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // A connection of its own rather than the process's shared one gives the portal its own unique
    // bus name and lets it be closed without touching the connection used by the capture.
    connection_ = address ? g_dbus_connection_new_for_address_sync(
                                address,
                                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                nullptr, nullptr, nullptr)
                          : nullptr;
    g_free(address);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kScreenshotInterface, nullptr);
    if (connection_ && node) {
      static const GDBusInterfaceVTable vtable = {&StandInPortal::on_call, nullptr, nullptr, {}};
      // The object is registered before the name is requested, so a caller that finds the name on
      // the bus also finds the method behind it.
      g_dbus_connection_register_object(connection_, "/org/freedesktop/portal/desktop", node->interfaces[0], &vtable,
                                        this, nullptr, nullptr);
      GVariant* reply = g_dbus_connection_call_sync(
          connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
          -1, nullptr, nullptr);
      if (reply) {
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        // The bus answers 1 when the caller became the name's primary owner. Another reply, or no
        // reply, leaves this false, and the tests assert it before they capture, so a portal that
        // was already there is not mistaken for this one.
        owns_name_ = result == 1;
        g_variant_unref(reply);
      }
    }
    {
      std::lock_guard lock(mutex_);
      // Set even when the connection or the name could not be had; otherwise the constructor would
      // wait forever. The failure shows through owns_name() instead.
      started_ = true;
    }
    ready_.notify_one();
    g_main_loop_run(loop_);
    if (connection_) {
      // Closing the connection makes the bus drop the name, so after the destructor a capture
      // finds no portal from this object.
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
    if (node) g_dbus_node_info_unref(node);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  static void on_call(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*, const gchar*,
                      GVariant* parameters, GDBusMethodInvocation* call, gpointer self_pointer) {
    auto* self = static_cast<StandInPortal*>(self_pointer);
    GVariant* options = nullptr;
    g_variant_get(parameters, "(&s@a{sv})", nullptr, &options);
    // Used when the caller sends no handle_token. A token that is sent is borrowed from `options`,
    // so the handle must be built before `options` is released.
    const gchar* token = "t";
    // Starts as TRUE so that a call which leaves the option out counts as interactive and fails
    // the test's expectation.
    gboolean interactive = TRUE;
    g_variant_lookup(options, "handle_token", "&s", &token);
    g_variant_lookup(options, "interactive", "b", &interactive);
    // The request path is made from the caller's unique name without its colon and with dots
    // turned to underscores: ":1.42" with token "t" gives ".../request/1_42/t". A capture
    // listening on that path before it calls cannot miss the signal.
    std::string caller = sender + 1;
    for (char& c : caller) {
      if (c == '.') c = '_';
    }
    const std::string handle = "/org/freedesktop/portal/desktop/request/" + caller + "/" + token;
    g_variant_unref(options);
    {
      // Recorded before the reply goes out, so a test that has its capture result already sees
      // this call counted.
      std::lock_guard lock(self->mutex_);
      ++self->calls_;
      self->interactive_ = interactive;
    }
    // The method reply carries only the handle; the outcome follows as a signal on the same
    // connection, which keeps the two in this order for the caller.
    g_dbus_method_invocation_return_value(call, g_variant_new("(o)", handle.c_str()));

    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    // A refusal carries an empty result dictionary, so the caller has to look at the code before
    // it looks for a uri.
    if (self->code_ == 0) {
      gchar* uri = g_filename_to_uri(self->file_.c_str(), nullptr, nullptr);
      g_variant_builder_add(&results, "{sv}", "uri", g_variant_new_string(uri));
      g_free(uri);
    }
    // Sent to the caller alone, not broadcast. Building the tuple also ends and consumes
    // `results`, which therefore needs no clearing of its own.
    g_dbus_connection_emit_signal(connection, sender, handle.c_str(), "org.freedesktop.portal.Request", "Response",
                                  g_variant_new("(ua{sv})", self->code_, &results), nullptr);
  }

  std::uint32_t code_;
  fs::path file_;
  // Guards started_, calls_ and interactive_, which both threads use.
  std::mutex mutex_;
  std::condition_variable ready_;
  bool started_ = false;
  bool owns_name_ = false;
  int calls_ = 0;
  bool interactive_ = true;
  std::thread thread_;
  // The context, loop and connection are created and released by run(); the destructor may use the
  // first two because the thread is still in its loop at that point.
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
};

// Two monitors side by side in a 300×100 session picture: the left one red, the right one blue.
RgbaPixels two_monitor_picture() {
  RgbaPixels picture{300, 100, std::vector<std::uint8_t>(300 * 100 * 4)};
  for (std::uint32_t y = 0; y < 100; ++y) {
    for (std::uint32_t x = 0; x < 300; ++x) {
      std::uint8_t* p = &picture.rgba[(y * 300 + x) * 4];
      p[0] = x < 200 ? 255 : 0;
      // Green holds the column number modulo 256, so a single byte tells where a cut begins or
      // ends: column 200 gives 200, column 299 gives 43.
      p[1] = static_cast<std::uint8_t>(x);
      p[2] = x < 200 ? 0 : 255;
      p[3] = 255;
    }
  }
  return picture;
}

class WaylandCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::getenv("DBUS_SESSION_BUS_ADDRESS")) << "run under tests/tools/with-session-bus";
    ::setenv("XDG_SESSION_TYPE", "wayland", 1);
    // The process number keeps test processes that run at the same time out of each other's
    // folder.
    folder = fs::temp_directory_path() / ("vt-portal-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    file = folder / "Screenshot.png";
    auto png = encode_png(300, 100, two_monitor_picture().rgba);
    ASSERT_TRUE(png);
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete before a portal names it.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png->data()),
                                                static_cast<std::streamsize>(png->size()));
  }
  void TearDown() override {
    std::error_code ignored;
    // The error_code form does not throw on a file system error, so cleaning up cannot fail the
    // test.
    fs::remove_all(folder, ignored);
    ::unsetenv("XDG_SESSION_TYPE");
  }

  fs::path folder, file;
  // Logical pixels at a scale of 2: the picture holds twice as many.
  SessionLayout layout{{{0, 0, 100, 50}, {100, 0, 50, 50}}, std::pair{120, 10}, std::nullopt};
};

// The layout spans 150×50 logical pixels and the picture 300×100, so the right monitor's columns
// 100 to 150 become picture columns 200 to 300.
TEST_F(WaylandCapture, ThePortalsPictureIsCutToTheMonitorUnderThePointerAndItsFileRemoved) {
  StandInPortal portal(0, file);
  ASSERT_TRUE(portal.owns_name());
  auto capture = make_screen_capture([this] { return layout; });
  auto shot = capture->capture_monitor_under_pointer();
  ASSERT_TRUE(shot) << shot.error().message;
  EXPECT_EQ(portal.calls(), 1);
  EXPECT_FALSE(portal.asked_interactive());
  // The position stays in the layout's logical pixels (left 100) while the size is that of the cut
  // in picture pixels (100×100).
  EXPECT_EQ(shot->monitor, (ScreenRect{100, 0, 100, 100}));
  ASSERT_EQ(shot->rgba.size(), 100u * 100 * 4);
  // The right monitor's pixels, nothing black.
  EXPECT_EQ(shot->rgba[0], 0);
  EXPECT_EQ(shot->rgba[1], 200);
  EXPECT_EQ(shot->rgba[2], 255);
  // The third byte from the end is the green of the last pixel, which lies in column 299.
  EXPECT_EQ(shot->rgba[shot->rgba.size() - 3], 299 & 0xff);
  EXPECT_FALSE(fs::exists(file)) << "the picture of the whole screen stays on disk";
}

TEST_F(WaylandCapture, ARefusalOrNoPortalIsAFailureThatSaysWhy) {
  {
    // The portal lives only in this block. Its destructor takes the name off the bus, so the
    // second capture below meets a session without a portal.
    StandInPortal portal(1, file);
    ASSERT_TRUE(portal.owns_name());
    auto shot = make_screen_capture([this] { return layout; })->capture_monitor_under_pointer();
    ASSERT_FALSE(shot);
    EXPECT_EQ(shot.error().message, "Портал снимков экрана отказал в снимке");
    EXPECT_EQ(shot.error().kind, FailureKind::Refused);
  }
  auto shot = make_screen_capture()->capture_monitor_under_pointer();
  ASSERT_FALSE(shot);
  EXPECT_EQ(shot.error().message.rfind("Портал снимков экрана недоступен: ", 0), 0u) << shot.error().message;
}

TEST(CutOutMonitor, ThePointersMonitorElseThePrimaryElseTheWholePicture) {
  const RgbaPixels picture = two_monitor_picture();
  const std::vector<ScreenRect> monitors{{0, 0, 200, 100}, {200, 0, 100, 100}};
  struct Case {
    const char* name;
    SessionLayout layout;
    ScreenRect expected;
    std::uint8_t first_green;  // the x of the cut's first column
  };
  // At scale 1 the cut equals the monitor's rectangle. In the last row a 150×50 layout meets a
  // 300×100 picture, so the 100×50 monitor is cut as 200×100.
  const Case cases[] = {
      {"pointer on the right", {monitors, std::pair{250, 50}, 0}, {200, 0, 100, 100}, 200},
      {"pointer past the right edge: the nearest", {monitors, std::pair{900, 50}, std::nullopt}, {200, 0, 100, 100}, 200},
      {"no pointer: the primary", {monitors, std::nullopt, 1}, {200, 0, 100, 100}, 200},
      {"no pointer, no primary", {monitors, std::nullopt, std::nullopt}, {0, 0, 300, 100}, 0},
      {"no monitors known", {{}, std::pair{10, 10}, std::nullopt}, {0, 0, 300, 100}, 0},
      {"a primary out of range", {monitors, std::nullopt, 7}, {0, 0, 300, 100}, 0},
      {"logical layout at scale 2", {{{0, 0, 100, 50}, {100, 0, 50, 50}}, std::pair{10, 10}, std::nullopt},
       {0, 0, 200, 100}, 0},
  };
  for (const auto& c : cases) {
    const ScreenShot shot = cut_out_monitor(picture, c.layout);
    EXPECT_EQ(shot.monitor, c.expected) << c.name;
    // Fatal, because the next line indexes into the buffer.
    ASSERT_EQ(shot.rgba.size(), std::size_t(c.expected.width) * c.expected.height * 4) << c.name;
    EXPECT_EQ(shot.rgba[1], c.first_green) << c.name;
  }
}

}  // namespace
}  // namespace vt::platform
