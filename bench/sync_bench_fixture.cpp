/*
 * Stands up a development service, a local cloud-files layer and the sync engine in one process,
 * then polls the service's change feed into a folder on disk. start() builds them in order of
 * dependence: service and key, layer, engine parts, sync root, session. The parts and the session
 * are set through free functions rather than held in the object, so a second live fixture would
 * replace the first one's. put_files and put_large_file add content on the service side, and
 * pull() brings the changes over.
 */
#include "bench/sync_bench_fixture.h"

#include <unistd.h>

#include <fstream>
#include <map>

#include "desktop/core/i18n/i18n.h"
#include "desktop/service/api/api_client.h"
#include "desktop/sync/engine/change_feed.h"
#include "desktop/sync/engine/cloud_callbacks.h"
#include "desktop/sync/engine_parts/engine_parts.h"
#include "desktop/sync/server_to_folder/apply_changes.h"
#include "desktop/sync/session/session.h"
#include "desktop/sync/tables/file_index.h"
#include "desktop/sync/tables/identity.h"

namespace vt::bench {

namespace {
constexpr const char* kDomain = "demo-site";
constexpr const char* kFolder = "bench";
}  // namespace

Result<std::unique_ptr<SyncFixture>> SyncFixture::start(const std::filesystem::path& work) {
  core::set_current_language("ru");
  // The constructor is private, so make_unique cannot reach it. From here an early return destroys
  // the fixture, and its destructor must cope with pieces not yet made.
  std::unique_ptr<SyncFixture> fixture(new SyncFixture);
  auto started = devservice::DevService::start(devservice::Options{work / "service"});
  if (!started) return started.error();
  fixture->service_ = std::move(*started);
  auto key = fixture->service_->state().issue_key(fixture->service_->state().demo_account().id, "Bench",
                                                  devservice::KeyKind::Plain);
  if (!key) return key.error();
  fixture->key_ = *key;

  fixture->layer_ = platform::make_local_cloud_files({work / "cloud-state"});
  sync::EngineParts parts;
  // Both are raw pointers into layer_, which therefore has to outlive the parts.
  parts.cloud_files = fixture->layer_.get();
  parts.file_actions = fixture->layer_.get();
  sync::fill_apply_parts(parts);
  sync::set_engine_parts(parts);
  (void)sync::install_cloud_handlers(sync::engine_cloud_handlers());

  std::error_code error;
  std::filesystem::create_directories(work / "Sync", error);
  // One check covers both calls: if the folder could not be created, canonical fails on the
  // missing path and sets the error itself.
  fixture->sync_folder_ = std::filesystem::canonical(work / "Sync", error);
  if (error) return fail(error.message());
  platform::SyncRootInfo info;
  info.id = "Varnotek.CDN!bench!default";
  info.path = fixture->sync_folder_.string();
  info.display_name_resource = "Varnotek CDN";
  info.hydration_policy = platform::StorageProviderHydrationPolicy::Full;
  info.population_policy = platform::StorageProviderPopulationPolicy::AlwaysFull;
  if (auto registered = fixture->layer_->register_sync_root(info); !registered) return registered.error();
  if (auto connected = fixture->layer_->connect_sync_root(fixture->sync_folder_, sync::cloud_callback_table(*fixture->layer_),
                                                          platform::CF_CONNECT_FLAG_REQUIRE_FULL_FILE_PATH);
      !connected)
    return connected.error();
  sync::set_session(sync::Session{fixture->service_->api_base(), fixture->key_});
  fixture->client_ = service::api_client();
  return fixture;
}

SyncFixture::~SyncFixture() {
  // The engine lets go of the session and the parts before the layer and service they refer to are
  // destroyed.
  sync::clear_session();
  sync::set_engine_parts({});
  sync::file_index_clear();
  sync::identity_cache_clear();
  layer_.reset();
  service_.reset();
}

// The loop runs over stored_names and indexes sizes alongside, so sizes needs at least as many
// entries, none negative. An error leaves the files already put in the store.
Status SyncFixture::put_files(const std::vector<std::filesystem::path>& stored_names,
                              const std::vector<std::int64_t>& sizes) {
  auto& files = service_->files();
  auto& content = service_->content();
  const std::string account = service_->state().demo_account().id;
  (void)files.create_folder(account, kDomain, kFolder, "");  // already there is fine; other faults show at the put
  std::map<std::int64_t, devservice::Blob> by_size;
  for (std::size_t i = 0; i < stored_names.size(); ++i) {
    auto found = by_size.find(sizes[i]);
    if (found == by_size.end()) {
      auto blob = content.put(std::string(static_cast<std::size_t>(sizes[i]), 'x'));
      if (!blob) return blob.error();
      found = by_size.emplace(sizes[i], *blob).first;  // the reference put() holds stays for the map
    }
    // Each file takes a reference of its own, the first of its size included: three files of one
    // size make one put() and three retains.
    content.retain(found->second.digest);
    devservice::PutRequest request;
    request.account = account;
    request.place = devservice::Place{kDomain, kFolder, stored_names[i].generic_string()};
    request.content = found->second;
    request.if_exists = devservice::IfExists::Fail;
    if (auto put = files.put(std::move(request)); !put) return put.error();
  }
  return ok();
}

Result<devservice::Blob> SyncFixture::put_large_file(const std::string& stored_name, std::int64_t size) {
  auto writer = service_->content().begin();
  if (!writer) return writer.error();
  std::vector<char> chunk(1 << 20);
  std::uint32_t state = 11;
  for (std::int64_t written = 0; written < size; written += static_cast<std::int64_t>(chunk.size())) {
    for (auto& byte : chunk) {
      // The fixed seed makes the bytes repeat from run to run. The top byte is used because the
      // low bits of such a generator cycle quickly; from 11 the first state is 3548745448, giving
      // byte 211.
      state = state * 1'103'515'245u + 12'345u;
      byte = static_cast<char>(state >> 24);
    }
    // Only the last write is short: 2.5 MiB goes out as 1 MiB, 1 MiB and 524,288 bytes.
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(chunk.size()), size - written));
    if (auto wrote = (*writer)->write(chunk.data(), n); !wrote) return wrote.error();
  }
  auto blob = (*writer)->commit();
  if (!blob) return blob.error();
  devservice::PutRequest request;
  request.account = service_->state().demo_account().id;
  request.place = devservice::Place{kDomain, kFolder, stored_name};
  request.content = *blob;
  if (auto put = service_->files().put(std::move(request)); !put) return put.error();
  return *blob;
}

Status SyncFixture::pull() {
  return sync::sync_pull_changes(*client_, service_->api_base(), key_, cursor_, sync_folder_);
}

long long resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  long long size = 0, resident = 0;
  // The fields count pages, so 5,000 resident pages of 4,096 bytes give 20,480,000. If the file
  // cannot be read, the result is 0.
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

}  // namespace vt::bench
