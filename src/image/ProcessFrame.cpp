// ProcessFrame and the buffer bookkeeping of the color modes.
#include "image/ProcessFrame.h"

#include "image/Bayer.h"
#include "image/ColorMode.h"
#include "image/Demosaic.h"
#include "image/Mirror.h"

namespace korvel::image {

namespace {

// Maps color indexes 2 to 5 to the 24-, 32-, 48- and 64-bit buffers. Every other index, 0 and 1
// included, gets null.
DibImage* ColorBuffer(const ImageBuffers& b, int colorIndex) {
    switch (colorIndex) {
    case 2:
        return b.color24;
    case 3:
        return b.color32;
    case 4:
        return b.color48;
    case 5:
        return b.color64;
    default:
        return nullptr;
    }
}

// A null buffer counts as a failed allocation, so a buffer the caller never supplied makes
// SizeImageBuffers return 0. Only a Create result of 1 is success.
bool Make(DibImage* img, int width, int height, int bits) {
    return img && img->Create(width, height, bits) == 1;
}

} // namespace

DibImage* RawBuffer(const ImageBuffers& buffers, int colorIndex) {
    if (!ValidColorIndex(colorIndex))
        return nullptr;
    return UsesWideSamples(colorIndex) ? buffers.raw16 : buffers.raw8;
}

DibImage* OutputBuffer(const ImageBuffers& buffers, int colorIndex) {
    if (!ValidColorIndex(colorIndex))
        return nullptr;
    // Color indexes write into their color buffer. Gray indexes use the raw buffer as their
    // output.
    return IsColorIndex(colorIndex) ? ColorBuffer(buffers, colorIndex)
                                    : RawBuffer(buffers, colorIndex);
}

int SizeImageBuffers(ImageBuffers& buffers, int colorIndex, int width, int height) {
    if (!ValidColorIndex(colorIndex))
        return 0;
    const int i = colorIndex;
    // Index 0 keeps a 24-bit buffer for the color-to-gray mode, 4 and 5 for the preview.
    if (i <= 3 && !Make(buffers.raw8, width, height, 8))
        return 0;
    if (UsesWideSamples(i) && !Make(buffers.raw16, width, height, 16))
        return 0;
    // Index 2 gets its output here, since ColorBuffer maps 2 to color24. So index 2 needs only
    // raw8 and color24.
    if (i != 1 && !Make(buffers.color24, width, height, 24))
        return 0;
    // From index 3 up, the color buffer of the index's own bit count is sized too. For index 4
    // that is color48 next to color24.
    if (i >= 3 && !Make(ColorBuffer(buffers, i), width, height, ColorModeBits(i)))
        return 0;
    DibImage* output = OutputBuffer(buffers, i);
    // The spare takes the output's format only after every other buffer is sized. If this fails,
    // the buffers already sized keep their storage.
    return buffers.spare && buffers.spare->CopyFormat(output) == 1 ? 1 : 0;
}

DibImage* ProcessFrame(const ImageBuffers& buffers, const FrameSettings& s, FrameSteps& steps,
                       platform::CriticalSection& configLock) {
    DibImage* raw = RawBuffer(buffers, s.colorIndex);
    DibImage* output = OutputBuffer(buffers, s.colorIndex);
    // Null until SizeImageBuffers has given this index's buffers storage. An invalid index already
    // yields null from both lookups.
    if (!raw || raw->empty() || !output || output->empty())
        return nullptr;

    if (s.autoIris == 1 || s.autoIris == 2)
        steps.AutoIris(*raw);

    {
        // A mask being loaded or saved is never used half-written.
        platform::CsLock lock(configLock);
        if (s.maskFilter)
            steps.MaskCorrect(*raw);
        if (s.dotFilter)
            steps.DotFilter(*raw, raw->bitsPerPixel() == 16 ? 480 : 30);
    }

    // Gray modes run GrayStep before the mirror, with the Bayer mode as the user set it.
    if (!IsColorIndex(s.colorIndex))
        steps.GrayStep(*raw, s.colorIndex, s.bayerMode, buffers);

    // Flips only what the sensor does not already do. With the default sensor flags both true, a
    // requested mirror never causes a software flip.
    const bool flipH = s.mirrorH && !s.sensorMirrorsH;
    const bool flipV = s.mirrorV && !s.sensorMirrorsV;
    if ((flipH || flipV) && !SoftwareMirror(*raw, flipH, flipV))
        return nullptr;

    if (IsColorIndex(s.colorIndex)) {
        DemosaicParams p;
        p.bayerMode = CorrectedBayerMode(s.bayerMode, s.mirrorV, s.mirrorH);
        p.redGain = s.redGain;
        p.blueGain = s.blueGain;
        p.threads = s.threads;
        if (s.bayerGainAuto) {
            // Green is a local copy and DemosaicParams carries no green gain, so a changed green
            // value goes no further here. Red and blue land in p directly.
            int green = s.greenGain;
            steps.WhiteBalance(*raw, p.bayerMode, p.redGain, green, p.blueGain);
        }
        if (!Demosaic(*output, *raw, p))
            return nullptr;
    }

    // Runs for gray indexes as well, on the raw buffer that serves as their output.
    steps.Adjust(*output, s.colorIndex, buffers);
    return output;
}

} // namespace korvel::image
