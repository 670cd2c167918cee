// The per-frame conversion of CKorvel: the raw frame in the raw buffer, unpacked to its row
// stride, goes through the pipeline's fixed order of steps into the output image of the
// prepared color mode.
#include <algorithm>
#include <thread>

#include "image/DibImage.h"
#include "image/ProcessFrame.h"
#include "image/RawIntake.h"
#include "sdk/Korvel.h"

namespace korvel {

namespace {
// Row bands for the demosaic: one per core. The result does not depend on the count.
int ConversionThreads() {
    static const int threads =
        static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 16u));
    return threads;
}
} // namespace

void CKorvel::UnpackRaw() {
    image::UnpackRows(*RawBuffer());
}

void CKorvel::ProcessFrame() {
    image::ImageBuffers b;
    b.raw8 = buffers_[kBuf8].get();
    b.raw16 = buffers_[kBuf16].get();
    b.color24 = buffers_[kBuf24].get();
    b.color32 = buffers_[kBuf32].get();
    b.color48 = buffers_[kBuf48].get();
    b.color64 = buffers_[kBuf64].get();
    b.spare = buffers_[kBufSpare].get();

    image::FrameSettings s;
    s.colorIndex = prepared_index_;
    s.bayerMode = filter_.bayerMode;
    s.mirrorH = settings_.mirrorH != 0;
    s.mirrorV = settings_.mirrorV != 0;
    s.sensorMirrorsH = sensor_mirrors_h_;
    s.sensorMirrorsV = sensor_mirrors_v_;
    s.redGain = filter_.bayerGainRed;
    s.greenGain = filter_.bayerGainGreen;
    s.blueGain = filter_.bayerGainBlue;
    s.bayerGainAuto = bayer_gain_auto_ != 0;
    s.autoIris = settings_.autoIris;
    s.maskFilter = mask_filter_ != 0;
    s.dotFilter = dot_filter_ != 0;
    s.threads = ConversionThreads();
    image::FrameSteps steps;
    image::ProcessFrame(b, s, steps, config_lock_);
}

} // namespace korvel
