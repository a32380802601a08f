// Failures of the cloud-files layer: each carries its result code (Failure::code) and the text a
// message shows for it: the system's message, a blank, and the code as "(0x" and eight
// upper-case hexadecimal digits), or the code alone when the layer has no message for it.
#pragma once

#include <string>

#include "base/failure.h"
#include "platform/cloud_files/cf_types.h"

namespace vt::platform {

// The translated text of a result code, as described above.
std::string system_error_text(HRESULT hr);

// A failure for a result code; `kind` is derived from the code.
Failure cf_failure(HRESULT hr);
inline Failure win32_failure(std::uint32_t code) { return cf_failure(hresult_from_win32(code)); }

// The result code a failure of this layer carries.
inline HRESULT hresult_of(const Failure& failure) { return static_cast<HRESULT>(static_cast<std::uint32_t>(failure.code)); }

// The Win32 code for an errno value from the file system.
std::uint32_t win32_from_errno(int error);

}  // namespace vt::platform
