// The per-frame conversion of CKorvel: the raw frame in the raw buffer becomes the output
// image of the prepared color mode.
#include "camera/KorvelUSB3T2SimpleSdk.h"
#include "image/DibImage.h"
#include "sdk/Korvel.h"

namespace korvel {

void CKorvel::ProcessFrame() {}

} // namespace korvel
