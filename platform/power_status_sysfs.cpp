#include <charconv>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/power_status.h"

namespace vt::platform {
namespace {

namespace fs = std::filesystem;

// One attribute of a supply, trimmed; none when it is missing or the driver refuses the read
// (some batteries answer ENODATA for a charge they do not know).
std::optional<std::string> attribute(const fs::path& supply, const char* name) {
  std::ifstream in(supply / name);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  const auto first = line.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  const auto last = line.find_last_not_of(" \t\r\n");
  return line.substr(first, last - first + 1);
}

std::optional<long> number_attribute(const fs::path& supply, const char* name) {
  auto text = attribute(supply, name);
  if (!text) return std::nullopt;
  long value = 0;
  const char* end = text->data() + text->size();
  auto [stop, error] = std::from_chars(text->data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

// Mains adapters and USB ports (USB, USB_C, USB_PD and the other USB kinds) feed the computer.
bool is_line_supply(std::string_view type) { return type == "Mains" || type.starts_with("USB"); }

struct Survey {
  int line_supplies = 0;
  bool line_online = false;
  int batteries = 0;
  bool charging = false;
  bool discharging = false;
  bool held_full = false;  // "Full" or "Not charging": the charger is there but not needed
  long capacity_sum = 0;
  int capacities = 0;
};

void add_supply(Survey& survey, const fs::path& supply) {
  auto type = attribute(supply, "type");
  if (!type) return;
  // A wireless mouse or a headset reports its own battery here; it does not power the computer.
  if (attribute(supply, "scope") == "Device") return;
  if (is_line_supply(*type)) {
    ++survey.line_supplies;
    if (number_attribute(supply, "online").value_or(0) > 0) survey.line_online = true;
    return;
  }
  if (*type != "Battery") return;
  if (number_attribute(supply, "present") == 0) return;  // an empty bay
  ++survey.batteries;
  auto status = attribute(supply, "status").value_or("");
  if (status == "Charging") survey.charging = true;
  if (status == "Discharging") survey.discharging = true;
  if (status == "Full" || status == "Not charging") survey.held_full = true;
  if (auto capacity = number_attribute(supply, "capacity"); capacity && *capacity >= 0 && *capacity <= 100) {
    survey.capacity_sum += *capacity;
    ++survey.capacities;
  }
}

std::uint8_t ac_line_status(const Survey& survey) {
  if (survey.line_supplies > 0) return survey.line_online ? AC_LINE_ONLINE : AC_LINE_OFFLINE;
  // Without a line supply of its own (some firmware lists none) the battery tells.
  if (survey.batteries == 0) return AC_LINE_ONLINE;  // it runs, and nothing else could feed it
  if (survey.discharging) return AC_LINE_OFFLINE;
  if (survey.charging || survey.held_full) return AC_LINE_ONLINE;
  return AC_LINE_UNKNOWN;
}

SystemPowerStatus status_of(const Survey& survey) {
  SystemPowerStatus status;
  status.ACLineStatus = ac_line_status(survey);
  if (survey.batteries == 0) {
    status.BatteryFlag = BATTERY_FLAG_NO_BATTERY;
    status.BatteryLifePercent = BATTERY_PERCENTAGE_UNKNOWN;
    return status;
  }
  std::uint8_t flag = 0;
  if (survey.capacities > 0) {
    const auto percent = static_cast<std::uint8_t>(survey.capacity_sum / survey.capacities);
    status.BatteryLifePercent = percent;
    if (percent > 66) flag = BATTERY_FLAG_HIGH;
    else if (percent < 5) flag = BATTERY_FLAG_CRITICAL;
    else if (percent < 33) flag = BATTERY_FLAG_LOW;
  } else if (!survey.charging) {
    status.BatteryFlag = BATTERY_FLAG_UNKNOWN;
    return status;
  }
  if (survey.charging) flag |= BATTERY_FLAG_CHARGING;
  status.BatteryFlag = flag;
  return status;
}

class SysfsPowerStatus final : public PowerStatus {
 public:
  explicit SysfsPowerStatus(fs::path folder) : folder_(std::move(folder)) {}

  Result<SystemPowerStatus> system_power_status() override {
    std::error_code error;
    fs::directory_iterator entries(folder_, error);
    if (error) {
      return fail("Cannot list the power supplies in " + folder_.string() + ": " + error.message(),
                  FailureKind::Unavailable, error.value());
    }
    Survey survey;
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
      if (error) break;
      // The kernel lists each supply as a link to its device's folder.
      if (entries->is_directory(error)) add_supply(survey, entries->path());
    }
    if (error) {
      return fail("Cannot list the power supplies in " + folder_.string() + ": " + error.message(),
                  FailureKind::Unavailable, error.value());
    }
    return status_of(survey);
  }

 private:
  fs::path folder_;
};

}  // namespace

std::unique_ptr<PowerStatus> make_sysfs_power_status(std::filesystem::path folder) {
  return std::make_unique<SysfsPowerStatus>(std::move(folder));
}

}  // namespace vt::platform
