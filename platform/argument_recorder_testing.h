// For tests that start real programs: a stand-in program that records the argument vector it
// was given, byte for byte, so a test sees exactly what arrived.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace vt::platform::testing_support {

// Writes the recorder into `folder` and returns its path. When run, it writes each argument it
// got, NUL-terminated, and then its working folder to `folder`/args, in one rename, so a
// reader never sees half a record.
inline std::string write_recorder(const std::string& folder) {
  const std::string script = folder + "/recorder";
  std::ofstream(script) << "#!/bin/sh\n"
                           "out='" << folder << "/args'\n"
                           "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$out.tmp\"\n"
                           "pwd >> \"$out.tmp\"\n"
                           "mv \"$out.tmp\" \"$out\"\n";
  ::chmod(script.c_str(), 0755);
  return script;
}

// The arguments the recorder in `folder` got, and its working folder where asked.
inline std::vector<std::string> read_recorded(const std::string& folder,
                                              std::string* working = nullptr) {
  std::ifstream in(folder + "/args", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  for (size_t nul; (nul = all.find('\0', start)) != std::string::npos; start = nul + 1) {
    args.push_back(all.substr(start, nul - start));
  }
  if (working) *working = all.substr(start, all.size() - start - 1);
  return args;
}

// A detached program runs on its own; give it a bounded time to leave its record.
inline bool wait_for_file(const std::string& path) {
  for (int i = 0; i < 500; ++i) {
    if (std::filesystem::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace vt::platform::testing_support
