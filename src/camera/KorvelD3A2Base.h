// CKorvelD3A2Base: the camera. One object per open SDK handle; it owns the USB transport and the
// sensor driver, opens and brings up the device, runs the capture thread with its frame ring and
// carries the parameter operations. The SDK object calls it only through these virtual
// operations, whose order is part of the interface: the slot number stands beside each one.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/Guid.h"
#include "platform/Sync.h"
#include "platform/Thread.h"
#include "platform/Window.h"
#include "usb/FrameTransfer.h"

namespace korvel {

// The unique_ptr members of these incomplete types work because the destructor is defined in the
// .cpp, where both types are complete.
class COruCy3Cam;
class CSensorBase;

// The only model code OpenDevice builds a sensor driver for; opening any other model fails there.
inline constexpr int kModelCodeUSB3T2 = 0x31B0;
// Capacity of every per-slot array; bufferCount_ selects how many slots are in use and must not
// exceed it.
inline constexpr int kMaxRingBuffers = 8;
// Number of entries in the transport's device table, the bound for every table scan and the result
// of GetMaxDeviceCount.
inline constexpr int kDeviceTableSize = 32;
// Initial value of frameTimeoutMs_, which frame_timeout_ms() reports.
inline constexpr uint32_t kDefaultFrameTimeoutMs = 5000;

// Results of WaitFrame.
inline constexpr int kWaitFailed = 1;
inline constexpr int kWaitNoFrame = 2;
inline constexpr int kWaitFrameReady = 3;

// Capture modes.
inline constexpr int kCaptureContinuous = 0;
inline constexpr int kCaptureSingle = 1;
inline constexpr int kCaptureSinglePaced = 2;
inline constexpr int kCaptureHeaderOnly = 3;

// Results are mostly 1 or 0 for success or failure, with exceptions such as SelectDevice's 0 or -1
// and GetTableInstance's -1. The lifecycle runs SetModelCode and CreateTransport in either order,
// then OpenDevice or SelectDevice, which creates the sensor driver and calls InitializeDevice;
// CloseDevice undoes it.
class CKorvelD3A2Base {
public:
    CKorvelD3A2Base();
    // Not copyable: it owns the transport, the sensor driver, the ring buffers, the events and the
    // capture thread.
    CKorvelD3A2Base(const CKorvelD3A2Base&) = delete;
    CKorvelD3A2Base& operator=(const CKorvelD3A2Base&) = delete;

