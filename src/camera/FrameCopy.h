// Copy-out of a raw frame with the sensor's readout orientation undone: rows in either order,
// samples of each row in either order. 16-bit samples always move as whole words.
#pragma once

#include <cstdint>

namespace korvel::camera {

// Whether the copy reverses the row order and the samples within a row, for the sensor driver's
// orientation code and the caller's bottomUp flag.
struct Orientation {
    bool reverseRows = false;
    bool reverseSamples = false;
};
Orientation OrientationFor(int orientationCode, int bottomUp);

// Copies width x height samples of bytesPerSample (1 or 2) bytes from src to dst, which must
// not overlap; rows are packed without padding in both.
void CopyOriented(uint8_t* dst, const uint8_t* src, int width, int height, int bytesPerSample,
                  Orientation orientation);

} // namespace korvel::camera
