// The sensor tests' rig: the simulated camera reached through the real USB transport, with the
// sensor's and the FPGA's registers read back from the simulator. Between driver and transport
// sits a pass-through that counts the driver's traffic and can act when the driver first asks
// for the FPGA status, so a test can change the camera at a precise step of a sequence.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "sim/Simulator.h"
#include "usb/COruCy3Cam.h"

namespace korvel::test {

class CountingController : public CControllerBase {
public:
    explicit CountingController(COruCy3Cam& transport) : transport_(transport) {}

    int ReadFpgaVersion(uint16_t* version) override { return transport_.ReadFpgaVersion(version); }
    int I2cWrite(uint8_t address, const uint8_t* data, int count) override {
        if (address == 0x48 && count == 3)
            ++sensorWrites;
        const int result = transport_.I2cWrite(address, data, count);
        // A real bus is slow: leaves room for another thread between a register address and
        // the read that follows it.
        if (address == 0x48 && count == 2 && slowBus.load())
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        return result;
    }
    int I2cRead(uint8_t address, uint8_t* data, int count) override {
        return transport_.I2cRead(address, data, count);
    }
    int FpgaWrite(uint8_t reg, uint8_t value) override {
        ++fpgaWrites;
        return transport_.FpgaWrite(reg, value);
    }
    int FpgaRead(uint8_t reg, uint8_t* value) override {
        if (reg == 0x02) {
            if (statusReads++ == 0) {
                std::function<void()> hook;
                {
                    std::lock_guard lock(hookMutex_);
                    hook.swap(onFirstStatusRead_);
                }
                if (hook)
                    hook();
            }
        }
        return transport_.FpgaRead(reg, value);
    }

    void onFirstStatusRead(std::function<void()> hook) {
        std::lock_guard lock(hookMutex_);
        onFirstStatusRead_ = std::move(hook);
    }

    std::atomic<int> sensorWrites{0};
    std::atomic<int> fpgaWrites{0};
    std::atomic<int> statusReads{0};
    std::atomic<bool> slowBus{false};

private:
    COruCy3Cam& transport_;
    std::mutex hookMutex_;
    std::function<void()> onFirstStatusRead_;
};

class SensorRig {
public:
    SensorRig() {
        sim::ensure_installed();
        sim::reset_all();
        camera_ = sim::camera(0);
        EXPECT_NE(camera_, nullptr);
        const int entries = transport_.EnumerateDevices();
        const DeviceTable table = COruCy3Cam::DeviceTableCopy();
        for (int i = 0; i < entries && camera_ != nullptr; ++i) {
            if (camera_->path() == table.entries[i].devicePath) {
                EXPECT_EQ(transport_.SelectDeviceIndex(i), 1);
                return;
            }
        }
        ADD_FAILURE() << "the simulated camera is not in the device table";
    }

    CControllerBase* controller() { return &counting_; }
    CountingController& counting() { return counting_; }
    sim::SimCamera& camera() { return *camera_; }
    int sensorRegister(int reg) { return camera_->sensor_register(static_cast<uint16_t>(reg)); }
    int fpgaRegister(int reg) { return camera_->fpga_register(static_cast<uint8_t>(reg)); }

private:
    sim::SimCamera* camera_ = nullptr;
    COruCy3Cam transport_;
    CountingController counting_{transport_};
};

} // namespace korvel::test
