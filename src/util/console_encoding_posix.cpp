#include "util/console_encoding.hpp"

namespace zeve::console {

void UseUtf8Output() {}  // terminals take the bytes as they are

}  // namespace zeve::console
