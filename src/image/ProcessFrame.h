// ProcessFrame: the fixed order of steps that turns a raw frame, once unpacked, into the output
// image of the color mode. The caller (the SDK object) holds the image lock and passes its
// buffers and settings explicitly; the steps that belong to the image adjustments and the
// defect mask come in through FrameSteps, whose defaults leave the frame alone.
#pragma once

#include "image/DibImage.h"
#include "platform/Sync.h"

namespace korvel::image {

// The image buffers the pipeline reads and writes; owned by the caller.
struct ImageBuffers {
    DibImage* raw8 = nullptr;  // 8-bit raw, the output of color index 0
    DibImage* raw16 = nullptr; // 16-bit raw, the output of color index 1
    DibImage* color24 = nullptr;
    DibImage* color32 = nullptr;
    DibImage* color48 = nullptr;
    DibImage* color64 = nullptr;
    DibImage* spare = nullptr; // the output's format, for steps that need a second copy
};

// Gives the buffers of a color index their storage for an output size: the 8-bit raw buffer
// for indexes 0..3, the 16-bit one for 1, 4, 5, the 24-bit one for all but 1, the 32-, 48-
// and 64-bit ones for 3, 4, 5, and the spare buffer the output's format. 1, or 0 when an
// index, a buffer or an allocation is missing.
int SizeImageBuffers(ImageBuffers& buffers, int colorIndex, int width, int height);

// The buffer that holds the raw frame for a color index, and the one the application reads.
DibImage* RawBuffer(const ImageBuffers& buffers, int colorIndex);
DibImage* OutputBuffer(const ImageBuffers& buffers, int colorIndex);

struct FrameSettings {
    int colorIndex = 0;
    int bayerMode = 2;    // as the user set it; the demosaic corrects it for mirroring
    bool mirrorH = false; // requested mirrors
    bool mirrorV = false;
    bool sensorMirrorsH = true; // what the sensor does by itself
    bool sensorMirrorsV = true;
    int redGain = 100; // Bayer gains, 0..400, 100 = unity
    int greenGain = 100;
    int blueGain = 100;
    bool bayerGainAuto = false;
    int autoIris = 0; // 0 off, 1 exposure, 2 gain
    bool maskFilter = false;
    bool dotFilter = false;
    int threads = 1; // row bands for the demosaic
};

// The steps around raw-to-image conversion that other parts of the pipeline provide.
class FrameSteps {
public:
    virtual ~FrameSteps() = default;
    // Exposure or gain control from the raw frame (auto-iris setting 1 or 2).
    virtual void AutoIris(DibImage& raw) { (void)raw; }
    // Flat-field and defect-pixel correction; called with the configuration lock held.
    virtual void MaskCorrect(DibImage& raw) { (void)raw; }
    virtual void DotFilter(DibImage& raw, int threshold) {
        (void)raw;
        (void)threshold;
    }
    // Gray gains and offsets, or the color-to-gray conversion (through the 24-bit buffer),
    // for color indexes 0 and 1; the Bayer mode is the one the user set, not corrected for
    // mirroring.
    virtual void GrayStep(DibImage& raw, int colorIndex, int bayerMode,
                          const ImageBuffers& buffers) {
        (void)raw;
        (void)colorIndex;
        (void)bayerMode;
        (void)buffers;
    }
    // White balance ahead of the demosaic when the Bayer gains are automatic: replaces the
    // three gains (and stores them where the settings live).
    virtual void WhiteBalance(const DibImage& raw, int correctedBayerMode, int& red, int& green,
                              int& blue) {
        (void)raw;
        (void)correctedBayerMode;
        (void)red;
        (void)green;
        (void)blue;
    }
    // Hue and saturation, gamma, contrast, sharpness and brightness on the output image, each
    // when its setting is not neutral (sharpening works through the spare buffer).
    virtual void Adjust(DibImage& output, int colorIndex, const ImageBuffers& buffers) {
        (void)output;
        (void)colorIndex;
        (void)buffers;
    }
};

// Runs the steps in their fixed order and returns the output image, or null when the color
// index is invalid, a buffer it needs has no storage, or the demosaic refuses the buffers.
DibImage* ProcessFrame(const ImageBuffers& buffers, const FrameSettings& settings,
                       FrameSteps& steps, platform::CriticalSection& configLock);

} // namespace korvel::image
