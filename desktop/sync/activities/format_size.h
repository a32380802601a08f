// Byte counts as the engine's log lines and notices show them.
#pragma once

#include <cstdint>
#include <string>

namespace vt::sync {

// Base-1024 units with one decimal from 1 KiB on: "512 Б", "1.2 КБ", "1024.0 ГБ" (the unit
// translated).
std::string format_size(std::uint64_t bytes);

}  // namespace vt::sync
