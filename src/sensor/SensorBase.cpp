// The base behaviour of every sensor driver: no hardware knowledge, so parameter operations
// fail, the option getters report the availability flags of the parameter block, and the frame
// restart pulse is the one hardware step all drivers of this family share.
#include "sensor/SensorBase.h"

#include <cstring>

#include "platform/Time.h"

namespace korvel {

namespace {

// Variant codes of the IMX250 family, whose FPGA restarts frame output through register 0x6C.
bool usesRestartRegister6C(int variantCode) {
    // Only codes 57, 58 and 59 match; any other code, including the initial 0, makes
    // RestartFrameOutput skip the pulse and still return 1.
    return variantCode == 57 || variantCode == 58 || variantCode == 59;
}

} // namespace

CSensorBase::CSensorBase(CControllerBase* controller, int i2cAddress)
    : controller_(controller), i2cAddress_(i2cAddress) {
    // Zeroes every byte of the packed block, so all availability and capability flags start at 0
    // and each getter backed by params_ reports unavailable until a derived driver fills the
    // block.
    std::memset(static_cast<void*>(&params_), 0, sizeof(params_));
}

CSensorBase::~CSensorBase() = default;

void CSensorBase::SetVariantCode(int code) {
    // Stored atomically because RestartFrameOutput reads it from the capture thread.
    variantCode_ = code;
}
// The base gives the option word no meaning: it starts at 15 and GetOptionWord hands back the last
// value set.
void CSensorBase::SetOptionWord(int value) {
    optionWord_ = value;
}
int CSensorBase::GetOptionWord() {
    return optionWord_;
}
// The base never reports ready and never initializes; a working driver has to override both.
int CSensorBase::IsReady() {
    return 0;
}
int CSensorBase::Initialize() {
    return 0;
}
// The ReservedNN operations here return 0 and ignore their arguments; the few that answer
// otherwise carry a note where they occur.
int CSensorBase::Reserved6(int, int, int) {
    return 0;
}
int CSensorBase::Reserved7(int, int, int) {
    return 0;
}
// SetWindow and GetWindow fail without writing any out pointer, so a caller's locals keep whatever
// they held before the call.
int CSensorBase::SetWindow(int, int, int, int, int) {
    return 0;
}
int CSensorBase::GetWindow(int*, int*, int*, int*, int*) {
    return 0;
}
int CSensorBase::SetTriggerMode(int) {
    return 0;
}
int CSensorBase::TriggerControl(int, int, int) {
    return 0;
}
int CSensorBase::Reserved12(int, int, int) {
    return 0;
}
int CSensorBase::Reserved13(int, int, int) {
    return 0;
}
int CSensorBase::Reserved14(int, int, int) {
    return 0;
}
// Like SetWindow, the setters of this block fail with 0 and change nothing, params_ included.
int CSensorBase::SetBitDepth(int) {
    return 0;
}
int CSensorBase::SetExposureLines(int) {
    return 0;
}
// These exposure, gain and color-gain getters return 0 and leave the pointer unwritten, even
// though params_ has fields with matching names; the getters that read params_ come further down.
int CSensorBase::GetExposureLines(int*) {
    return 0;
}
int CSensorBase::SetGain(int) {
    return 0;
}
int CSensorBase::GetGain(int*) {
    return 0;
}
int CSensorBase::SetColorGainRed(int) {
    return 0;
}
int CSensorBase::GetColorGainRed(int*) {
    return 0;
}
int CSensorBase::SetColorGainGreen1(int) {
    return 0;
}
int CSensorBase::GetColorGainGreen1(int*) {
    return 0;
}
int CSensorBase::SetColorGainGreen2(int) {
    return 0;
}
int CSensorBase::GetColorGainGreen2(int*) {
    return 0;
}
int CSensorBase::SetColorGainBlue(int) {
    return 0;
}
int CSensorBase::GetColorGainBlue(int*) {
    return 0;
}
// The Min, Max and Default getters behave the same way: gainMin, exposureLinesMax and the rest of
// params_ are not read here.
int CSensorBase::GetExposureLinesMin(int*) {
    return 0;
}
int CSensorBase::GetExposureLinesMax(int*) {
    return 0;
}
int CSensorBase::GetExposureLinesDefault(int*) {
    return 0;
}
int CSensorBase::GetGainMin(int*) {
    return 0;
}
int CSensorBase::GetGainMax(int*) {
    return 0;
}
int CSensorBase::GetGainDefault(int*) {
    return 0;
}
int CSensorBase::GetColorGainMin(int*) {
    return 0;
}
int CSensorBase::GetColorGainMax(int*) {
    return 0;
}
int CSensorBase::GetColorGainDefault(int*) {
    return 0;
}
// Reserved37 to Reserved46 take an out pointer in some positions, but none of them writes through
// it.
int CSensorBase::Reserved37(int, int, int) {
    return 0;
}
int CSensorBase::Reserved38(int, int*, int) {
    return 0;
}
int CSensorBase::Reserved39(int*, int, int) {
    return 0;
}
int CSensorBase::Reserved40(int*, int, int) {
    return 0;
}
int CSensorBase::Reserved41(int*, int, int) {
    return 0;
}
int CSensorBase::Reserved42(int, int, int) {
    return 0;
}
int CSensorBase::Reserved43(int, int*, int) {
    return 0;
}
int CSensorBase::Reserved44(int*, int, int) {
    return 0;
}
int CSensorBase::Reserved45(int*, int, int) {
    return 0;
}
int CSensorBase::Reserved46(int*, int, int) {
    return 0;
}

// Returns the stored flag, not a computed check; it is non-zero only once a derived driver sets
// optionAAvailable.
int CSensorBase::HasOptionA() {
    return params_.optionAAvailable;
}
int CSensorBase::Reserved48(int, int, int) {
    return 0;
}

// The option getters store what they have even when the option is unavailable; the flag tells
// the caller whether the value means anything.
int CSensorBase::GetOptionAValue(int* value) {
    if (value != nullptr)
        *value = params_.optionA[0];
    return params_.optionAAvailable;
}
// Value2, Value3 and Value4 read optionA[1], [2] and [3]; all four return the same
// optionAAvailable flag.
int CSensorBase::GetOptionAValue2(int* value) {
    if (value != nullptr)
        *value = params_.optionA[1];
    return params_.optionAAvailable;
}
int CSensorBase::GetOptionAValue3(int* value) {
    if (value != nullptr)
        *value = params_.optionA[2];
    return params_.optionAAvailable;
}
int CSensorBase::GetOptionAValue4(int* value) {
    if (value != nullptr)
        *value = params_.optionA[3];
    return params_.optionAAvailable;
}
// optionZ serves as both value and flag: GetOptionZDetail returns it too, after writing
// optionZDetail.
int CSensorBase::GetOptionZ() {
    return params_.optionZ;
}
int CSensorBase::Reserved54(int, int, int) {
    return 0;
}
int CSensorBase::GetOptionZDetail(int* detail) {
    if (detail != nullptr)
        *detail = params_.optionZDetail;
    return params_.optionZ;
}
// Option B follows the option A pattern, reading optionB[0..3] and optionBAvailable, which sit
// before option A in the block.
int CSensorBase::HasOptionB() {
    return params_.optionBAvailable;
}
int CSensorBase::GetOptionBValue(int* value) {
    if (value != nullptr)
        *value = params_.optionB[0];
    return params_.optionBAvailable;
}
int CSensorBase::GetOptionBValue2(int* value) {
    if (value != nullptr)
        *value = params_.optionB[1];
    return params_.optionBAvailable;
}
int CSensorBase::GetOptionBValue3(int* value) {
    if (value != nullptr)
        *value = params_.optionB[2];
    return params_.optionBAvailable;
}
int CSensorBase::GetOptionBValue4(int* value) {
    if (value != nullptr)
        *value = params_.optionB[3];
    return params_.optionBAvailable;
}
int CSensorBase::Reserved61(int, int, int) {
    return 0;
}
int CSensorBase::Reserved62(int*, int, int) {
    return 0;
}
int CSensorBase::Reserved63(int, int, int) {
    return 0;
}
// These int exposure calls return 0 without reading realExposure or its range; the exposure-time
// values params_ does serve come through GetRealExposureSeconds and GetExposureInfo1 to 3.
int CSensorBase::SetRealExposure(int) {
    return 0;
}
int CSensorBase::GetRealExposure(int*) {
    return 0;
}
int CSensorBase::GetRealExposureMin(int*) {
    return 0;
}
int CSensorBase::GetRealExposureMax(int*) {
    return 0;
}
int CSensorBase::GetRealExposureDefault(int*) {
    return 0;
}
// Setting and reading the current mirror state fails, while the defaults and capability flags
// below read params_; mirrorV and mirrorH themselves are never read by the base.
int CSensorBase::SetMirrorV(int) {
    return 0;
}
int CSensorBase::GetMirrorV(int*) {
    return 0;
}
int CSensorBase::SetMirrorH(int) {
    return 0;
}
int CSensorBase::GetMirrorH(int*) {
    return 0;
}
int CSensorBase::GetMirrorHDefault() {
    return params_.mirrorHDefault;
}
int CSensorBase::GetMirrorVDefault() {
    return params_.mirrorVDefault;
}
int CSensorBase::CanMirrorV() {
    return params_.canMirrorV;
}
int CSensorBase::CanMirrorH() {
    return params_.canMirrorH;
}
// Fails without writing through value.
int CSensorBase::SetSamplingRate(int, int*, int) {
    return 0;
}
// The base has no bus access: register reads and writes fail and leave value unwritten, although
// controller_ and i2cAddress_ are stored; RestartFrameOutput is the only place the base uses the
// controller.
int CSensorBase::WriteRegister(int, int) {
    return 0;
}
int CSensorBase::ReadRegister(int, int*) {
    return 0;
}
int CSensorBase::WriteRegisterWhenIdle(int, int) {
    return 0;
}
int CSensorBase::ReadRegisterWhenIdle(int, int*) {
    return 0;
}
int CSensorBase::Reserved82(int, int, int) {
    return 0;
}
int CSensorBase::Reserved83(int, int, int) {
    return 0;
}
int CSensorBase::Reserved84(int, int, int) {
    return 0;
}
int CSensorBase::Reserved85(int, int, int) {
    return 0;
}
int CSensorBase::Reserved86(int, int, int) {
    return 0;
}
int CSensorBase::Reserved87(int, int, int) {
    return 0;
}
int CSensorBase::SetBusSpeed(int) {
    return 0;
}
int CSensorBase::Reserved89(int*, int, int) {
    return 0;
}
int CSensorBase::Reserved90(int, int, int) {
    return 0;
}
int CSensorBase::Reserved91(int, int, int) {
    return 0;
}

int CSensorBase::CopyParameters(SensorParameters* destination) {
    // A null destination returns 0 and copies nothing.
    if (destination == nullptr)
        return 0;
    // One raw copy of all 352 bytes; the packed plain layout pinned by the header's static_asserts
    // is what lets a byte copy stand in for field-by-field assignment.
    std::memcpy(static_cast<void*>(destination), &params_, sizeof(params_));
    return 1;
}

// The base prepares nothing for acquisition; the void forms give the caller no result to check.
void CSensorBase::PrepareAcquisition(int, int, int) {}
void CSensorBase::Reserved94(int, int, int) {}
int CSensorBase::HasInternalCorrection(int, int) {
    return 0;
}
int CSensorBase::Reserved96(int, int, int) {
    return 0;
}
int CSensorBase::Reserved97(int, int, int) {
    return 0;
}
// No cooling or temperature support: each of these answers 0 whatever the arguments.
int CSensorBase::HasPeltier(int, int) {
    return 0;
}
int CSensorBase::GetPeltier(int, int) {
    return 0;
}
int CSensorBase::SetPeltier(int, int) {
    return 0;
}
int CSensorBase::ReadTemperature(int, int) {
    return 0;
}
int CSensorBase::ReadTemperature2(int, int) {
    return 0;
}
// The streaming calls do nothing, and IsStreaming answers 0 whatever was called before.
void CSensorBase::StartStreaming() {}
void CSensorBase::StopStreaming() {}
int CSensorBase::IsStreaming() {
    return 0;
}
int CSensorBase::Reserved106(int, int, int) {
    return 0;
}
int CSensorBase::Reserved107(int, int, int) {
    return 0;
}
int CSensorBase::Reserved108(int, int, int) {
    return 0;
}
int CSensorBase::Reserved109(int, int, int) {
    return 0;
}
int CSensorBase::Reserved110(int, int, int) {
    return 0;
}
int CSensorBase::Reserved111(int, int, int) {
    return 0;
}
int CSensorBase::Reserved112(int, int, int) {
    return 0;
}
int CSensorBase::Reserved113(void*, int, int) {
    return 0;
}
int CSensorBase::Reserved114(int, int, int) {
    return 0;
}
int CSensorBase::Reserved115(int, int, int) {
    return 0;
}
int CSensorBase::Reserved116(int, int, int) {
    return 0;
}
int CSensorBase::Reserved117(int, int, int) {
    return 0;
}
int CSensorBase::Reserved118(int, int, int) {
    return 0;
}
// This one flag is also the result of GetExposureInfo1 to 3 and GetRealExposureSeconds.
int CSensorBase::HasRealExposureTime() {
    return params_.realExposureAvailable;
}
// The int flag comes back as a double, 1 as 1.0 and 0 as 0.0, to fit the double return type of
// this position.
double CSensorBase::GetExposureInfo1(double* value) {
    if (value != nullptr)
        *value = params_.exposureInfo1;
    return params_.realExposureAvailable;
}
double CSensorBase::GetExposureInfo2(double* value) {
    if (value != nullptr)
        *value = params_.exposureInfo2;
    return params_.realExposureAvailable;
}
// Writes the 64-bit value but returns the flag as a double, like its two neighbours.
double CSensorBase::GetExposureInfo3(uint64_t* value) {
    if (value != nullptr)
        *value = params_.exposureInfo3;
    return params_.realExposureAvailable;
}
int CSensorBase::GetRealExposureSeconds(double* seconds) {
    if (seconds != nullptr)
        *seconds = params_.realExposureSeconds;
    return params_.realExposureAvailable;
}
// Seconds can be read from params_ but not set here; this returns 0 and changes nothing.
int CSensorBase::SetExposureSeconds(double) {
    return 0;
}
int CSensorBase::Reserved125(int, int, int) {
    return 0;
}
int CSensorBase::Reserved126(int, int, int) {
    return 0;
}
int CSensorBase::Reserved127(int, int, int) {
    return 0;
}
int CSensorBase::Reserved128(int, int, int) {
    return 0;
}
int CSensorBase::Reserved129(int, int, int) {
    return 0;
}
int CSensorBase::Reserved130(int, int, int) {
    return 0;
}
// Other models answer a mode number here; -1 says "no such mode".
int CSensorBase::Reserved131(int, int, int) {
    return -1;
}
int CSensorBase::Reserved132(int, int, int) {
    return 0;
}
int CSensorBase::Reserved133(int, int, int) {
    return 0;
}
// Only 2 makes the camera core double the frame width; -1 leaves it alone.
int CSensorBase::GetReadoutWidthFactor() {
    return -1;
}
int CSensorBase::Reserved135(int, int, int) {
    return 0;
}
// Unlike most of the base operations these answer 1, so the base rules out neither gray nor color
// output; Reserved137 also answers 1.
int CSensorBase::SupportsGrayOutput(int, int) {
    return 1;
}
int CSensorBase::Reserved137(int, int) {
    return 1;
}
int CSensorBase::SupportsColorOutput(int, int) {
    return 1;
}
int CSensorBase::Reserved139(int, int, int) {
    return 0;
}
int CSensorBase::Reserved140(int, int, int) {
    return 0;
}

// A disabled restart counts as success: the result is 1 with no hardware access. A null controller
// is the only case that fails, with 0.
int CSensorBase::RestartFrameOutput() {
    if (restartEnabled_.load() == 0)
        return 1;
    if (controller_ == nullptr)
        return 0;
    // The timer period is raised before the variant check and lowered after it, so the pair
    // matches on every path past the null check, and both 1 ms sleeps run inside it.
    platform::begin_timer_period(1);
    // The variant is loaded once, so a change from another thread during the pulse cannot cut it
    // short.
    if (usesRestartRegister6C(variantCode_.load())) {
        // The FPGA restarts its frame output on the falling edge of this pulse.
        controller_->FpgaWrite(0x6C, 1);
        platform::sleep_ms(1);
        controller_->FpgaWrite(0x6C, 0);
        // The second sleep holds the register at 0 for 1 ms before the method returns.
        platform::sleep_ms(1);
    }
    platform::end_timer_period(1);
    return 1;
}

} // namespace korvel
