// Narrow (UTF-8) and wide (UTF-16) strings. Conversions fail on invalid input rather than
// guessing, so the wide exports can report the failure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvel::platform {

// nullopt for malformed UTF-8 (bad sequences, overlong forms, surrogates, beyond U+10FFFF).
std::optional<std::u16string> to_utf16(std::string_view utf8);
// nullopt for unpaired surrogates.
std::optional<std::string> from_utf16(std::u16string_view utf16);

} // namespace korvel::platform
