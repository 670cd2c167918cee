// CSensorIMX250: the driver of the 2448 x 2048 IMX250 behind the camera's FPGA. It programs
// window, line and frame length, shutter, gain, readout direction and sample width over the
// I2C bridge of the transport, and only while the FPGA reports the sensor bus idle.
#pragma once

#include "platform/Sync.h"
#include "sensor/SensorBase.h"

namespace korvel {

class CSensorIMX250 : public CSensorBase {
public:
    static constexpr int kI2cAddress = 0x48;
    static constexpr int kVariantCode = 59;

    CSensorIMX250(CControllerBase* controller, int i2cAddress = kI2cAddress);
    ~CSensorIMX250() override;

    int IsReady() override;
    int Initialize() override;
    int SetWindow(int x, int width, int y, int height, int mode) override;
    int GetWindow(int* x, int* width, int* y, int* height, int* mode) override;
    int SetTriggerMode(int mode) override;
    int TriggerControl(int a, int b, int c) override;
    int SetBitDepth(int sixteenBit) override;
    int SetExposureLines(int lines) override;
    int GetExposureLines(int* lines) override;
    int SetGain(int gain) override;
    int GetGain(int* gain) override;
    int GetExposureLinesMin(int* lines) override;
    int GetExposureLinesMax(int* lines) override;
    int GetExposureLinesDefault(int* lines) override;
    int GetGainMin(int* gain) override;
    int GetGainMax(int* gain) override;
    int GetGainDefault(int* gain) override;
    int GetColorGainMin(int* gain) override;
    int GetColorGainMax(int* gain) override;
    int GetColorGainDefault(int* gain) override;
    int SetRealExposure(int exposure) override;
    int GetRealExposure(int* exposure) override;
    int GetRealExposureMin(int* exposure) override;
    int GetRealExposureMax(int* exposure) override;
    int GetRealExposureDefault(int* exposure) override;
    int SetMirrorV(int flag) override;
    int GetMirrorV(int* flag) override;
    int SetMirrorH(int flag) override;
    int GetMirrorH(int* flag) override;
    int SetSamplingRate(int flag, int* value, int extra) override;
    int WriteRegister(int reg, int value) override;
    int ReadRegister(int reg, int* value) override;
    int WriteRegisterWhenIdle(int reg, int value) override;
    int ReadRegisterWhenIdle(int reg, int* value) override;

private:
    // Line period in 100 us units for the current line length.
    double linePeriod() const;
    bool waitForStartupDevice();
    bool waitForFpgaStartup();
    void readFpgaVersion();
    void runFpgaHandshake();

    // Keeps a register address and its data byte from two threads apart on the I2C bus.
    platform::CriticalSection lock_;
};

} // namespace korvel
