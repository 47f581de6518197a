// The reason of a system error (an errno value) in Russian, for messages.
#pragma once
#include <string>

namespace t32::platform {

std::string ErrorText(int err);

}  // namespace t32::platform
