// The per-frame request record the camera core hands to the transport, and the frame header
// that precedes every frame on the bulk endpoint.
#pragma once

#include <cstdint>

namespace korvel {

inline constexpr uint32_t kFrameHeaderSize = 64;
// Little-endian 32-bit words of the frame header that the library reads.
inline constexpr uint32_t kHeaderPayloadLength = 16;
inline constexpr uint32_t kHeaderFrameNumber = 32;

struct FrameTransfer {
    uint8_t header[kFrameHeaderSize] = {};
    uint32_t frameNumberCopy = 0;
    uint8_t* buffer = nullptr;  // the staging buffer
    uint32_t capacity = 0;      // bytes available in buffer
    uint32_t expectedBytes = 0; // bytes of one frame (the alternate payload read only)
};

} // namespace korvel
