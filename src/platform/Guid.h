// A device interface class identifier, laid out as the original 16-byte GUID.
#pragma once

#include <array>
#include <cstdint>

namespace korvel::platform {

struct Guid {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    std::array<uint8_t, 8> data4{};

    friend bool operator==(const Guid&, const Guid&) = default;
};

} // namespace korvel::platform
