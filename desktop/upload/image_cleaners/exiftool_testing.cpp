/*
 * Lets the tests ask exiftool what a file contains. exiftool_tags writes the bytes to a temporary
 * file, has run_and_read start the program and collect its standard output, and turns the JSON
 * into a flat map. metadata_tags then picks the entries that count as metadata from that map.
 */
#include "desktop/upload/image_cleaners/exiftool_testing.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

// POSIX leaves this declaration to the program; it hands the tests' environment on to exiftool.
extern char** environ;

namespace vt::upload::testing {
namespace {

Result<std::string> run_and_read(std::vector<std::string> arguments) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return fail("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  // The pointers refer to the strings in the by-value parameter, which stay in place until the
  // call returns.
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  // posix_spawnp returns the error number itself instead of setting errno.
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    return fail("exiftool cannot be started: install libimage-exiftool-perl");
  }
  std::string output;
  char buffer[4096];
  // read returns 0 only when no write end is open, so the parent's copy is closed before this
  // loop. Reading comes before waitpid because a child facing a full pipe would never exit.
  for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    output.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // exiftool exits with 1 for a file it finds nothing in; its JSON still tells what it read.
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) return fail("exiftool failed");
  return output;
}

// Strings go in without JSON quotes; a number such as 6 becomes "6", and lists or structures
// become their JSON text.
std::string value_text(const nlohmann::json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

}  // namespace

Result<TagMap> exiftool_tags(const Bytes& file) {
  // A writable array, because mkstemp replaces the X characters with the name it chose.
  char pattern[] = "/tmp/vt-exiftool-XXXXXX";
  const int fd = ::mkstemp(pattern);
  if (fd < 0) return fail("mkstemp failed");
  ::close(fd);
  {
    // The inner block closes the stream, so the data is on file before exiftool opens it.
    std::ofstream out(pattern, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  // Asks for JSON with duplicate and unknown tags, the specific group in each key, plain numbers
  // and structured XMP.
  auto output = run_and_read({"exiftool", "-j", "-a", "-u", "-G1", "-n", "-struct", pattern});
  ::unlink(pattern);
  if (!output) return output.error();
  // With exceptions off, unreadable text gives a discarded value, which the array check below
  // rejects.
  auto parsed = nlohmann::json::parse(*output, nullptr, false);
  if (!parsed.is_array() || parsed.empty() || !parsed[0].is_object()) return fail("exiftool output: " + *output);
  TagMap tags;
  for (const auto& [key, value] : parsed[0].items()) tags[key] = value_text(value);
  return tags;
}

std::vector<std::string> metadata_tags(const TagMap& tags) {
  // Compared as prefixes, so "XMP" also covers groups such as "XMP-exif".
  static const std::vector<std::string> kMetadataGroups = {"IFD0", "IFD1", "ExifIFD", "GPS", "InteropIFD",
                                                           "IPTC", "Photoshop", "MakerNotes", "XMP"};
  static const std::vector<std::string> kTextTags = {"Comment", "Author", "Description", "Title", "Software",
                                                     "Copyright", "ModifyDate", "CreateDate", "Caption",
                                                     "Make", "Model", "DateTimeOriginal", "Artist"};
  std::vector<std::string> found;
  for (const auto& [key, value] : tags) {
    const auto colon = key.find(':');
    // Skips keys without a group, such as SourceFile.
    if (colon == std::string::npos) continue;
    const std::string group = key.substr(0, colon);
    const std::string tag = key.substr(colon + 1);
    // The orientation block that the JPEG cleaner writes back on purpose.
    if (tag == "Orientation" || (group == "IFD0" && tag == "ExifByteOrder")) continue;
    // Drops what describes the program, the temporary file and the file format, but keeps
    // File:Comment, where a JPEG comment shows up.
    if (group == "ExifTool" || group == "System" || (group == "File" && tag != "Comment")) continue;
    // Catches GPS values outside the GPS group as well, such as Composite:GPSPosition.
    bool metadata = tag.find("GPS") != std::string::npos;
    for (const auto& prefix : kMetadataGroups) metadata = metadata || group.rfind(prefix, 0) == 0;
    for (const auto& text : kTextTags) metadata = metadata || tag == text;
    if (metadata) found.push_back(key + "=" + value);
  }
  return found;
}

}  // namespace vt::upload::testing
