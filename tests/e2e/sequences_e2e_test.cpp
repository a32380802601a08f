// Sequences that users of sync clients run into, played against the real client through its
// mounted sync folder: another device acting on the service at the same moment, editors saving
// the way they do on Linux, files and folders trading places. Each sequence checks both sides:
// what the folder shows and what the service holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "devservice/service.h"
#include "tests/e2e/sync_folder_e2e_fixture.h"

namespace vt::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The sanitizer build on a loaded machine is slow: every wait is generous, none is a measure
// of speed.
constexpr auto kSyncWait = 180s;

class Sequences : public SyncFolderE2e {
 protected:
  // The client signed in, the demo tree in the folder and the folder mounted; false (with the
  // test failed) otherwise. Without FUSE the sequences cannot be played through the mount.
  bool ready() {
    if (!fuse) {
      ADD_FAILURE() << "these sequences need the FUSE mount; FUSE is not usable here";
      return false;
    }
    if (!start_signed_in()) {
      ADD_FAILURE() << "the key could not be stored";
      return false;
    }
    const bool tree = Desktop::wait_until(
        [&] { return fs::exists(local("demo-site/docs/readme.md")) && fs::exists(local("demo-blog/css/site.css")); },
        kSyncWait);
    if (!checked("the demo tree shows in the folder", tree)) return false;
    canonical = fs::canonical(desktop.sync_folder());
    return checked("the folder is mounted for every program",
                   Desktop::wait_until([&] { return mounted_type(canonical) == "fuse.vtcdn"; }, 60s));
  }

  void TearDown() override {
    expect_clean(client);
    if (HasFailure()) std::cout << desktop.stderr_of(client) << "\n";
    SyncFolderE2e::TearDown();
  }

  std::string cat(const std::string& relative) {
    std::string bytes;
    return desktop.run({"cat", local(relative).string()}, &bytes) == 0 ? bytes : std::string("<unreadable>");
  }

  // Another device stores `content` at the place, over whatever is there.
  bool overwrite_elsewhere(const std::string& domain, const std::string& folder, const std::string& stored,
                           const std::string& content) {
    return control("/files", {{"domain", domain}, {"folder", folder}, {"path", stored}, {"content", content},
                              {"if_exists", "overwrite"}});
  }

  bool service_holds(const std::string& domain, const std::string& folder, const std::string& stored, std::int64_t id,
                     const std::string& content) {
    auto record = on_service(domain, folder, stored);
    return record && record->id == id && record->digest == devservice::sha256_hex(content);
  }

  // The live files of the name and of its editors' backup names in the folder.
  int live_named(const std::string& domain, const std::string& folder, const std::string& name) {
    int count = 0;
    for (const char* suffix : {"", "~", ".bak"}) count += on_service(domain, folder, name + suffix) ? 1 : 0;
    return count;
  }

  bool trashed(std::int64_t id) {
    auto record = service->files().find(account, id);
    return record && record->state == devservice::FileState::Trashed;
  }

  std::int64_t size_of(const std::string& relative) {
    struct stat now {};
    return ::stat(local(relative).c_str(), &now) == 0 ? now.st_size : -1;
  }

  fs::path write_source(const std::string& name, const std::string& content) {
    const fs::path source = desktop.temp_dir() / name;
    std::ofstream(source, std::ios::binary) << content;
    return source;
  }

  int gio(std::vector<std::string> args, std::string* output = nullptr) {
    args.insert(args.begin(), "gio");
    return desktop.run(args, output);
  }

  fs::path canonical;
};

