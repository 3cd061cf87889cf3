// The operating-system and processor names this build reports in update checks, so the backend
// offers the release built for the same target ("linux"/"amd64", "windows"/"amd64", ...).
#pragma once

#include <string_view>

namespace zeve::autoupdate {

std::string_view operatingSystemName();
std::string_view architectureName();

}  // namespace zeve::autoupdate
