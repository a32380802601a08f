// Where the computer's power comes from, in the terms of the Windows system power status that
// the auto-pause relies on: the AC line status, the battery flags and the charge. On Linux the
// answer comes from the kernel's power-supply class in sysfs, so it needs no power daemon;
// tests point it at a tree of their own or use FakePowerStatus.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "base/result.h"

namespace vt::platform {

// ACLineStatus values.
inline constexpr std::uint8_t AC_LINE_OFFLINE = 0;
inline constexpr std::uint8_t AC_LINE_ONLINE = 1;
inline constexpr std::uint8_t AC_LINE_UNKNOWN = 255;

// BatteryFlag bits and values. Without a level bit the charge is between 33 and 66 percent.
inline constexpr std::uint8_t BATTERY_FLAG_HIGH = 1;      // above 66 percent
inline constexpr std::uint8_t BATTERY_FLAG_LOW = 2;       // below 33 percent
inline constexpr std::uint8_t BATTERY_FLAG_CRITICAL = 4;  // below 5 percent
inline constexpr std::uint8_t BATTERY_FLAG_CHARGING = 8;
inline constexpr std::uint8_t BATTERY_FLAG_NO_BATTERY = 128;
inline constexpr std::uint8_t BATTERY_FLAG_UNKNOWN = 255;

inline constexpr std::uint8_t BATTERY_PERCENTAGE_UNKNOWN = 255;

struct SystemPowerStatus {
  std::uint8_t ACLineStatus = AC_LINE_UNKNOWN;
  std::uint8_t BatteryFlag = BATTERY_FLAG_UNKNOWN;
  std::uint8_t BatteryLifePercent = BATTERY_PERCENTAGE_UNKNOWN;

  bool operator==(const SystemPowerStatus&) const = default;
};

class PowerStatus {
 public:
  virtual ~PowerStatus() = default;
  // The status now, or a failure when the system could not be asked.
  virtual Result<SystemPowerStatus> system_power_status() = 0;
};

inline const std::filesystem::path kSysfsPowerSupplyFolder = "/sys/class/power_supply";

// The power supplies listed in `folder` (one sub-folder per supply, as the kernel lays them
// out). Batteries of attached devices (a mouse, a headset) are not the system's battery. The
// AC line is online when a mains or USB supply is online; with no such supply the system
// battery's charging state tells, and with no system battery at all the computer must be on
// mains. A folder that cannot be listed is a failure.
std::unique_ptr<PowerStatus> make_sysfs_power_status(std::filesystem::path folder = kSysfsPowerSupplyFolder);

}  // namespace vt::platform
