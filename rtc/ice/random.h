// ICE credentials drawn from the library's kernel-backed random source.
#pragma once

#include "rtc/core/random.h"

#include <cstddef>
#include <string>

namespace rtc::ice {

// `length` characters from the ice-char set (ALPHA / DIGIT / "+" / "/").
std::string random_ice_chars(size_t length);

} // namespace rtc::ice
