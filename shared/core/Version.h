#pragma once

// The software's version, as the run record, MQTT and the windows name it.

#ifndef BROVIK_VERSION
#define BROVIK_VERSION "0"
#endif

namespace brovik {

// "Brovik 2.0".
inline constexpr const char* SoftwareVersion = "Brovik " BROVIK_VERSION;

} // namespace brovik
