// The two operator switches for edge-token rotation through the heartbeat, read from the
// environment once when the worker is made.
#pragma once

#include <cstdint>
#include <string_view>

namespace zeve::workers {

inline constexpr const char* kRotateOnStartEnv = "ZEVE_ROTATE_ZEVE_TOKEN_ON_START";
inline constexpr const char* kRotateEveryHoursEnv = "ZEVE_ROTATE_ZEVE_TOKEN_EVERY_HOURS";

struct RotationSettings {
  bool rotateOnStart = false;    // ask until one request has been answered with 200
  int64_t rotateEveryHours = 0;  // 0: no periodic rotation
};

// Only the exact text "1" (after trimming) turns rotation on start on.
bool ParseRotateOnStart(std::string_view value);
// A decimal integer with an optional sign (after trimming); empty, unreadable, zero or negative
// values give 0.
int64_t ParseRotateEveryHours(std::string_view value);

RotationSettings RotationSettingsFromEnv();

}  // namespace zeve::workers
