#include "common/platform/windows/windows_error_text.h"

#include "common/system_error.h"

namespace vx {

std::string windows_error_text(DWORD code) { return SystemError::windows({}, code).message(); }

}  // namespace vx
