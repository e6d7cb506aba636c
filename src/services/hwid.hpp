#pragma once
// The machine's hardware id, sent with the sign-in, the hardware-id submission and the
// GML sign-in.

#include <string>

namespace services::hwid {

// The input hashed when PROCESSOR_IDENTIFIER is unset, not UTF-8 or blank.
inline constexpr const char* kFallbackInput = "tarnvel_launcher_unknown_hwid_v2";

// SHA-256 of PROCESSOR_IDENTIFIER (the whole value, untrimmed) or of the fallback input,
// as 64 upper-case hex digits. Reads the environment at every call.
std::string current_hwid();

}  // namespace services::hwid
