// Sets the time zone (TZ) for a scope and puts the old value, or its
// absence, back at the end. On Windows TZ reaches only the C runtime
// (localtime, mktime): the Windows API, and so the module, keeps the
// system's zone.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "portable_env.h"

namespace testsupport {

class TimeZoneScope {
 public:
  TimeZoneScope() {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
  }
  explicit TimeZoneScope(const char* zone) : TimeZoneScope() { Use(zone); }
  ~TimeZoneScope() {
    if (saved_) SetEnv("TZ", saved_->c_str()); else UnsetEnv("TZ");
  }
  TimeZoneScope(const TimeZoneScope&) = delete;
  TimeZoneScope& operator=(const TimeZoneScope&) = delete;

  void Use(const char* zone) { SetEnv("TZ", zone); }

 private:
  std::optional<std::string> saved_;
};

}  // namespace testsupport
