// The fixture of whole-program tests against the development service: the X display the test
// runner gives, the service started in-process in the test's own folder, and the checks every
// such test makes of the client.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "devservice/service.h"
#include "tests/e2e/desktop_harness.h"

namespace vt::e2e {

inline constexpr const char* kTitle = "Varnotek CDN";

class ServiceE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("VT_E2E_DISPLAY");
    ASSERT_TRUE(display && *display) << "the whole-program tests need an X display (run them under xvfb-run)";
    ::setenv("DISPLAY", display, 1);
    auto started = devservice::DevService::start(devservice::Options{desktop.root() / "service"});
    ASSERT_TRUE(started) << started.error().message;
    service = std::move(*started);
  }

  // The requests the service received on one path.
  int requests_to(const std::string& method, const std::string& path) const {
    int count = 0;
    for (const auto& request : service->control().requests())
      count += request.method == method && request.path == path ? 1 : 0;
    return count;
  }

  // The sign-in card is on screen once the page has read the status: its primary button is
  // the only large area of strong blue on the sign-in page.
  bool sign_in_card_shown() const {
    return desktop.count_pixels(kTitle, [](int r, int g, int b) { return b > 180 && r < 110 && g < 140; }) > 2000;
  }

  // Sanitizer and crash reports of a client that is still running or has ended.
  void expect_clean(const Process& process) const {
    const std::string errors = desktop.stderr_of(process);
    for (const char* report : {"runtime error", "AddressSanitizer", "LeakSanitizer", "Segmentation fault"})
      EXPECT_EQ(errors.find(report), std::string::npos) << errors;
  }

  Desktop desktop;  // stops the clients still running, after the service has stopped
  std::unique_ptr<devservice::DevService> service;
};

}  // namespace vt::e2e
