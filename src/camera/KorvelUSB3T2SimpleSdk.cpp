// The product's camera class: the base's destructor already closes the device.
#include "camera/KorvelUSB3T2SimpleSdk.h"

namespace korvel {

CKorvelUSB3T2SimpleSdk::~CKorvelUSB3T2SimpleSdk() = default;

} // namespace korvel
