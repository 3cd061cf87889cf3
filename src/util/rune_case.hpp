// Lower-casing one Unicode character beyond ASCII, by the system's Unicode tables.
#pragma once

namespace zeve::text {

// The lower-case form of r, or r itself when it has none (or the tables are missing).
char32_t SystemLowerRune(char32_t r);

}  // namespace zeve::text