// The file is read here, another device overwrites it, and right after it is renamed here: the
// service's renamed file is the other device's version, and so must the folder's be.
TEST_F(Sequences, AnotherDevicesEditThatRacesARenameHereReachesTheFolder) {
  ASSERT_TRUE(ready());
  struct Case {
    std::string what;
    std::string folder, stored;  // in demo-site
    std::vector<std::string> mv;  // below the sync folder: from, to
    std::string renamed;          // the file's stored name after the rename
    bool read_first;
  };
  const Case cases[] = {
      {"a file read here, then renamed", "docs", "readme.md",
       {"demo-site/docs/readme.md", "demo-site/docs/readme2.md"}, "readme2.md", true},
      {"a cloud-only file, renamed", "docs", "Отчёт за май.txt",
       {"demo-site/docs/Отчёт за май.txt", "demo-site/docs/Отчёт за июнь.txt"}, "Отчёт за июнь.txt", false},
      {"a file in a subfolder renamed here", "photos-2024", "2024/feb/notes.txt",
       {"demo-site/photos-2024/2024/feb", "demo-site/photos-2024/2024/february"}, "2024/february/notes.txt", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto before = on_service("demo-site", c.folder, c.stored);
    ASSERT_TRUE(before);
    const std::string from_file = "demo-site/" + c.folder + "/" + c.stored;
    if (c.read_first) {
      ASSERT_EQ(devservice::sha256_hex(cat(from_file)), before->digest);
    }
    const std::string other = "The other device's version of " + c.stored + ", longer than the first one.\n";
    ASSERT_TRUE(overwrite_elsewhere("demo-site", c.folder, c.stored, other));
    ASSERT_EQ(desktop.run({"mv", local(c.mv[0]).string(), local(c.mv[1]).string()}), 0);
    checked(c.what + ": the service renames the other device's version",
            Desktop::wait_until([&] { return service_holds("demo-site", c.folder, c.renamed, before->id, other); },
                                kSyncWait));
    const std::string renamed_file = "demo-site/" + c.folder + "/" + c.renamed;
    checked(c.what + ": the folder's file takes the other device's size",
            Desktop::wait_until([&] { return size_of(renamed_file) == static_cast<std::int64_t>(other.size()); },
                                kSyncWait));
    checked(c.what + ": cat reads the other device's version", cat(renamed_file) == other);
  }

  // The next edit here is an edit of the other device's version, with no conflict.
  const std::string mine = "My edit after the other device's.\n";
  const auto record = on_service("demo-site", "docs", "readme2.md");
  ASSERT_TRUE(record);
  ASSERT_EQ(desktop.run({"cp", write_source("mine.md", mine).string(), local("demo-site/docs/readme2.md").string()}), 0);
  checked("an edit after the other device's goes up as the same file",
          Desktop::wait_until([&] { return service_holds("demo-site", "docs", "readme2.md", record->id, mine); },
                              kSyncWait));
  bool conflict_copy = false;
  for (const auto& item : fs::directory_iterator(local("demo-site/docs")))
    conflict_copy = conflict_copy || item.path().filename().string().find("конфликт") != std::string::npos;
  checked("and makes no conflict copy", !conflict_copy);
}

// Editors' saves on Linux: vim's default (rename to a backup, write anew, delete the backup), a
// save in place (backupcopy=yes), and an office suite's (a lock file, a temporary file renamed
// over the document). Each keeps the file's id on the service, and nothing goes to the trash.
TEST_F(Sequences, AnEditorsSaveKeepsTheFileOnTheService) {
  ASSERT_TRUE(ready());
  struct Case {
    std::string what;
    std::string domain, folder, stored;
    std::function<int(const fs::path&)> save;
    std::string saved;  // what the file holds afterwards
  };
  // The folder lies under the temporary folder, where vim makes no backup by default.
  auto vim = [&](const fs::path& file, const std::string& options) {
    return desktop.run({"vim", "-u", "NONE", "-N", "-i", "NONE", "-es", "-c", "set backupskip= " + options, "-c",
                        "%s/^/edited: /", "-c", "wq", file.string()});
  };
  auto office = [&](const fs::path& file) {
    const fs::path lock = file.parent_path() / (".~lock." + file.filename().string() + "#");
    const fs::path temporary = file.parent_path() / "lu12345abcd.tmp";
    std::ofstream(lock) << ",user,host,17.12.2026 18:00,user;\n";
    std::ofstream(temporary, std::ios::binary) << "edited: the office suite's save\n";
    const int moved = desktop.run({"mv", "-f", temporary.string(), file.string()});
    fs::remove(lock);
    return moved;
  };
  const Case cases[] = {
      {"vim's save through a backup", "demo-site", "docs", "readme.md", [&](const fs::path& f) { return vim(f, "backupcopy=auto writebackup"); },
       "edited: # Demo site\n"},
      {"vim's save in place", "demo-site", "docs", "Отчёт за май.txt", [&](const fs::path& f) { return vim(f, "backupcopy=yes writebackup"); },
       "edited: Отчёт за май: всё по плану.\n"},
      {"an office suite's save", "demo-blog", "css", "site.css", office, "edited: the office suite's save\n"},
  };
  // The demo account starts with a file in its trash already: the saves must add none.
  const auto trashed_at_start = service->files().trash_list(account, 10).count;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto before = on_service(c.domain, c.folder, c.stored);
    ASSERT_TRUE(before);
    const fs::path file = local(c.domain + "/" + c.folder + "/" + c.stored);
    ASSERT_TRUE(Desktop::wait_until([&] { return fs::exists(file); }, kSyncWait));
    ASSERT_EQ(c.save(file), 0);
    const std::string saved = read_file(file);
    ASSERT_TRUE(saved.starts_with(c.saved)) << saved;
    checked(c.what + ": the service keeps the file's id with the new content",
            Desktop::wait_until([&] { return service_holds(c.domain, c.folder, c.stored, before->id, saved); },
                                kSyncWait));
    checked(c.what + ": nothing else of its name is on the service", live_named(c.domain, c.folder, c.stored) == 1);
    checked(c.what + ": nothing goes to the trash", service->files().trash_list(account, 10).count == trashed_at_start);
  }
  // A short wait for a late backup upload or trash, which would show here.
  std::this_thread::sleep_for(10s);
  checked("after the saves nothing more is in the trash", service->files().trash_list(account, 10).count == trashed_at_start);
  checked("vim's backup never reaches the service", !on_service("demo-site", "docs", "readme.md~"));
}

