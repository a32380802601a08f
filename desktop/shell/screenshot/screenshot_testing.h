// Test support of the quick uploads: the send window's harness (an application handle with a
// recording clipboard and notifications), a fake clipboard in the shot host, and an uploader
// that records what it was given.
#pragma once

#include "desktop/core/log/log.h"
#include "desktop/core/settings/settings.h"
#include "desktop/shell/screenshot/shot_host.h"
#include "desktop/shell/screenshot/shot_upload.h"
#include "desktop/shell/send/send_testing.h"
#include "desktop/sync/tables/file_index.h"
#include "webshell/clipboard_fake.h"

namespace vt::shell::testing {

struct Uploaded {
  std::string domain, folder, subpath, name, type;
  std::vector<std::uint8_t> bytes;
};

class QuickUploadTest : public SendTest {
 protected:
  QuickUploadTest() {
    ShotHost host;
    host.clipboard = &system_clipboard;
    host.destroy = [this](const std::string& label) {
      std::lock_guard lock(mutex);
      destroyed.push_back(label);
    };
    set_shot_host(std::move(host));
    sync::file_index_clear();
    gate.release();
    app.clock = &clock;
    core::clear_log();
  }
  ~QuickUploadTest() override {
    set_shot_host({});
    sync::file_index_clear();
  }

  void edit_settings(const std::function<void(core::Settings&)>& edit) {
    ASSERT_TRUE(core::update_settings(folders, [&](core::Settings& s) -> Status {
      edit(s);
      return ok();
    }));
  }

  QuickUploader uploader() {
    return [this](const std::string& domain, const std::string& folder, const std::string& subpath,
                  const std::string& name, std::vector<std::uint8_t> bytes,
                  const std::string& type) -> Result<std::string> {
      uploads.push_back({domain, folder, subpath, name, type, std::move(bytes)});
      if (upload_fails) return fail(*upload_fails);
      return "https://cdn.test/" + domain + "/" + folder + "/" + (subpath.empty() ? "" : subpath + "/") + name;
    };
  }

  webshell::FakeClipboard system_clipboard;
  std::vector<Uploaded> uploads;
  std::optional<std::string> upload_fails;
  std::vector<std::string> destroyed;
};

}  // namespace vt::shell::testing
