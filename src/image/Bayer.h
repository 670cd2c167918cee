// Bayer phase rules shared by every step that tells the color sites of a raw frame apart.
// A Bayer mode 0..3 fixes the phases of memory row 0 and column 0; phases flip from one row
// (column) to the next, so they are the parity of the pixel position shifted by the mode.
#pragma once

namespace korvel::image {

enum class BayerSite { Green, Blue, Red };

constexpr int RowPhase(int bayerMode, int y) {
    return ((bayerMode & 1) + y) & 1;
}
constexpr int ColumnPhase(int bayerMode, int x) {
    return (((bayerMode >> 1) & 1) + x) & 1;
}

// The color site the demosaic and white balance see at (x, y): row phase 0 holds green and
// blue, row phase 1 red and green, so mode 0 reads G B / R G over the first two rows.
constexpr BayerSite SiteAt(int bayerMode, int x, int y) {
    int row = RowPhase(bayerMode, y);
    int column = ColumnPhase(bayerMode, x);
    if (row == column)
        return BayerSite::Green;
    return row == 0 ? BayerSite::Blue : BayerSite::Red;
}

// A mirrored frame starts on the other row (column) of the Bayer cell: a vertical mirror
// swaps modes 0<->1 and 2<->3, then a horizontal one 0<->2 and 1<->3. Whether the sensor or
// the software mirrors makes no difference.
constexpr int CorrectedBayerMode(int bayerMode, bool mirrorV, bool mirrorH) {
    int mode = bayerMode & 3;
    if (mirrorV)
        mode ^= 1;
    if (mirrorH)
        mode ^= 2;
    return mode;
}

} // namespace korvel::image