// Another device deletes the file and right after it is rewritten here: the edit goes up as a
// new file, once, instead of being offered against a version the service no longer has.
TEST_F(Sequences, AnEditOfAFileDeletedElsewhereGoesUpAsANewFile) {
  ASSERT_TRUE(ready());
  const std::string relative = "demo-blog/drafts/first post.md";
  auto gone = on_service("demo-blog", "drafts", "first post.md");
  ASSERT_TRUE(gone);
  ASSERT_EQ(devservice::sha256_hex(cat(relative)), gone->digest);
  ASSERT_TRUE(control("/files/delete", {{"id", gone->id}}));
  const std::string mine = "# First post, rewritten here\n";
  ASSERT_EQ(desktop.run({"cp", write_source("first post.md", mine).string(), local(relative).string()}), 0);
  checked("the edit arrives on the service as a file of its own", Desktop::wait_until(
                                                                       [&] {
                                                                         auto now = on_service("demo-blog", "drafts", "first post.md");
                                                                         return now && now->id != gone->id &&
                                                                                now->digest == devservice::sha256_hex(mine);
                                                                       },
                                                                       kSyncWait));
  const int uploads = requests_to("POST", "/upload");
  std::this_thread::sleep_for(20s);  // several passes and a poll
  checked("nothing is sent again afterwards", requests_to("POST", "/upload") == uploads);
  checked("the folder keeps the edit", read_file(local(relative)) == mine);
}

