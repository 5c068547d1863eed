#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace tovalnex {

// A size for error texts: "512 bytes", "64 MB", "448.5 MB" (1 MB = 1024 * 1024 bytes).
inline std::string describe_size(std::uint64_t bytes) {
  constexpr std::uint64_t kMegabyte = std::uint64_t{1024} * 1024;
  if (bytes < kMegabyte) return std::to_string(bytes) + " bytes";
  if (bytes % kMegabyte == 0) return std::to_string(bytes / kMegabyte) + " MB";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / kMegabyte);
  return text;
}

}  // namespace tovalnex
