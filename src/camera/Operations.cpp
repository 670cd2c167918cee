// The camera's thin operations: hand-throughs to the sensor driver and the transport, and the
// answers each gives when the device is not open yet. Several exist for other camera models of
// the family and only keep their place in the interface.
#include <cstdint>

#include "camera/KorvelD3A2Base.h"
#include "sensor/SensorBase.h"
#include "usb/COruCy3Cam.h"

namespace korvel {

namespace {

// The USB speed code that SetBusSpeedMode requires before it keeps mode 2; any other reported
// speed turns mode 2 into 0.
constexpr uint32_t kUsbSuperSpeed = 4;
// The single EEPROM byte that WriteSromOption and ReadSromOption use; 0x1080 fits the 16-bit
// address that WriteSrom and ReadSrom cast to, so it passes through unchanged.
constexpr int kSromOptionAddress = 0x1080;

// An out-value call: the sensor operation fills a local that starts at 0, and the local is the
// answer (also when the sensor operation fails).
template <typename Op> int OutValue(CSensorBase* sensor, Op op) {
    if (sensor == nullptr)
        return 0;
    int value = 0;
    op(sensor, &value);
    return value;
}

// The same, but the value counts only when the sensor operation succeeds.
template <typename Op> int OutValueOnSuccess(CSensorBase* sensor, Op op) {
    if (sensor == nullptr)
        return 0;
    int value = 0;
    return op(sensor, &value) ? value : 0;
}

} // namespace

// If enable is zero, the call returns 0 without touching destination. Otherwise destination must
// point to storage for a SensorParameters, which the sensor fills. The third argument is never
// read.
int CKorvelD3A2Base::CopyParameters(int enable, void* destination, int /*extra*/) {
    if (!sensor_ || enable == 0)
        return 0;
    return sensor_->CopyParameters(static_cast<SensorParameters*>(destination));
}

// These are fixed answers that need no sensor or transport. Reserved33 answers -1 where its
// neighbours answer 0, so callers that test for zero tell them apart.
int CKorvelD3A2Base::Reserved9() {
    return 0;
}

int CKorvelD3A2Base::Reserved33() {
    return -1;
}

int CKorvelD3A2Base::Reserved40() {
    return 0;
}

// Mode 2 drops to 0 only when a transport exists, the speed query succeeds and the reported speed
// is not 4. For example, a reported speed of 3 sends SetBusSpeed(0). With no transport, or a
// failed query, mode 2 is passed on as it is. Other modes are never changed.
int CKorvelD3A2Base::SetBusSpeedMode(int mode) {
    if (!sensor_)
        return 0;
    uint32_t speed = 0;
    if (mode == 2 && transport_ && transport_->GetUsbSpeed(&speed) && speed != kUsbSuperSpeed)
        mode = 0;
    return sensor_->SetBusSpeed(mode);
}

// The answer is 1 or 0, never the value itself. out is written only on success, and a null out
// still returns 1 after a successful read.
int CKorvelD3A2Base::GetSensorValue89(int* out, int a, int b) {
    if (!sensor_)
        return 0;
    int value = 0;
    if (!sensor_->Reserved89(&value, a, b))
        return 0;
    if (out)
        *out = value;
    return 1;
}

// The mirror defaults and the mirror capability checks below all answer 0 while no sensor exists,
// the same as "off" or "not supported".
int CKorvelD3A2Base::GetMirrorHDefault() {
    return sensor_ ? sensor_->GetMirrorHDefault() : 0;
}

int CKorvelD3A2Base::GetMirrorVDefault() {
    return sensor_ ? sensor_->GetMirrorVDefault() : 0;
}

int CKorvelD3A2Base::SensorCanMirrorV() {
    return sensor_ ? sensor_->CanMirrorV() : 0;
}

int CKorvelD3A2Base::SensorCanMirrorH() {
    return sensor_ ? sensor_->CanMirrorH() : 0;
}

// This is a plain pass-through. Unlike SetTriggerMode, it does not stop capture, reopen the frame
// event or update triggerMode_.
int CKorvelD3A2Base::SetTriggerParameters(int a, int b, int c) {
    return sensor_ ? sensor_->TriggerControl(a, b, c) : 0;
}

// The address is cut to its low 16 bits and the value to its low 8 bits, so a value of 0x1A5
// writes 0xA5.
int CKorvelD3A2Base::WriteSrom(int address, int value) {
    if (!transport_)
        return 0;
    return transport_->EepromWrite(static_cast<uint16_t>(address), static_cast<uint8_t>(value));
}

// A null value is rejected before the transport is asked, so EepromRead never receives a null
// pointer from here.
int CKorvelD3A2Base::ReadSrom(int address, uint8_t* value) {
    if (!transport_ || value == nullptr)
        return 0;
    return transport_->EepromRead(static_cast<uint16_t>(address), value);
}

// These geometry answers read fields of the sensor's parameter block directly; no transport
// traffic is involved.
int CKorvelD3A2Base::SupportsPartialWidth() {
    return sensor_ ? sensor_->parameters().partialWidthAllowed : 0;
}

int CKorvelD3A2Base::SupportsPartialHeight() {
    return sensor_ ? sensor_->parameters().partialHeightAllowed : 0;
}

int CKorvelD3A2Base::GetSensorWidth() {
    return sensor_ ? sensor_->parameters().sensorWidth : 0;
}

int CKorvelD3A2Base::GetSensorHeight() {
    return sensor_ ? sensor_->parameters().sensorHeight : 0;
}

// This returns defaultWidth, not sensorWidth. GetSensorHeight2 likewise returns defaultHeight, and
// GetGeometryValue1/2 return defaultX/defaultY.
int CKorvelD3A2Base::GetSensorWidth2() {
    return sensor_ ? sensor_->parameters().defaultWidth : 0;
}

int CKorvelD3A2Base::GetSensorHeight2() {
    return sensor_ ? sensor_->parameters().defaultHeight : 0;
}

int CKorvelD3A2Base::GetGeometryValue1() {
    return sensor_ ? sensor_->parameters().defaultX : 0;
}

int CKorvelD3A2Base::GetGeometryValue2() {
    return sensor_ ? sensor_->parameters().defaultY : 0;
}

int CKorvelD3A2Base::SetGlobalGain(int gain) {
    return sensor_ ? sensor_->SetGain(gain) : 0;
}

// This goes through OutValue, so a failed gain read reports 0 rather than an error. The same holds
// for every gain and exposure getter below.
int CKorvelD3A2Base::GetGlobalGain() {
    return OutValue(sensor_.get(), [](CSensorBase* s, int* v) { return s->GetGain(v); });
}

int CKorvelD3A2Base::GetGlobalGainMin() {
    return OutValue(sensor_.get(), [](CSensorBase* s, int* v) { return s->GetGainMin(v); });
}

int CKorvelD3A2Base::GetGlobalGainMax() {
    return OutValue(sensor_.get(), [](CSensorBase* s, int* v) { return s->GetGainMax(v); });
}

int CKorvelD3A2Base::GetGlobalGainDefault() {
    return OutValue(sensor_.get(), [](CSensorBase* s, int* v) { return s->GetGainDefault(v); });
}

// This reads back the exposure in the same int units that SetExposureTime hands to
// SetRealExposure.
int CKorvelD3A2Base::GetExposureTime() {
    return OutValue(sensor_.get(), [](CSensorBase* s, int* v) { return s->GetRealExposure(v); });
}

int CKorvelD3A2Base::GetExposureTimeMin() {
    return OutValue(sensor_.get(), [](CSensorBase* s, int* v) { return s->GetRealExposureMin(v); });
}

int CKorvelD3A2Base::GetExposureTimeMax() {
    return OutValue(sensor_.get(), [](CSensorBase* s, int* v) { return s->GetRealExposureMax(v); });
}

int CKorvelD3A2Base::GetExposureTimeDefault() {
    return OutValue(sensor_.get(),
                    [](CSensorBase* s, int* v) { return s->GetRealExposureDefault(v); });
}

// Only a reaches the sensor. Unlike SetExposureTime, this path leaves frameTimeoutMs_ as it was,
// so long line-based exposures keep the current frame timeout.
int CKorvelD3A2Base::SetExposureLines(int a, int /*b*/, int /*c*/) {
    return sensor_ ? sensor_->SetExposureLines(a) : 0;
}

int CKorvelD3A2Base::GetExposureLines() {
    return OutValue(sensor_.get(), [](CSensorBase* s, int* v) { return s->GetExposureLines(v); });
}

// Both arguments are ignored, and the sensor query takes only the out pointer; the same applies to
// the Max and Default variants.
int CKorvelD3A2Base::GetExposureLinesMin(int /*a*/, int /*b*/) {
    return OutValue(sensor_.get(),
                    [](CSensorBase* s, int* v) { return s->GetExposureLinesMin(v); });
}

int CKorvelD3A2Base::GetExposureLinesMax(int /*a*/, int /*b*/) {
    return OutValue(sensor_.get(),
                    [](CSensorBase* s, int* v) { return s->GetExposureLinesMax(v); });
}

int CKorvelD3A2Base::GetExposureLinesDefault(int /*a*/, int /*b*/) {
    return OutValue(sensor_.get(),
                    [](CSensorBase* s, int* v) { return s->GetExposureLinesDefault(v); });
}

int CKorvelD3A2Base::HasRealExposureTime() {
    return sensor_ ? sensor_->HasRealExposureTime() : 0;
}

// seconds is forwarded as is, so any null check is left to GetRealExposureSeconds. While no sensor
// exists, seconds is not written.
int CKorvelD3A2Base::GetRealExposureTime(double* seconds) {
    return sensor_ ? sensor_->GetRealExposureSeconds(seconds) : 0;
}

double CKorvelD3A2Base::GetExposureInfo1(double* value) {
    return sensor_ ? sensor_->GetExposureInfo1(value) : 0.0;
}

double CKorvelD3A2Base::GetExposureInfo2(double* value) {
    return sensor_ ? sensor_->GetExposureInfo2(value) : 0.0;
}

// The void pointer is read as a uint64_t*, so the caller must pass storage for one 64-bit value.
double CKorvelD3A2Base::GetExposureInfo3(void* value) {
    return sensor_ ? sensor_->GetExposureInfo3(static_cast<uint64_t*>(value)) : 0.0;
}

int CKorvelD3A2Base::SensorOp37(int a, int b, int c) {
    return sensor_ ? sensor_->Reserved37(a, b, c) : 0;
}

// b is dropped, and the out pointer takes the middle argument slot between a and c. In SensorOp39
// to 41, 44 to 46, a is dropped instead and the pointer goes first.
int CKorvelD3A2Base::SensorOp38(int a, int /*b*/, int c) {
    return OutValue(sensor_.get(),
                    [a, c](CSensorBase* s, int* v) { return s->Reserved38(a, v, c); });
}

int CKorvelD3A2Base::SensorOp39(int /*a*/, int b, int c) {
    return OutValue(sensor_.get(),
                    [b, c](CSensorBase* s, int* v) { return s->Reserved39(v, b, c); });
}

int CKorvelD3A2Base::SensorOp40(int /*a*/, int b, int c) {
    return OutValue(sensor_.get(),
                    [b, c](CSensorBase* s, int* v) { return s->Reserved40(v, b, c); });
}

int CKorvelD3A2Base::SensorOp41(int /*a*/, int b, int c) {
    return OutValue(sensor_.get(),
                    [b, c](CSensorBase* s, int* v) { return s->Reserved41(v, b, c); });
}

int CKorvelD3A2Base::SensorOp42(int a, int b, int c) {
    return sensor_ ? sensor_->Reserved42(a, b, c) : 0;
}

int CKorvelD3A2Base::SensorOp43(int a, int /*b*/, int c) {
    return OutValue(sensor_.get(),
                    [a, c](CSensorBase* s, int* v) { return s->Reserved43(a, v, c); });
}

int CKorvelD3A2Base::SensorOp44(int /*a*/, int b, int c) {
    return OutValue(sensor_.get(),
                    [b, c](CSensorBase* s, int* v) { return s->Reserved44(v, b, c); });
}

int CKorvelD3A2Base::SensorOp45(int /*a*/, int b, int c) {
    return OutValue(sensor_.get(),
                    [b, c](CSensorBase* s, int* v) { return s->Reserved45(v, b, c); });
}

int CKorvelD3A2Base::SensorOp46(int /*a*/, int b, int c) {
    return OutValue(sensor_.get(),
                    [b, c](CSensorBase* s, int* v) { return s->Reserved46(v, b, c); });
}

// The color gain setters pass straight through, while their getters use OutValue and report 0 on
// failure.
int CKorvelD3A2Base::SetColorGainRed(int gain) {
    return sensor_ ? sensor_->SetColorGainRed(gain) : 0;
}

int CKorvelD3A2Base::GetColorGainRed() {
    return OutValue(sensor_.get(), [](CSensorBase* s, int* v) { return s->GetColorGainRed(v); });
}

int CKorvelD3A2Base::SetColorGainGreen1(int gain) {
    return sensor_ ? sensor_->SetColorGainGreen1(gain) : 0;
}

int CKorvelD3A2Base::GetColorGainGreen1() {
    return OutValue(sensor_.get(), [](CSensorBase* s, int* v) { return s->GetColorGainGreen1(v); });
}

int CKorvelD3A2Base::SetColorGainGreen2(int gain) {
    return sensor_ ? sensor_->SetColorGainGreen2(gain) : 0;
}

int CKorvelD3A2Base::GetColorGainGreen2() {
    return OutValue(sensor_.get(), [](CSensorBase* s, int* v) { return s->GetColorGainGreen2(v); });
}

int CKorvelD3A2Base::SetColorGainBlue(int gain) {
    return sensor_ ? sensor_->SetColorGainBlue(gain) : 0;
}

int CKorvelD3A2Base::GetColorGainBlue() {
    return OutValue(sensor_.get(), [](CSensorBase* s, int* v) { return s->GetColorGainBlue(v); });
}

int CKorvelD3A2Base::GetColorGainMin() {
    return OutValue(sensor_.get(), [](CSensorBase* s, int* v) { return s->GetColorGainMin(v); });
}

int CKorvelD3A2Base::GetColorGainMax() {
    return OutValue(sensor_.get(), [](CSensorBase* s, int* v) { return s->GetColorGainMax(v); });
}

int CKorvelD3A2Base::GetColorGainDefault() {
    return OutValue(sensor_.get(),
                    [](CSensorBase* s, int* v) { return s->GetColorGainDefault(v); });
}

int CKorvelD3A2Base::HasOptionA() {
    return sensor_ ? sensor_->HasOptionA() : 0;
}

// The value goes through Reserved48 with two zero trailing arguments rather than through a setter
// named after option A.
int CKorvelD3A2Base::SetOptionAValue(int value) {
    return sensor_ ? sensor_->Reserved48(value, 0, 0) : 0;
}

int CKorvelD3A2Base::GetOptionAValue() {
    return OutValue(sensor_.get(), [](CSensorBase* s, int* v) { return s->GetOptionAValue(v); });
}

// The argument is ignored here and in GetOptionAValue3/4.
int CKorvelD3A2Base::GetOptionAValue2(int /*a*/) {
    return OutValue(sensor_.get(), [](CSensorBase* s, int* v) { return s->GetOptionAValue2(v); });
}

int CKorvelD3A2Base::GetOptionAValue3(int /*a*/) {
    return OutValue(sensor_.get(), [](CSensorBase* s, int* v) { return s->GetOptionAValue3(v); });
}

int CKorvelD3A2Base::GetOptionAValue4(int /*a*/) {
    return OutValue(sensor_.get(), [](CSensorBase* s, int* v) { return s->GetOptionAValue4(v); });
}

int CKorvelD3A2Base::GetOptionZ() {
    return sensor_ ? sensor_->GetOptionZ() : 0;
}

int CKorvelD3A2Base::SensorOp54(int a, int b, int c) {
    return sensor_ ? sensor_->Reserved54(a, b, c) : 0;
}

int CKorvelD3A2Base::GetOptionZDetail(int* detail) {
    return sensor_ ? sensor_->GetOptionZDetail(detail) : 0;
}

// The first argument is ignored; reg and value reach the sensor unchanged.
int CKorvelD3A2Base::WriteSensorRegister(int /*ignored*/, int reg, int value) {
    return sensor_ ? sensor_->WriteRegister(reg, value) : 0;
}

// The register value itself is returned, so a register holding 0 and a failed read both answer 0.
// ok is set to 1 only on success and left untouched on failure, so a caller must preset it to 0 to
// tell the two apart.
int CKorvelD3A2Base::ReadSensorRegister(int /*ignored*/, int reg, int* ok) {
    if (!sensor_)
        return 0;
    int value = 0;
    if (!sensor_->ReadRegister(reg, &value))
        return 0;
    if (ok)
        *ok = 1;
    return value;
}

int CKorvelD3A2Base::Reserved124() {
    return 0;
}

int CKorvelD3A2Base::Reserved125() {
    return 0;
}

// This returns nothing, so without a sensor the call silently does nothing.
void CKorvelD3A2Base::PrepareAcquisition(int a, int b, int c) {
    if (sensor_)
        sensor_->PrepareAcquisition(a, b, c);
}

void CKorvelD3A2Base::SensorOp94(int a, int b, int c) {
    if (sensor_)
        sensor_->Reserved94(a, b, c);
}

// index is ignored, and b is passed by address to a local copy, so anything the sensor writes back
// into it is discarded.
int CKorvelD3A2Base::SetSamplingRate(int /*index*/, int a, int b) {
    if (!sensor_)
        return 0;
    return sensor_->SetSamplingRate(a, &b, 0);
}

// This forwards to Reserved130 with a fixed 0 as the third argument; SetGainMode below uses
// Reserved132 with all three arguments.
int CKorvelD3A2Base::HasGainMode(int a, int b) {
    return sensor_ ? sensor_->Reserved130(a, b, 0) : 0;
}

int CKorvelD3A2Base::SetGainMode(int a, int b, int c) {
    return sensor_ ? sensor_->Reserved132(a, b, c) : 0;
}

// This answers -1 rather than 0 while no sensor exists.
int CKorvelD3A2Base::SensorOp131(int a, int b, int c) {
    return sensor_ ? sensor_->Reserved131(a, b, c) : -1;
}

// Only the low byte is written, for example 0x1FF becomes 0xFF, and it goes through WriteSrom,
// which also returns 0 without a transport.
int CKorvelD3A2Base::WriteSromOption(int value) {
    return WriteSrom(kSromOptionAddress, value & 0xFF);
}

int CKorvelD3A2Base::ReadSromOption(uint8_t* value) {
    return ReadSrom(kSromOptionAddress, value);
}

int CKorvelD3A2Base::HasInternalCorrection(int a, int b) {
    return sensor_ ? sensor_->HasInternalCorrection(a, b) : 0;
}

int CKorvelD3A2Base::GetInternalCorrection() {
    // Only other camera models keep a correction switch.
    return 0;
}

// This and the following feature and text calls answer 0 and never write through the pointers they
// receive.
int CKorvelD3A2Base::SetInternalCorrection(int /*flag*/) {
    return 0;
}

int CKorvelD3A2Base::HasFeature137(int* /*out*/, int /*a*/) {
    return 0;
}

int CKorvelD3A2Base::WriteFeature138(int /*value*/) {
    return 0;
}

int CKorvelD3A2Base::ReadFeature139(int* /*out*/) {
    return 0;
}

int CKorvelD3A2Base::Reserved140() {
    return 0;
}

int CKorvelD3A2Base::Reserved141() {
    return 0;
}

int CKorvelD3A2Base::ReadSensorText(char* /*buffer*/, int /*length*/) {
    return 0;
}

int CKorvelD3A2Base::SendSensorText(const char* /*text*/, int /*length*/) {
    return 0;
}

// The Peltier and temperature calls pass both arguments through and return the sensor's int answer
// unchanged.
int CKorvelD3A2Base::HasPeltier(int a, int b) {
    return sensor_ ? sensor_->HasPeltier(a, b) : 0;
}

int CKorvelD3A2Base::GetPeltier(int a, int b) {
    return sensor_ ? sensor_->GetPeltier(a, b) : 0;
}

int CKorvelD3A2Base::SetPeltier(int a, int b) {
    return sensor_ ? sensor_->SetPeltier(a, b) : 0;
}

int CKorvelD3A2Base::ReadTemperature(int a, int b) {
    return sensor_ ? sensor_->ReadTemperature(a, b) : 0;
}

int CKorvelD3A2Base::ReadTemperature2(int a, int b) {
    return sensor_ ? sensor_->ReadTemperature2(a, b) : 0;
}

int CKorvelD3A2Base::SensorOp106(int a, int b, int c) {
    return sensor_ ? sensor_->Reserved106(a, b, c) : 0;
}

int CKorvelD3A2Base::SensorOp107(int a, int b, int c) {
    return sensor_ ? sensor_->Reserved107(a, b, c) : 0;
}

int CKorvelD3A2Base::SensorOp108(int a, int b, int c) {
    return sensor_ ? sensor_->Reserved108(a, b, c) : 0;
}

int CKorvelD3A2Base::SensorOp111(int a, int b, int c) {
    return sensor_ ? sensor_->Reserved111(a, b, c) : 0;
}

int CKorvelD3A2Base::SensorOp112(int a, int b, int c) {
    return sensor_ ? sensor_->Reserved112(a, b, c) : 0;
}

int CKorvelD3A2Base::SensorOp113(void* data, int a, int b) {
    return sensor_ ? sensor_->Reserved113(data, a, b) : 0;
}

int CKorvelD3A2Base::SensorOp114(int a, int b, int c) {
    return sensor_ ? sensor_->Reserved114(a, b, c) : 0;
}

int CKorvelD3A2Base::SensorOp115(int a, int b, int c) {
    return sensor_ ? sensor_->Reserved115(a, b, c) : 0;
}

int CKorvelD3A2Base::SensorOp116(int a, int b, int c) {
    return sensor_ ? sensor_->Reserved116(a, b, c) : 0;
}

int CKorvelD3A2Base::SensorOp117(int a, int b, int c) {
    return sensor_ ? sensor_->Reserved117(a, b, c) : 0;
}

int CKorvelD3A2Base::SensorOp118(int a, int b, int c) {
    return sensor_ ? sensor_->Reserved118(a, b, c) : 0;
}

// celsius is never written; the call always answers 0.
int CKorvelD3A2Base::ReadFpgaTemperature(double* /*celsius*/) {
    return 0;
}

// a and b are replaced by zeros, and only c reaches the sensor.
int CKorvelD3A2Base::SensorOp128(int /*a*/, int /*b*/, int c) {
    return sensor_ ? sensor_->Reserved128(0, 0, c) : 0;
}

int CKorvelD3A2Base::SensorOp129(int a, int b, int c) {
    return sensor_ ? sensor_->Reserved129(a, b, c) : 0;
}

int CKorvelD3A2Base::SensorOp12(int a, int b, int c) {
    return sensor_ ? sensor_->Reserved12(a, b, c) : 0;
}

int CKorvelD3A2Base::SensorOp13(int a, int b, int c) {
    return sensor_ ? sensor_->Reserved13(a, b, c) : 0;
}

int CKorvelD3A2Base::SensorOp14(int a, int b, int c) {
    return sensor_ ? sensor_->Reserved14(a, b, c) : 0;
}

// This forwards to Reserved125 with a fixed 0 third argument; GetOption126 and SetOption127 pad
// the same way.
int CKorvelD3A2Base::HasOption125(int a, int b) {
    return sensor_ ? sensor_->Reserved125(a, b, 0) : 0;
}

int CKorvelD3A2Base::GetOption126(int a, int b) {
    return sensor_ ? sensor_->Reserved126(a, b, 0) : 0;
}

int CKorvelD3A2Base::SetOption127(int flag) {
    return sensor_ ? sensor_->Reserved127(flag, 0, 0) : 0;
}

int CKorvelD3A2Base::HasOptionB() {
    return sensor_ ? sensor_->HasOptionB() : 0;
}

// Unlike the option A getters, these use OutValueOnSuccess, so a failing read reports 0 even if
// the sensor wrote into the value. Both arguments are ignored.
int CKorvelD3A2Base::GetOptionBValue(int /*a*/, int /*b*/) {
    return OutValueOnSuccess(sensor_.get(),
                             [](CSensorBase* s, int* v) { return s->GetOptionBValue(v); });
}

int CKorvelD3A2Base::GetOptionBValue2(int /*a*/, int /*b*/) {
    return OutValueOnSuccess(sensor_.get(),
                             [](CSensorBase* s, int* v) { return s->GetOptionBValue2(v); });
}

int CKorvelD3A2Base::GetOptionBValue3(int /*a*/, int /*b*/) {
    return OutValueOnSuccess(sensor_.get(),
                             [](CSensorBase* s, int* v) { return s->GetOptionBValue3(v); });
}

// This uses the same pattern as GetSensorValue89: it answers 1 or 0, and out is written only after
// a successful Reserved62 call.
int CKorvelD3A2Base::GetSensorValue62(int* out, int a, int b) {
    if (!sensor_)
        return 0;
    int value = 0;
    if (!sensor_->Reserved62(&value, a, b))
        return 0;
    if (out)
        *out = value;
    return 1;
}

int CKorvelD3A2Base::SensorOp61(int a, int b, int c) {
    return sensor_ ? sensor_->Reserved61(a, b, c) : 0;
}

int CKorvelD3A2Base::SensorOp63(int a, int b, int c) {
    return sensor_ ? sensor_->Reserved63(a, b, c) : 0;
}

int CKorvelD3A2Base::SensorOp133(int a, int b, int c) {
    return sensor_ ? sensor_->Reserved133(a, b, c) : 0;
}

int CKorvelD3A2Base::SensorOp135(int a, int b, int c) {
    return sensor_ ? sensor_->Reserved135(a, b, c) : 0;
}

// This answers -1 without a sensor, so a caller can tell "not open" from a factor of 0.
int CKorvelD3A2Base::GetReadoutWidthFactor() {
    return sensor_ ? sensor_->GetReadoutWidthFactor() : -1;
}

// This and the output checks below answer 1 while no sensor exists, the opposite of most calls
// here, so a closed device reports these formats as supported.
int CKorvelD3A2Base::SupportsGrayOutput(int a, int b) {
    return sensor_ ? sensor_->SupportsGrayOutput(a, b) : 1;
}

int CKorvelD3A2Base::SupportsOutput137(int a, int b) {
    return sensor_ ? sensor_->Reserved137(a, b) : 1;
}

int CKorvelD3A2Base::SupportsColorOutput(int a, int b) {
    return sensor_ ? sensor_->SupportsColorOutput(a, b) : 1;
}

int CKorvelD3A2Base::SupportsOutput139(int a, int b, int c) {
    return sensor_ ? sensor_->Reserved139(a, b, c) : 1;
}

int CKorvelD3A2Base::SupportsOutput140(int a, int b, int c) {
    return sensor_ ? sensor_->Reserved140(a, b, c) : 1;
}

// This is an empty body; the call has no effect.
void CKorvelD3A2Base::Reserved185() {}

} // namespace korvel