// A file replaced by a folder of the same name: the file is deleted on the service, the folder's
// file arrives beside it.
TEST_F(Sequences, AFileReplacedByAFolderOfItsNameIsDeletedOnTheService) {
  ASSERT_TRUE(ready());
  ASSERT_TRUE(overwrite_elsewhere("demo-site", "files", "thing", "a file named thing\n"));
  auto thing = on_service("demo-site", "files", "thing");
  ASSERT_TRUE(thing);
  ASSERT_TRUE(Desktop::wait_until([&] { return fs::is_regular_file(local("demo-site/files/thing")); }, kSyncWait));
  const std::string inner = "a file inside the folder named thing\n";
  ASSERT_EQ(desktop.run({"rm", local("demo-site/files/thing").string()}), 0);
  ASSERT_EQ(desktop.run({"mkdir", local("demo-site/files/thing").string()}), 0);
  ASSERT_EQ(desktop.run({"cp", write_source("new.txt", inner).string(), local("demo-site/files/thing/new.txt").string()}), 0);
  checked("the file goes to the service's trash", Desktop::wait_until([&] { return trashed(thing->id); }, kSyncWait));
  checked("the folder's file arrives on the service", Desktop::wait_until(
                                                          [&] {
                                                            auto record = on_service("demo-site", "files", "thing/new.txt");
                                                            return record && record->digest == devservice::sha256_hex(inner);
                                                          },
                                                          kSyncWait));
  checked("the folder stays a folder", fs::is_directory(local("demo-site/files/thing")));
}

// Names that Windows refuses are ordinary here: the demo tree's show as the service has them,
// and files made here under such names keep them when the service's feed names them back.
TEST_F(Sequences, NamesLegalHereAreNeverChangedBehindTheUsersBack) {
  ASSERT_TRUE(ready());
  for (const char* name : {"Q&A: what? why*.txt", "<draft> notes|v2.txt", "trailing dot."})
    checked(std::string("the service's ") + name + " shows under its own name", fs::exists(local("demo-site/docs/" + std::string(name))));

  const std::vector<std::string> names = {"meeting 12:30.txt", "what?.txt", "star*.txt", "trailing.", "sp "};
  const std::string content = "made here\n";
  for (const auto& name : names)
    ASSERT_EQ(desktop.run({"cp", write_source("made.txt", content).string(), local("demo-site/docs/" + name).string()}), 0);
  checked("every file arrives on the service", Desktop::wait_until(
                                                   [&] {
                                                     for (const auto& name : names)
                                                       if (!on_service("demo-site", "docs", name)) return false;
                                                     return true;
                                                   },
                                                   kSyncWait));
  // The feed's echo of the uploads: two polls after the last one.
  const int polls = requests_to("GET", "/sync/changes");
  ASSERT_TRUE(Desktop::wait_until([&] { return requests_to("GET", "/sync/changes") >= polls + 2; }, kSyncWait));
  std::this_thread::sleep_for(3s);
  for (const auto& name : names)
    checked("\"" + name + "\" keeps its name in the folder", read_file(local("demo-site/docs/" + name)) == content);
  int files = 0;
  for (const auto& item : fs::directory_iterator(local("demo-site/docs"))) files += item.is_regular_file() ? 1 : 0;
  checked("and no other name appears beside them", files == 5 + static_cast<int>(names.size()));
}