    // Calls CloseDevice. The slot numbers are fixed: inserting, removing or reordering a virtual
    // anywhere in this list moves every later slot.
    virtual ~CKorvelD3A2Base();                                      // 0
    // Replaces any transport after closing the device; the window handle is ignored. A transport
    // must exist before any device operation succeeds.
    virtual int CreateTransport(platform::WindowHandle notifyWindow, // 1
                                const platform::Guid* interfaceGuid);
    // Prepares the device, reads firmware info, waits for the FPGA when the firmware reports a
    // ready line, then initializes the sensor driver; returns 0 without a transport or sensor
    // driver.
    virtual int InitializeDevice();                                       // 2
    // Always returns 1 and leaves the model code and device index untouched, so OpenDevice can
    // follow without a new SetModelCode.
    virtual int CloseDevice();                                            // 3
    // Like ReadDeviceInfo, returns 0 without a transport or with a null block and otherwise passes
    // through the transport's result.
    virtual int ReadFirmwareInfo(uint8_t* block);                         // 4
    virtual int CopyParameters(int enable, void* destination, int extra); // 5
    virtual int ReadDeviceInfo(uint8_t* block);                           // 6
    // Stops capture, then opens; returns 0 on success and -1 on failure.
    virtual int SelectDevice(int deviceNumber);                           // 7
    // Needs a transport and a model code; finds the table entry for this model and instance, stops
    // a running capture loop, selects the entry, creates the sensor driver and returns
    // InitializeDevice's result.
    virtual int OpenDevice(int deviceNumber);                             // 8
    virtual int Reserved9();                                              // 9
    // Returns 1 only when a table entry matches the model code and instance and also probes
    // successfully; returns 0 before SetModelCode.
    virtual int IsDeviceAvailable(int deviceNumber);                      // 10
    // A productId of 0 returns the raw enumeration count; other ids count matching entries that
    // also probe.
    virtual int CountDevices(int productId);                              // 11
    // tableIndex is a device table index, unlike the instance numbers that other lookups take;
    // name may be null.
    virtual int GetDeviceName(int tableIndex, char* name);                // 12
    // Stores any value without checking it and resets the ring to 4 buffers; the check happens in
    // OpenDevice.
    virtual int SetModelCode(int modelCode);                              // 13
    virtual int GetModelCode();                                           // 14
    // These table getters work for any in-range index once a transport exists, whether or not a
    // device is open.
    virtual int GetTableVendorId(int tableIndex);                         // 15
    virtual int GetTableProductId(int tableIndex);                        // 16
    virtual int GetTableInstance(int tableIndex);                         // 17
    // Both this and slot 19 return 0 in this class; slot 160 follows slot 19.
    virtual int UsesCombinedFrameRead();                                  // 18
    virtual int UsesAlternateCaptureLoop();                               // 19
    // Returns the instance number, not the table index.
    virtual int GetDeviceIndex();                                         // 20
    virtual int StartCapture(int mode);                                   // 21
    // CloseDevice, SelectDevice and OpenDevice all call this with abort set to 1.
    virtual int StopCapture(int abort);                                   // 22
    virtual int CopyFrame(uint8_t* destination, uint32_t destinationSize, // 23
                          int* frameNumber, int* word0, int* word1, int* word2, int* word3,
                          int fromFirstSlot, int bottomUp);
    virtual int SetCaptureMode(int mode);                                 // 24
    virtual int ResetTransfer();                                          // 25
    virtual int CaptureLoop();                                            // 26
    virtual int CombinedCaptureLoop();                                    // 27
    virtual int AlternateCaptureLoop();                                   // 28
    virtual int ConfigureFrameBuffers();                                  // 29
    virtual int GetMaxDeviceCount();                                      // 30
    virtual int LatchFrameCounter();                                      // 31
    virtual int ReadSingleFrame();                                        // 32
    virtual int Reserved33();                                             // 33
    virtual int CopyFirstFrame(uint8_t* destination, int bottomUp);       // 34
    virtual int SetFrameTimeout(uint32_t milliseconds);                   // 35
    virtual int WaitFrame(uint32_t milliseconds);                         // 36
    virtual int CopyLatestFrame(uint8_t* destination, int bottomUp);      // 37
    virtual int CopyLatestFrameEx(uint8_t* destination, int64_t* value64, // 38
                                  int* value32, int flag);
    virtual int CopyLatestFrameWithStatus(uint8_t* destination, int* frameNumber, // 39
                                          int* word0, int* word1, int* word2, int* word3,
                                          int bottomUp);
    virtual int Reserved40();                                                         // 40
    virtual int SetBitMode(int mode);                                                 // 41
    virtual int SetBusSpeedMode(int mode);                                            // 42
    virtual int GetSensorValue89(int* out, int a, int b);                             // 43
    virtual int SetCaptureWindow(int x, int y, int width, int height, int subsample); // 44
    virtual int GetCaptureWindow(int* x, int* y, int* width, int* height,             // 45
                                 int* subsample);
    virtual int SetMirrorH(int flag);                                 // 46
    virtual int SetMirrorV(int flag);                                 // 47
    virtual int GetMirrorH();                                         // 48
    virtual int GetMirrorV();                                         // 49
    virtual int GetMirrorHDefault();                                  // 50
    virtual int GetMirrorVDefault();                                  // 51
    virtual int SensorCanMirrorV();                                   // 52
    virtual int SensorCanMirrorH();                                   // 53
    virtual int SetTriggerMode(int mode, int force);                  // 54
    virtual int SetTriggerParameters(int a, int b, int c);            // 55
    virtual int WriteSrom(int address, int value);                    // 56
    virtual int ReadSrom(int address, uint8_t* value);                // 57
    virtual int SupportsPartialWidth();                               // 58
    virtual int SupportsPartialHeight();                              // 59
    virtual int GetSensorWidth();                                     // 60
    virtual int GetSensorHeight();                                    // 61
    virtual int GetSensorWidth2();                                    // 62
    virtual int GetSensorHeight2();                                   // 63
    virtual int GetGeometryValue1();                                  // 64
    virtual int GetGeometryValue2();                                  // 65
    virtual int SetGlobalGain(int gain);                              // 66
    virtual int GetGlobalGain();                                      // 67
    virtual int GetGlobalGainMin();                                   // 68
    virtual int GetGlobalGainMax();                                   // 69
    virtual int GetGlobalGainDefault();                               // 70
    virtual int SetExposureTime(uint32_t exposure);                   // 71
    virtual int GetExposureTime();                                    // 72
    virtual int GetExposureTimeMin();                                 // 73
    virtual int GetExposureTimeMax();                                 // 74
    virtual int GetExposureTimeDefault();                             // 75
    virtual int SetExposureLines(int a, int b, int c);                // 76
    virtual int GetExposureLines();                                   // 77
    virtual int GetExposureLinesMin(int a, int b);                    // 78
    virtual int GetExposureLinesMax(int a, int b);                    // 79
    virtual int GetExposureLinesDefault(int a, int b);                // 80
    virtual int HasRealExposureTime();                                // 81
    virtual int SetExposureTimeEx(double seconds);                    // 82
    virtual int GetRealExposureTime(double* seconds);                 // 83
    virtual double GetExposureInfo1(double* value);                   // 84
    virtual double GetExposureInfo2(double* value);                   // 85
    virtual double GetExposureInfo3(void* value);                     // 86
    virtual int SensorOp37(int a, int b, int c);                      // 87
    virtual int SensorOp38(int a, int b, int c);                      // 88
    virtual int SensorOp39(int a, int b, int c);                      // 89
    virtual int SensorOp40(int a, int b, int c);                      // 90
    virtual int SensorOp41(int a, int b, int c);                      // 91
    virtual int SensorOp42(int a, int b, int c);                      // 92
    virtual int SensorOp43(int a, int b, int c);                      // 93
    virtual int SensorOp44(int a, int b, int c);                      // 94
    virtual int SensorOp45(int a, int b, int c);                      // 95
    virtual int SensorOp46(int a, int b, int c);                      // 96
    virtual int SetColorGainRed(int gain);                            // 97
    virtual int GetColorGainRed();                                    // 98
    virtual int SetColorGainGreen1(int gain);                         // 99
    virtual int GetColorGainGreen1();                                 // 100
    virtual int SetColorGainGreen2(int gain);                         // 101
    virtual int GetColorGainGreen2();                                 // 102
    virtual int SetColorGainBlue(int gain);                           // 103
    virtual int GetColorGainBlue();                                   // 104
    virtual int GetColorGainMin();                                    // 105
    virtual int GetColorGainMax();                                    // 106
    virtual int GetColorGainDefault();                                // 107
    virtual int HasOptionA();                                         // 108
    virtual int SetOptionAValue(int value);                           // 109
    virtual int GetOptionAValue();                                    // 110
    virtual int GetOptionAValue2(int a);                              // 111
    virtual int GetOptionAValue3(int a);                              // 112
    virtual int GetOptionAValue4(int a);                              // 113
    virtual int GetOptionZ();                                         // 114
    virtual int SensorOp54(int a, int b, int c);                      // 115
    virtual int GetOptionZDetail(int* detail);                        // 116
    virtual int WriteSensorRegister(int ignored, int reg, int value); // 117
    virtual int ReadSensorRegister(int ignored, int reg, int* ok);    // 118
    virtual int WriteFpgaRegister(int reg, int value);                // 119
    virtual int ReadFpgaRegister(int reg, int* ok);                   // 120
    virtual int WriteI2cWord(int device, int reg, int value);         // 121
    virtual int ReadI2cWord(int device, int reg, int* value);         // 122
    virtual int WaitFpgaIdle(uint32_t milliseconds);                  // 123
    virtual int Reserved124();                                        // 124
    virtual int Reserved125();                                        // 125
    virtual void PrepareAcquisition(int a, int b, int c);             // 126
    virtual void SensorOp94(int a, int b, int c);                     // 127
    virtual int SetSamplingRate(int index, int a, int b);             // 128
    virtual int HasGainMode(int a, int b);                            // 129
    virtual int SetGainMode(int a, int b, int c);                     // 130
    virtual int SensorOp131(int a, int b, int c);                     // 131
    virtual int WriteSromOption(int value);                           // 132
    virtual int ReadSromOption(uint8_t* value);                       // 133
    virtual int HasInternalCorrection(int a, int b);                  // 134
    virtual int GetInternalCorrection();                              // 135
    virtual int SetInternalCorrection(int flag);                      // 136
    virtual int HasFeature137(int* out, int a);                       // 137
    virtual int WriteFeature138(int value);                           // 138
    virtual int ReadFeature139(int* out);                             // 139
    virtual int Reserved140();                                        // 140
    virtual int Reserved141();                                        // 141
    virtual int ReadSensorText(char* buffer, int length);             // 142
    virtual int SendSensorText(const char* text, int length);         // 143
    virtual int HasPeltier(int a, int b);                             // 144
    virtual int GetPeltier(int a, int b);                             // 145
    virtual int SetPeltier(int a, int b);                             // 146
    virtual int ReadTemperature(int a, int b);                        // 147
    virtual int ReadTemperature2(int a, int b);                       // 148
    virtual int SensorOp106(int a, int b, int c);                     // 149
    virtual int SensorOp107(int a, int b, int c);                     // 150
    virtual int SensorOp108(int a, int b, int c);                     // 151
    virtual int SensorOp111(int a, int b, int c);                     // 152
    virtual int SensorOp112(int a, int b, int c);                     // 153
    virtual int SensorOp113(void* data, int a, int b);                // 154
    virtual int SensorOp114(int a, int b, int c);                     // 155
    virtual int SensorOp115(int a, int b, int c);                     // 156
    virtual int SensorOp116(int a, int b, int c);                     // 157
    virtual int SensorOp117(int a, int b, int c);                     // 158
    virtual int SensorOp118(int a, int b, int c);                     // 159
    virtual int UsesAlternateCaptureLoop2();                          // 160
    virtual int ReadFpgaTemperature(double* celsius);                 // 161
    virtual int SensorOp128(int a, int b, int c);                     // 162
    virtual int SensorOp129(int a, int b, int c);                     // 163
    virtual int SensorOp12(int a, int b, int c);                      // 164
    virtual int SensorOp13(int a, int b, int c);                      // 165
    virtual int SensorOp14(int a, int b, int c);                      // 166
    virtual int HasOption125(int a, int b);                           // 167
    virtual int GetOption126(int a, int b);                           // 168
    virtual int SetOption127(int flag);                               // 169
    virtual int HasOptionB();                                         // 170
    virtual int GetOptionBValue(int a, int b);                        // 171
    virtual int GetOptionBValue2(int a, int b);                       // 172
    virtual int GetOptionBValue3(int a, int b);                       // 173
    virtual int GetSensorValue62(int* out, int a, int b);             // 174
    virtual int SensorOp61(int a, int b, int c);                      // 175
    virtual int SensorOp63(int a, int b, int c);                      // 176
    virtual int SensorOp133(int a, int b, int c);                     // 177
    virtual int SensorOp135(int a, int b, int c);                     // 178
    virtual int GetReadoutWidthFactor();                              // 179
    virtual int SupportsGrayOutput(int a, int b);                     // 180
    virtual int SupportsOutput137(int a, int b);                      // 181
    virtual int SupportsColorOutput(int a, int b);                    // 182
    virtual int SupportsOutput139(int a, int b, int c);               // 183
    virtual int SupportsOutput140(int a, int b, int c);               // 184
    virtual void Reserved185();                                       // 185

