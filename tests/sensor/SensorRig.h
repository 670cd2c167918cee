// Test rig of the sensor tests: a controller the driver talks to and a way to read the
// sensor's and the FPGA's registers back behind the driver's back.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>

#include "usb/ControllerBase.h"

namespace korvel::test {

// TEMPORARY stand-in until the simulated camera lands.
class FakeController : public CControllerBase {
public:
    int ReadFpgaVersion(uint16_t* version) override {
        *version = 0x140;
        return 1;
    }
    int I2cWrite(uint8_t address, const uint8_t* data, int count) override {
        std::lock_guard l(m);
        if (address != 0x48)
            return 0;
        pointer = (data[0] << 8) | data[1];
        if (count == 3)
            sensor[pointer] = data[2];
        return 1;
    }
    int I2cRead(uint8_t address, uint8_t* data, int count) override {
        std::lock_guard l(m);
        if (address == 0x5E) {
            data[0] = 0;
            data[1] = 0;
            return 1;
        }
        if (address != 0x48 || count != 1)
            return 0;
        data[0] = sensor[pointer];
        return 1;
    }
    int FpgaWrite(uint8_t reg, uint8_t value) override {
        std::lock_guard l(m);
        fpga[reg] = value;
        return 1;
    }
    int FpgaRead(uint8_t reg, uint8_t* value) override {
        std::lock_guard l(m);
        *value = fpga[reg];
        return 1;
    }
    std::mutex m;
    int pointer = 0;
    std::map<int, uint8_t> sensor{{0x0348, 0x00}, {0x0349, 0x42}};
    std::array<uint8_t, 256> fpga{};
};

class SensorRig {
public:
    CControllerBase* controller() { return &fake_; }
    int sensorRegister(int reg) {
        std::lock_guard l(fake_.m);
        return fake_.sensor[reg];
    }
    int fpgaRegister(int reg) { return fake_.fpga[reg]; }
    void setFpgaBusy(uint8_t status) { fake_.fpga[2] = status; }

private:
    FakeController fake_;
};

} // namespace korvel::test