// Service files whose names meet in the folder: a file beside a folder of its name, in either
// order of arrival, and with a name of 255 bytes, which the " (id)" form must not push past the
// longest name the folder holds. Every one gets a local name, and a start lists them again
// without moving any.
TEST_F(Sequences, EveryServiceFileGetsALocalName) {
  const std::string longest(255, 'n');
  struct Made {
    std::string stored, content;
  };
  const std::vector<Made> files = {
      {"CON", "a file named CON\n"},
      {"CON/inner.txt", "inside the folder CON\n"},
      {"deep/inner.txt", "inside the folder deep\n"},
      {"deep", "a file named deep, after its folder\n"},
      {longest, "a file of the longest name\n"},
      {longest + "/inner.txt", "inside the folder of the longest name\n"},
  };
  for (const auto& file : files)
    ASSERT_TRUE(overwrite_elsewhere("demo-site", "docs", file.stored, file.content)) << file.stored.substr(0, 20);
  ASSERT_TRUE(ready());
  // Every file of the service is one file of the folder with its content.
  auto all_shown = [&] {
    std::set<std::string> contents;
    for (const auto& item : fs::recursive_directory_iterator(local("demo-site/docs")))
      if (item.is_regular_file()) contents.insert(read_file(item.path()));
    for (const auto& file : files)
      if (!contents.contains(file.content)) return false;
    return true;
  };
  checked("every file shows in the folder with its content", Desktop::wait_until(all_shown, kSyncWait));
  checked("the file CON stands beside the folder CON", fs::is_directory(local("demo-site/docs/CON")) &&
                                                           fs::is_regular_file(local("demo-site/docs/CON/inner.txt")));
  for (const auto& item : fs::directory_iterator(local("demo-site/docs")))
    checked("a name of at most 255 bytes: " + item.path().filename().string().substr(0, 40),
            item.path().filename().string().size() <= 255);

  // A restart lists everything anew and moves nothing. The page is up before the stop, so the
  // stop ends a client that has finished starting.
  ASSERT_TRUE(Desktop::wait_until([&] { return requests_to("GET", "/quota") >= 1; }, kSyncWait));
  std::this_thread::sleep_for(3s);
  ::kill(client.pid, SIGTERM);
  ASSERT_TRUE(desktop.wait_exit(client, 120s).has_value());
  const int polls = requests_to("GET", "/sync/changes");
  client = desktop.start({}, {"WEBKIT_DISABLE_COMPOSITING_MODE=1"});
  ASSERT_TRUE(Desktop::wait_until([&] { return requests_to("GET", "/sync/changes") > polls + 1; }, kSyncWait));
  checked("after a start every file still shows", all_shown());
  int shown = 0;
  for (const auto& item : fs::recursive_directory_iterator(local("demo-site/docs"))) shown += item.is_regular_file() ? 1 : 0;
  checked("and none shows twice", shown == 5 + static_cast<int>(files.size()));
}

// The file manager's Delete moves the file into the folder's desktop trash: the service sends it
// to its own trash; the file manager's restore brings it back, as the same file.
TEST_F(Sequences, TheDesktopTrashDeletesAndRestores) {
  ASSERT_TRUE(ready());
  // ASCII names: the trash's restore runs in the session's file-system daemon, whose locale here
  // is C, where it would restore any other name in the escaped form it shows.
  struct Case {
    std::string what, domain, folder, stored;
    bool read_first;
  };
  const Case cases[] = {{"a file read here", "demo-site", "docs", "readme.md", true},
                        {"a cloud-only file", "demo-blog", "css", "site.css", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto before = on_service(c.domain, c.folder, c.stored);
    ASSERT_TRUE(before);
    const std::string relative = c.domain + "/" + c.folder + "/" + c.stored;
    if (c.read_first) {
      ASSERT_EQ(devservice::sha256_hex(cat(relative)), before->digest);
    }
    std::string said;
    checked(c.what + ": gio trash moves it to the desktop trash", gio({"trash", local(relative).string()}, &said) == 0);
    checked(c.what + ": it leaves the folder", !fs::exists(local(relative)));
    checked(c.what + ": the service sends it to its trash",
            Desktop::wait_until([&] { return trashed(before->id); }, kSyncWait));

    std::string listed;
    ASSERT_EQ(gio({"trash", "--list"}, &listed), 0);
    // The trash holds this one file: the one before it was restored already.
    std::vector<std::string> uris;
    std::istringstream lines(listed);
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) uris.push_back(line.substr(0, line.find('\t')));
    ASSERT_EQ(uris.size(), 1u) << listed;
    const std::string uri = uris.front();
    checked(c.what + ": gio trash --restore brings it back", gio({"trash", "--restore", uri}) == 0);
    checked(c.what + ": the service brings back the same file",
            Desktop::wait_until([&] { return service_holds(c.domain, c.folder, c.stored, before->id, cat(relative)); },
                                kSyncWait));
    checked(c.what + ": it reads as before", devservice::sha256_hex(cat(relative)) == before->digest);
  }
  std::this_thread::sleep_for(10s);  // passes and a poll
  checked("nothing of the desktop trash is uploaded", requests_to("POST", "/upload") == 0);
}