    // Non-virtual inspection used by the SDK object and the tests.
    COruCy3Cam* transport() const { return transport_.get(); }
    // Null until OpenDevice creates a driver, after CloseDevice, and after an open that reset it
    // but met an unsupported model code.
    CSensorBase* sensor() const { return sensor_.get(); }
    uint32_t frame_timeout_ms() const { return frameTimeoutMs_.load(); }
    uint32_t frame_bytes() const { return frameBytes_.load(); }
    uint32_t staging_size() const { return stagingSize_; }
    int bit_mode() const { return bitMode_; }
    int trigger_mode() const { return triggerMode_.load(); }
    int capture_mode() const { return captureMode_.load(); }
    bool reconfigure_needed() const { return reconfigureNeeded_.load(); }
    bool frame_failed() const { return frameFailed_.load(); }
    bool capture_running() const { return running_.load() != 0; }
    int last_frame_number() const { return lastFrameNumber_.load(); }
    uint16_t firmware_version() const;
    int frame_width() const { return frameWidth_; }
    int frame_height() const { return frameHeight_; }

private:
    // Reads the little-endian 16-bit word at offset 24 of a firmware info block.
    static int FirmwareVersionOf(const uint8_t* block);
    // Returns 1 once the transport reports the ready flag as 1 and 0 after 400 polls; meanwhile it
    // pulses an FPGA register every 25 s.
    int WaitForFpgaReady();
    void CaptureThreadMain();
    // Ends the capture thread if one exists: waits up to waitMs for it to end by itself,
    // then aborts its pending transfer until it does, so that no wait is unbounded.
    void EndCaptureThread(uint32_t waitMs, bool abortFirst);
    void OpenFrameEvent();
    void CloseFrameEvent();
    void FreeBuffers();
    // Waits until no consumer copies out of the ring (only while no capture thread runs).
    void WaitRingIdle(std::unique_lock<std::mutex>& lock);
    // Gives the filled staging buffer to ring slot `slot` (or the next slot no consumer holds)
    // by exchanging the two buffers; false when every slot is held.
    bool HandOverFrame(FrameTransfer& transfer, int slot, int frameNumber, bool advance);
    // Fills four words, as many as frameWords_ keeps for each slot.
    static void HeaderWords(const FrameTransfer& transfer, uint32_t (&words)[4]);
    // A payload is read only when the header announces exactly one frame of the configured
    // geometry; anything else would leave stale or foreign bytes in the slot.
    bool HeaderAnnouncesFrame(const FrameTransfer& transfer) const;
    int CopyFrameFrom(uint8_t* destination, uint32_t destinationSize, int* frameNumber, int* word0,
                      int* word1, int* word2, int* word3, int fromFirstSlot, int bottomUp,
                      uint64_t* seqCopied);

