#pragma once

#include <string_view>

namespace quillon {

// Sends one line to the bound log function, if any; safe from any thread.
void Log(std::string_view line);

}  // namespace quillon