// The layer's records and the files' bytes live on a file system of their own, small enough to
// fill: while it is full, every look at a file's state through the mount still answers from the
// records, and once there is room again the edits made meanwhile reach the service.
class FullDisk : public Sequences {
 protected:
  // A 64 MiB file system holding the sync folder and the layer's folder, before the client
  // starts; false (with the test skipped) where this process may not mount one.
  bool mount_small_disk() {
    if (::geteuid() != 0) return false;
    small = desktop.root() / "small-disk";
    fs::create_directories(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64m,mode=0700") != 0) {
      ADD_FAILURE() << "tmpfs over " << small << ": " << std::strerror(errno);
      return false;
    }
    mounted = true;
    desktop.place_sync_files(small);
    return true;
  }

  // Writes a filler until the file system refuses even one more byte.
  bool fill() {
    const int fd = ::open(filler().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::string block(1 << 20, 'x');
    for (std::size_t piece : {std::size_t{1} << 20, std::size_t{4096}, std::size_t{1}}) {
      while (::write(fd, block.data(), piece) == static_cast<ssize_t>(piece)) {
      }
    }
    const bool full = errno == ENOSPC;
    ::close(fd);
    return full;
  }

  fs::path filler() const { return small / "filler"; }

  void TearDown() override {
    if (mounted) {
      // The client's files are on the small file system: it ends before that goes.
      if (client.pid > 0) desktop.stop(client);
      ::umount2(small.c_str(), MNT_DETACH);
    }
    Sequences::TearDown();
  }

  fs::path small;
  bool mounted = false;
};

TEST_F(FullDisk, LooksAtAFilesStateAnswerWhileTheDiskIsFull) {
  if (!mount_small_disk()) {
    if (!HasFailure()) GTEST_SKIP() << "mounting a small file system needs root";
    return;
  }
  ASSERT_TRUE(ready());
  const std::string relative = "demo-site/docs/readme.md";
  const auto before = on_service("demo-site", "docs", "readme.md");
  ASSERT_TRUE(before);
  ASSERT_EQ(devservice::sha256_hex(cat(relative)), before->digest);
  ASSERT_TRUE(Desktop::wait_until([&] { return attribute(local(relative), "user.varnotek.in_sync") == "yes"; }, kSyncWait));

  ASSERT_TRUE(fill()) << "the small file system did not fill";
  // Each edit rewrites bytes the file already has (no room is needed for them) and makes the
  // next look record a change: over many edits those records outgrow whatever room the last
  // page of the layer's journal had left.
  std::string content = cat(relative);
  ASSERT_GE(content.size(), 4u);
  int refused_edits = 0, unanswered = 0;
  for (int edit = 0; edit < 60; ++edit) {
    const std::string stamp = "E" + std::to_string(100 + edit);
    const int fd = ::open(local(relative).c_str(), O_WRONLY | O_CLOEXEC);
    const bool written = fd >= 0 && ::pwrite(fd, stamp.data(), 4, 0) == 4;
    if (fd >= 0) ::close(fd);
    if (!written) {
      ++refused_edits;
      continue;
    }
    content.replace(0, 4, stamp);
    char value[64];
    if (::getxattr(local(relative).c_str(), "user.varnotek.state", value, sizeof value) < 0) ++unanswered;
  }
  checked("edits of bytes the file has are taken while the disk is full", refused_edits == 0);
  checked("every look at the file's state answers while the disk is full", unanswered == 0);
  checked("the folder shows the last edit", cat(relative) == content);

  fs::remove(filler());
  checked("with room again the last edit reaches the service, as the same file",
          Desktop::wait_until([&] { return service_holds("demo-site", "docs", "readme.md", before->id, content); },
                              kSyncWait));
  checked("and the file is in sync again",
          Desktop::wait_until([&] { return attribute(local(relative), "user.varnotek.in_sync") == "yes"; }, kSyncWait));
}

}  // namespace
}  // namespace vt::e2e
