// CSensorBase: the interface every sensor driver presents to the camera core, with the
// parameter block the core reads directly. The virtual operations keep a fixed order because
// the camera core and the driver family are written against positions; operations that only
// other sensor models give a meaning keep their place and answer 0 here.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "usb/ControllerBase.h"

namespace korvel {

// The record CopyParameters hands out. Its layout is part of the driver interface (the camera
// core and older consumers read it as raw bytes), hence packed with every offset pinned below.
struct __attribute__((packed)) SensorParameters {
    // Every field is a 4-byte int unless typed otherwise, so an int's offset is four times the
    // number of 4-byte slots before it: windowX follows eight ints and sits at 32.
    int32_t sensorWidth;
    int32_t sensorHeight;
    int32_t defaultX;
    int32_t defaultY;
    int32_t defaultWidth;
    int32_t defaultHeight;
    int32_t partialWidthAllowed;
    int32_t partialHeightAllowed;
    int32_t windowX;
    int32_t windowY;
    int32_t windowWidth;
    int32_t windowHeight;
    // lineLength sits at 48 and frameLength at 52; readoutMode at 56 is the fifteenth slot.
    int32_t lineLength;
    int32_t frameLength;
    int32_t readoutMode;
    // Nothing in the base reads or writes the reservedNN fields beyond the zeroing and
    // CopyParameters; they hold their slots so later offsets stay where the asserts pin them.
    int32_t reserved16;
    int32_t reserved17;
    // The gain and exposure-line ranges are stored here, but the base getters of the same names
    // return 0 without reading them.
    int32_t gainMin;
    int32_t gainMax;
    int32_t gain;
    int32_t gainDefault;
    int32_t reserved22;
    int32_t exposureLinesMin;
    int32_t exposureLinesMax;
    int32_t exposureLines;
    int32_t exposureLinesDefault;
    int32_t reserved27;
    int32_t colorGainMin;
    int32_t colorGainMax;
    int32_t reserved30;
    // reserved30 sits between colorGainMax and this field, which puts colorGainDefault at 120
    // instead of 116.
    int32_t colorGainDefault;
    // Sixteen ints, 64 bytes, from 124 to 187; the 32..47 numbering counts slots from 1, as 124 /
    // 4 + 1 = 32.
    std::array<int32_t, 16> otherModelValues; // fields 32..47
    int32_t realExposureMin;                  // 100 us units, like the three below
    int32_t realExposureMax;
    int32_t realExposure;
    int32_t realExposureDefault;
    // Ends the int run that began at 188: 188 plus five slots gives 208 for optionB.
    int32_t reserved52;
    // GetOptionBValue to GetOptionBValue4 read indexes 0 to 3; the flag after it is what all five
    // option-B accessors return.
    std::array<int32_t, 4> optionB;
    int32_t optionBAvailable;
    // Option A has the same shape at 228: four values, then the flag at 244.
    std::array<int32_t, 4> optionA;
    int32_t optionAAvailable;
    // optionZ at 248 is the answer of both GetOptionZ and GetOptionZDetail; optionZDetail at 252
    // is handed out only through GetOptionZDetail's pointer.
    int32_t optionZ;
    int32_t optionZDetail;
    // The ints before it end exactly at 256, so the first double lands on an 8-byte boundary with
    // no padding; the three doubles fill 256 to 279.
    double exposureInfo1;
    double exposureInfo2;
    double realExposureSeconds;
    // At 280, the only 64-bit integer; GetExposureInfo3 copies it out whole.
    uint64_t exposureInfo3;
    // At 288; the single flag returned by HasRealExposureTime, GetExposureInfo1 to 3 and
    // GetRealExposureSeconds.
    int32_t realExposureAvailable;
    // Five reserved ints, 292 to 311, bring the mirror group to 312.
    std::array<int32_t, 5> reserved70;
    // Three ints per axis, state then default then capability: vertical at 312, horizontal at 324;
    // the base reads only the default and capability of each.
    int32_t mirrorV;
    int32_t mirrorVDefault;
    int32_t canMirrorV;
    int32_t mirrorH;
    int32_t mirrorHDefault;
    int32_t canMirrorH;
    // bitDepth to reserved84 are four trailing ints, 336 to 351, none of them read by the base.
    int32_t bitDepth;
    int32_t clockValue;
    int32_t orientationCode;
    int32_t reserved84;
};

// 352 bytes is the whole record; adding, removing or resizing any field fails this check at
// compile time, and the offset checks below catch shifts of the fields they name.
static_assert(sizeof(SensorParameters) == 352);
static_assert(offsetof(SensorParameters, windowX) == 32);
static_assert(offsetof(SensorParameters, windowHeight) == 44);
static_assert(offsetof(SensorParameters, lineLength) == 48);
static_assert(offsetof(SensorParameters, readoutMode) == 56);
static_assert(offsetof(SensorParameters, gainMin) == 68);
static_assert(offsetof(SensorParameters, exposureLinesMin) == 88);
static_assert(offsetof(SensorParameters, colorGainDefault) == 120);
static_assert(offsetof(SensorParameters, otherModelValues) == 124);
static_assert(offsetof(SensorParameters, realExposureMin) == 188);
static_assert(offsetof(SensorParameters, optionB) == 208);
static_assert(offsetof(SensorParameters, optionBAvailable) == 224);
static_assert(offsetof(SensorParameters, optionA) == 228);
static_assert(offsetof(SensorParameters, optionAAvailable) == 244);
static_assert(offsetof(SensorParameters, optionZ) == 248);
static_assert(offsetof(SensorParameters, exposureInfo1) == 256);
static_assert(offsetof(SensorParameters, exposureInfo3) == 280);
static_assert(offsetof(SensorParameters, realExposureAvailable) == 288);
static_assert(offsetof(SensorParameters, mirrorV) == 312);
static_assert(offsetof(SensorParameters, mirrorH) == 324);
static_assert(offsetof(SensorParameters, bitDepth) == 336);
static_assert(offsetof(SensorParameters, orientationCode) == 344);
static_assert(offsetof(SensorParameters, reserved84) == 348);

// Operations named ReservedNN belong to other sensor models of the family; this product only
// needs them to exist in their position. Their argument shapes follow how the camera core
// hands calls through: (a, b, c) plain values, or an out pointer first or second where the
// core substitutes a local for one of its arguments.
class CSensorBase {
public:
    // Stores the controller and I2C address and zeroes params_; no hardware is touched here.
    CSensorBase(CControllerBase* controller, int i2cAddress);
    // Copying is deleted: a copy would share the non-owned controller, and the atomic members are
    // not copyable in any case.
    CSensorBase(const CSensorBase&) = delete;
    CSensorBase& operator=(const CSensorBase&) = delete;

