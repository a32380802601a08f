// The Windows error codes that the platform layers report, in one place so that a caller
// can use several layers at once. Failures carry them in Failure::code.
#pragma once

#include <cstdint>

namespace vt::platform {

// The constants stand in ascending order of value. ERROR_GEN_FAILURE, ERROR_BAD_EXE_FORMAT and
// ERROR_CANCELLED are defined in shell_exec.h, in this same namespace but as long; that header
// includes this one, so adding any of them here too would be a redefinition.
inline constexpr std::uint32_t ERROR_FILE_NOT_FOUND = 2;
inline constexpr std::uint32_t ERROR_PATH_NOT_FOUND = 3;
inline constexpr std::uint32_t ERROR_ACCESS_DENIED = 5;
inline constexpr std::uint32_t ERROR_NOT_SAME_DEVICE = 17;
// The fake child starter pairs this code with the text of ETXTBSY, and the install job's tests
// expect a start that fails with it to be tried again.
inline constexpr std::uint32_t ERROR_SHARING_VIOLATION = 32;
inline constexpr std::uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr std::uint32_t ERROR_BROKEN_PIPE = 109;
inline constexpr std::uint32_t ERROR_DISK_FULL = 112;
inline constexpr std::uint32_t ERROR_DIR_NOT_EMPTY = 145;
inline constexpr std::uint32_t ERROR_ALREADY_EXISTS = 183;
inline constexpr std::uint32_t ERROR_BAD_FILE_TYPE = 222;
inline constexpr std::uint32_t ERROR_NO_DATA = 232;
// The cloud codes are not one unbroken range (364 is followed by 376, 396 by 426), so test for
// them by name rather than by bounds.
inline constexpr std::uint32_t ERROR_CLOUD_FILE_PROVIDER_NOT_RUNNING = 362;
inline constexpr std::uint32_t ERROR_CLOUD_FILE_METADATA_CORRUPT = 363;
inline constexpr std::uint32_t ERROR_CLOUD_FILE_METADATA_TOO_LARGE = 364;
inline constexpr std::uint32_t ERROR_NOT_A_CLOUD_FILE = 376;
inline constexpr std::uint32_t ERROR_CLOUD_FILE_NOT_IN_SYNC = 377;
inline constexpr std::uint32_t ERROR_CLOUD_FILE_ALREADY_CONNECTED = 378;
inline constexpr std::uint32_t ERROR_CLOUD_FILE_NOT_SUPPORTED = 379;
inline constexpr std::uint32_t ERROR_CLOUD_FILE_INVALID_REQUEST = 380;
inline constexpr std::uint32_t ERROR_CLOUD_FILE_UNSUCCESSFUL = 389;
inline constexpr std::uint32_t ERROR_CLOUD_FILE_NOT_UNDER_SYNC_ROOT = 390;
inline constexpr std::uint32_t ERROR_CLOUD_FILE_IN_USE = 391;
inline constexpr std::uint32_t ERROR_CLOUD_FILE_PINNED = 392;
inline constexpr std::uint32_t ERROR_CLOUD_FILE_REQUEST_ABORTED = 393;
// Separate from ERROR_ACCESS_DENIED: a check for 5 does not catch 395.
inline constexpr std::uint32_t ERROR_CLOUD_FILE_ACCESS_DENIED = 395;
inline constexpr std::uint32_t ERROR_CLOUD_FILE_INCOMPATIBLE_HARDLINKS = 396;
inline constexpr std::uint32_t ERROR_CLOUD_FILE_REQUEST_TIMEOUT = 426;
inline constexpr std::uint32_t ERROR_INVALID_FLAGS = 1004;
inline constexpr std::uint32_t ERROR_BADDB = 1009;
inline constexpr std::uint32_t ERROR_CANTWRITE = 1013;
inline constexpr std::uint32_t ERROR_IO_DEVICE = 1117;
// A different value from ERROR_FILE_NOT_FOUND: 1168 against 2.
inline constexpr std::uint32_t ERROR_NOT_FOUND = 1168;
inline constexpr std::uint32_t ERROR_NO_SUCH_LOGON_SESSION = 1312;
inline constexpr std::uint32_t ERROR_BAD_USERNAME = 2202;

}  // namespace vt::platform
