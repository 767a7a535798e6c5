/*
 * Formats through %.7G; the longest text, such as -1.234568E-308, needs 14 characters plus the
 * terminator.
 */
#include "framework/general_number.h"

#include <cstdio>

namespace ravix {

std::string GeneralNumber(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.7G", value);
  return text;
}

}  // namespace ravix