    // The trailing numbers give each virtual's position, starting with the destructor at 0; the
    // class declares 141 virtual functions, ending at 140.
    virtual ~CSensorBase();                                                    // 0
    virtual void SetVariantCode(int code);                                     // 1
    virtual void SetOptionWord(int value);                                     // 2
    virtual int GetOptionWord();                                               // 3
    virtual int IsReady();                                                     // 4
    virtual int Initialize();                                                  // 5
    virtual int Reserved6(int a, int b, int c);                                // 6
    virtual int Reserved7(int a, int b, int c);                                // 7
    // Arguments run x, width, y, height, mode, pairing each start with its size, unlike the
    // six-value order of CKorvel::SetCaptureWindowEx.
    virtual int SetWindow(int x, int width, int y, int height, int mode);      // 8
    virtual int GetWindow(int* x, int* width, int* y, int* height, int* mode); // 9
    virtual int SetTriggerMode(int mode);                                      // 10
    virtual int TriggerControl(int a, int b, int c);                           // 11
    virtual int Reserved12(int a, int b, int c);                               // 12
    virtual int Reserved13(int a, int b, int c);                               // 13
    virtual int Reserved14(int a, int b, int c);                               // 14
    virtual int SetBitDepth(int sixteenBit);                                   // 15
    // From here to position 36 the slots pair setters with getters and then range getters; the
    // base answers 0 for all of them.
    virtual int SetExposureLines(int lines);                                   // 16
    virtual int GetExposureLines(int* lines);                                  // 17
    virtual int SetGain(int gain);                                             // 18
    virtual int GetGain(int* gain);                                            // 19
    virtual int SetColorGainRed(int gain);                                     // 20
    virtual int GetColorGainRed(int* gain);                                    // 21
    virtual int SetColorGainGreen1(int gain);                                  // 22
    virtual int GetColorGainGreen1(int* gain);                                 // 23
    virtual int SetColorGainGreen2(int gain);                                  // 24
    virtual int GetColorGainGreen2(int* gain);                                 // 25
    virtual int SetColorGainBlue(int gain);                                    // 26
    virtual int GetColorGainBlue(int* gain);                                   // 27
    virtual int GetExposureLinesMin(int* lines);                               // 28
    virtual int GetExposureLinesMax(int* lines);                               // 29
    virtual int GetExposureLinesDefault(int* lines);                           // 30
    virtual int GetGainMin(int* gain);                                         // 31
    virtual int GetGainMax(int* gain);                                         // 32
    virtual int GetGainDefault(int* gain);                                     // 33
    virtual int GetColorGainMin(int* gain);                                    // 34
    virtual int GetColorGainMax(int* gain);                                    // 35
    virtual int GetColorGainDefault(int* gain);                                // 36
    virtual int Reserved37(int a, int b, int c);                               // 37
    // Reserved38 and Reserved43 take the out pointer second, while Reserved39 to 41 and 44 to 46
    // take it first.
    virtual int Reserved38(int a, int* out, int b);                            // 38
    virtual int Reserved39(int* out, int a, int b);                            // 39
    virtual int Reserved40(int* out, int a, int b);                            // 40
    virtual int Reserved41(int* out, int a, int b);                            // 41
    virtual int Reserved42(int a, int b, int c);                               // 42
    virtual int Reserved43(int a, int* out, int b);                            // 43
    virtual int Reserved44(int* out, int a, int b);                            // 44
    virtual int Reserved45(int* out, int a, int b);                            // 45
    virtual int Reserved46(int* out, int a, int b);                            // 46
    virtual int HasOptionA();                                                  // 47
    virtual int Reserved48(int a, int b, int c);                               // 48
    virtual int GetOptionAValue(int* value);                                   // 49
    virtual int GetOptionAValue2(int* value);                                  // 50
    virtual int GetOptionAValue3(int* value);                                  // 51
    virtual int GetOptionAValue4(int* value);                                  // 52
    virtual int GetOptionZ();                                                  // 53
    virtual int Reserved54(int a, int b, int c);                               // 54
    virtual int GetOptionZDetail(int* detail);                                 // 55
    virtual int HasOptionB();                                                  // 56
    virtual int GetOptionBValue(int* value);                                   // 57
    virtual int GetOptionBValue2(int* value);                                  // 58
    virtual int GetOptionBValue3(int* value);                                  // 59
    virtual int GetOptionBValue4(int* value);                                  // 60
    virtual int Reserved61(int a, int b, int c);                               // 61
    virtual int Reserved62(int* out, int a, int b);                            // 62
    virtual int Reserved63(int a, int b, int c);                               // 63
    virtual int SetRealExposure(int exposure);                                 // 64
    virtual int GetRealExposure(int* exposure);                                // 65
    virtual int GetRealExposureMin(int* exposure);                             // 66
    virtual int GetRealExposureMax(int* exposure);                             // 67
    virtual int GetRealExposureDefault(int* exposure);                         // 68
    virtual int SetMirrorV(int flag);                                          // 69
    virtual int GetMirrorV(int* flag);                                         // 70
    virtual int SetMirrorH(int flag);                                          // 71
    virtual int GetMirrorH(int* flag);                                         // 72
    virtual int GetMirrorHDefault();                                           // 73
    virtual int GetMirrorVDefault();                                           // 74
    virtual int CanMirrorV();                                                  // 75
    virtual int CanMirrorH();                                                  // 76
    // The only setter with an out pointer, placed second.
    virtual int SetSamplingRate(int flag, int* value, int extra);              // 77
    virtual int WriteRegister(int reg, int value);                             // 78
    virtual int ReadRegister(int reg, int* value);                             // 79
    virtual int WriteRegisterWhenIdle(int reg, int value);                     // 80
    virtual int ReadRegisterWhenIdle(int reg, int* value);                     // 81
    virtual int Reserved82(int a, int b, int c);                               // 82
    virtual int Reserved83(int a, int b, int c);                               // 83
    virtual int Reserved84(int a, int b, int c);                               // 84
    virtual int Reserved85(int a, int b, int c);                               // 85
    virtual int Reserved86(int a, int b, int c);                               // 86
    virtual int Reserved87(int a, int b, int c);                               // 87
    virtual int SetBusSpeed(int mode);                                         // 88
    virtual int Reserved89(int* out, int a, int b);                            // 89
    virtual int Reserved90(int a, int b, int c);                               // 90
    virtual int Reserved91(int a, int b, int c);                               // 91
    // Position 92; the base copies the whole 352-byte record and fails only on a null destination.
    virtual int CopyParameters(SensorParameters* destination);                 // 92
    virtual void PrepareAcquisition(int a, int b, int c);                      // 93
    virtual void Reserved94(int a, int b, int c);                              // 94
    virtual int HasInternalCorrection(int a, int b);                           // 95
    virtual int Reserved96(int a, int b, int c);                               // 96
    virtual int Reserved97(int a, int b, int c);                               // 97
    virtual int HasPeltier(int a, int b);                                      // 98
    virtual int GetPeltier(int a, int b);                                      // 99
    virtual int SetPeltier(int a, int b);                                      // 100
    virtual int ReadTemperature(int a, int b);                                 // 101
    virtual int ReadTemperature2(int a, int b);                                // 102
    virtual void StartStreaming();                                             // 103
    virtual void StopStreaming();                                              // 104
    virtual int IsStreaming();                                                 // 105
    virtual int Reserved106(int a, int b, int c);                              // 106
    virtual int Reserved107(int a, int b, int c);                              // 107
    virtual int Reserved108(int a, int b, int c);                              // 108
    virtual int Reserved109(int a, int b, int c);                              // 109
    virtual int Reserved110(int a, int b, int c);                              // 110
    virtual int Reserved111(int a, int b, int c);                              // 111
    virtual int Reserved112(int a, int b, int c);                              // 112
    virtual int Reserved113(void* data, int a, int b);                         // 113
    virtual int Reserved114(int a, int b, int c);                              // 114
    virtual int Reserved115(int a, int b, int c);                              // 115
    virtual int Reserved116(int a, int b, int c);                              // 116
    virtual int Reserved117(int a, int b, int c);                              // 117
    virtual int Reserved118(int a, int b, int c);                              // 118
    virtual int HasRealExposureTime();                                         // 119
    // Positions 120 to 122 return double although the value they answer is the int flag
    // realExposureAvailable.
    virtual double GetExposureInfo1(double* value);                            // 120
    virtual double GetExposureInfo2(double* value);                            // 121
    virtual double GetExposureInfo3(uint64_t* value);                          // 122
    virtual int GetRealExposureSeconds(double* seconds);                       // 123
    virtual int SetExposureSeconds(double seconds);                            // 124
    virtual int Reserved125(int a, int b, int c);                              // 125
    virtual int Reserved126(int a, int b, int c);                              // 126
    virtual int Reserved127(int a, int b, int c);                              // 127
    virtual int Reserved128(int a, int b, int c);                              // 128
    virtual int Reserved129(int a, int b, int c);                              // 129
    virtual int Reserved130(int a, int b, int c);                              // 130
    virtual int Reserved131(int a, int b, int c);                              // 131
    virtual int Reserved132(int a, int b, int c);                              // 132
    virtual int Reserved133(int a, int b, int c);                              // 133
    // Position 134; the base answers -1.
    virtual int GetReadoutWidthFactor();                                       // 134
    virtual int Reserved135(int a, int b, int c);                              // 135
    // Positions 136 to 138 take two arguments rather than three and answer 1 in the base.
    virtual int SupportsGrayOutput(int a, int b);                              // 136
    virtual int Reserved137(int a, int b);                                     // 137
    virtual int SupportsColorOutput(int a, int b);                             // 138
    virtual int Reserved139(int a, int b, int c);                              // 139
    // RestartFrameOutput and the accessors below are not virtual, so 140 stays the last position.
    virtual int Reserved140(int a, int b, int c);                              // 140