    // Created by CreateTransport and released by CloseDevice; the sensor driver is constructed
    // from a raw pointer to it.
    std::unique_ptr<COruCy3Cam> transport_;
    std::unique_ptr<CSensorBase> sensor_;
    // Firmware info kept from InitializeDevice for firmware_version(); zeroed by CloseDevice.
    std::array<uint8_t, 64> firmwareInfo_{};
    // Stays -1 until SetModelCode; device lookup and open refuse to run while it is -1.
    int modelCode_ = -1;
    int deviceIndex_ = 0;

    // Capture state. The ring lock guards the ring buffers, their per-slot records and the hold
    // counts; it is held only for an exchange of pointers or a count, never for a copy.
    int bufferCount_ = 4;
    std::atomic<int> writeIndex_{0};
    // Starts on the last of the 4 default slots, the value SetModelCode also restores.
    std::atomic<int> readIndex_{3};
    // Declared mutable so that const members can lock it.
    mutable std::mutex ringMutex_;
    std::condition_variable ringIdle_;
    // Ring slots own their buffers; HandOverFrame exchanges a slot's buffer with stagingBuffer_
    // instead of copying, so pointers change owner at every handover.
    std::array<std::unique_ptr<uint8_t[]>, kMaxRingBuffers> ringBuffers_{};
    // Frame number per slot, all -1 at construction.
    std::array<int, kMaxRingBuffers> frameNumbers_{};
    // Indexed [word][slot]: four header words for each of the eight slots, all 0xFFFF at
    // construction.
    std::array<std::array<uint32_t, kMaxRingBuffers>, 4> frameWords_{};
    // Per-slot count of consumers copying out of that slot; HandOverFrame passes over slots with a
    // nonzero count and fails when all of them are held.
    std::array<int, kMaxRingBuffers> holds_{};
    std::array<uint64_t, kMaxRingBuffers> slotSeq_{};
    // The buffer the transfer fills; it is swapped into a ring slot at handover, so it never stays
    // with one slot.
    std::unique_ptr<uint8_t[]> stagingBuffer_;
    uint32_t stagingSize_ = 0;
    std::atomic<uint32_t> frameBytes_{0};
    int frameWidth_ = 0;       // samples per row of the frames the buffers were built for
    int frameHeight_ = 0;      // rows of those frames
    int frameBps_ = 1;         // bytes per sample of those frames
    // OrientationFor maps such a code: 2 or 4 reverses each row's samples; with bottomUp 0, code 1
    // reverses the row order and code 3 does not, and bottomUp 1 inverts that choice.
    int frameOrientation_ = 0; // the sensor driver's orientation code for those frames
    // Frames handed over, and the count a consumer had seen when it last copied: unlike the
    // ring indexes they cannot wrap onto each other while frames keep coming.
    std::atomic<uint64_t> frameSeq_{0};
    std::atomic<uint64_t> readSeq_{0};
    // One of the kCapture* modes; CloseDevice returns it to kCaptureContinuous.
    std::atomic<int> captureMode_{0};
    // capture_running() reads this as a flag: any nonzero value means running.
    std::atomic<int> running_{0};
    // Cleared by CloseDevice.
    std::atomic<bool> frameFailed_{false};
    std::atomic<int> lastFrameNumber_{0};
    std::atomic<uint32_t> frameTimeoutMs_{kDefaultFrameTimeoutMs};
    std::atomic<int> triggerMode_{-1};
    int bitMode_ = 0;
    // True at construction and set again by every OpenDevice that reaches driver creation.
    std::atomic<bool> reconfigureNeeded_{true};

    platform::Event frameEvent_{false, false};
    std::atomic<bool> frameEventOpen_{false};
    platform::Event threadEndEvent_{false, false};
    // OpenDevice stops capture when this is set, before the sensor driver is replaced.
    std::atomic<bool> loopActive_{false}; // a capture loop has started and not yet ended
    platform::Event loopEnded_{true, true};
    platform::Thread captureThread_;
    bool threadStarted_ = false;
};

} // namespace korvel
