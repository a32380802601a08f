// Reads and writes whole files byte for byte, so a test sees exactly what the settings code
// left on the disk.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vt::core::testing {

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace vt::core::testing
