// CKorvelUSB3T2SimpleSdk: the camera class the SDK object creates for this product. Everything
// lives in the base; this class only gives the product its own type and destructor.
#pragma once

#include "camera/KorvelD3A2Base.h"

namespace korvel {

class CKorvelUSB3T2SimpleSdk : public CKorvelD3A2Base {
public:
    CKorvelUSB3T2SimpleSdk() = default;
    ~CKorvelUSB3T2SimpleSdk() override;
};

} // namespace korvel
