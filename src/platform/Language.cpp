/*
 * Returns 1041 when the first non-empty variable of LC_ALL, LC_MESSAGES and LANG begins with "ja",
 * else 1033.
 */
#include "platform/Language.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace korvel::platform {

int system_language() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0')
            return std::strncmp(value, "ja", 2) == 0 ? 1041 : 1033;
    }
    return 1033;
}

} // namespace korvel::platform
