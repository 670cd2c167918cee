// The per-frame conversion of CKorvel: the raw frame in the raw buffer becomes the output
// image of the prepared color mode.
#include "camera/KorvelUSB3T2SimpleSdk.h"
#include "image/Bayer.h"
#include "image/Demosaic.h"
#include "image/DibImage.h"
#include "sdk/Korvel.h"

namespace korvel {

void CKorvel::ProcessFrame() {
    if (prepared_index_ < 2)
        return;
    image::DemosaicParams p;
    p.bayerMode = image::CorrectedBayerMode(filter_.bayerMode, settings_.mirrorV != 0,
                                            settings_.mirrorH != 0);
    p.redGain = filter_.bayerGainRed;
    p.blueGain = filter_.bayerGainBlue;
    p.threads = 2;
    image::Demosaic(*OutputBuffer(), *RawBuffer(), p);
}

} // namespace korvel