    // Pulses the FPGA's frame restart after a failed transfer; called from the capture thread.
    int RestartFrameOutput();

    // The camera core reads the window, sensor size, orientation and mirror flags from here.
    const SensorParameters& parameters() const { return params_; }
    // May be null; RestartFrameOutput checks it before any write.
    CControllerBase* controller() const { return controller_; }
    int i2cAddress() const { return i2cAddress_; }
    // Reads the same atomic the capture thread reads in RestartFrameOutput and SetVariantCode
    // writes.
    int variantCode() const { return variantCode_.load(); }
    // Starts at 0, and nothing in the base writes fpgaVersion_.
    uint16_t fpgaVersion() const { return fpgaVersion_; }
    // Turning restart off makes RestartFrameOutput return 1 without writing to the controller.
    void setRestartEnabled(bool enabled) { restartEnabled_ = enabled ? 1 : 0; }

protected:
    // Value-initialized to zero and zeroed again byte-wise in the constructor; derived drivers
    // fill it and CopyParameters hands it out.
    SensorParameters params_{};
    CControllerBase* controller_ = nullptr; // not owned
    int i2cAddress_ = 0;
    // Starts at 15; GetOptionWord returns it unchanged until SetOptionWord replaces it.
    int optionWord_ = 15;
    uint16_t fpgaVersion_ = 0;
    // Read by the capture thread in RestartFrameOutput.
    std::atomic<int> variantCode_{0};
    // Starts at 1, so the restart pulse is on until setRestartEnabled(false).
    std::atomic<int> restartEnabled_{1};
    // Kept for other sensor models of the family.
    int otherModelValue1_ = 300;
    int otherModelValue2_ = 1;
};

} // namespace korvel
