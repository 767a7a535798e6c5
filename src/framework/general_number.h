#pragma once

#include <string>

namespace ravix {

// A number as the shell's log texts and user agents show it: up to 7
// significant digits, "." as the decimal separator, no trailing zeros
// ("0.5", "1.234568E+07", "1E-05").
std::string GeneralNumber(double value);

}  // namespace ravix
