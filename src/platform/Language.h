// The user's language as a Windows language id: the dialogs choose Japanese or English by it.
#pragma once

namespace korvel::platform {

// 1041 (Japanese) when LC_ALL, LC_MESSAGES or LANG (the first one set) starts with "ja",
// else 1033 (English, United States).
int system_language();

} // namespace korvel::platform
