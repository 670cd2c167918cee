// The simulated camera's control path as the transport sees it: enumeration and open, the
// vendor requests with their data-length results, the I2C devices and the storage.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "SimTestSupport.h"
#include "platform/Time.h"

namespace korvel::sim::test {
namespace {

// Asks for three cameras and expects exactly one path per camera, in index order, each matching
// the fixed string built from its index and carrying the vendor and product ids as four hex digits
// at fixed character offsets.
TEST_F(SimTest, PathsCarryVendorAndProductAtTheirOffsetsAndFollowTheCount) {
    ASSERT_TRUE(set_camera_count(3));
    auto paths = DeviceBus::instance().enumerate(interface_class());
    ASSERT_EQ(paths.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const std::string& p = paths[i];
        unsigned vid = 0, pid = 0;
        // Offset 12 falls just past the escaped prefix ending in "vid_", and offset 21 just past
        // "&pid_": 12 prefix characters, four digits, then five more for "&pid_".
        ASSERT_EQ(std::sscanf(p.c_str() + 12, "%04x", &vid), 1);
        ASSERT_EQ(std::sscanf(p.c_str() + 21, "%04x", &pid), 1);
        EXPECT_EQ(vid, 0x04B4u);
        EXPECT_EQ(pid, 0x31B0u);
        EXPECT_EQ(p, "\\\\?\\usb#vid_04b4&pid_31b0#sim" + std::to_string(i) +
                         "#{328184c5-93e6-49b7-94b8-2ada13aabb39}");
    }
    // Another class sees nothing.
    EXPECT_TRUE(DeviceBus::instance().enumerate(platform::Guid{1, 2, 3, {}}).empty());

    // Unplugging the middle camera removes it from enumeration, so two paths remain and the second
    // is camera 2's; opening camera 1 fails with not-connected while camera 2 still opens, here
    // overlapped.
    camera(1)->unplug();
    paths = DeviceBus::instance().enumerate(interface_class());
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[1], camera_path(2));
    EXPECT_FALSE(Handle(1).valid());
    EXPECT_EQ(platform::last_error(), platform::kErrorDeviceNotConnected);
    EXPECT_TRUE(Handle(2, true).valid());

    // Dropping back to one camera removes camera 1's object, so camera(1) is null; counts above
    // kMaxCameras and negative counts are refused.
    ASSERT_TRUE(set_camera_count(1));
    EXPECT_EQ(DeviceBus::instance().enumerate(interface_class()).size(), 1u);
    EXPECT_EQ(camera(1), nullptr);
    EXPECT_FALSE(set_camera_count(kMaxCameras + 1));
    EXPECT_FALSE(set_camera_count(-1));
}

// A path naming no simulated camera never opens; a handle opened before an unplug keeps failing
// after the replug, and only a freshly opened handle reaches the device.
TEST_F(SimTest, OpenFailsForUnknownPathsAndHandlesDieWithTheirDevice) {
    EXPECT_FALSE(Handle("\\\\?\\usb#vid_04b4&pid_31b0#sim9#{x}", false).valid());
    Handle h(0);
    ASSERT_TRUE(h.valid());
    // Proves the handle works first, so the later failure comes from the unplug.
    EXPECT_TRUE(control(h.get(), 0xC0, kReqFirmwareInfo, 0, 0).ok);
    cam().unplug();
    EXPECT_FALSE(control(h.get(), 0xC0, kReqFirmwareInfo, 0, 0).ok);
    cam().replug();
    // The old handle stays dead after the replug; a new one works.
    EXPECT_FALSE(control(h.get(), 0xC0, kReqFirmwareInfo, 0, 0).ok);
    // Read straight after the failing request, before control(0, ...) opens a new handle that
    // could overwrite the error code.
    EXPECT_EQ(platform::last_error(), platform::kErrorDeviceNotConnected);
    EXPECT_TRUE(control(0, 0xC0, kReqFirmwareInfo, 0, 0).ok);
}

// The firmware block comes back as the 38-byte record plus 64 data bytes, with a 16-bit version at
// data offset 24 and the ready flag at byte 52.
TEST_F(SimTest, InformationBlocksCarryFirmwareVersionAndReadyFlag) {
    auto info = control(0, 0xC0, kReqFirmwareInfo, 0, 0);
    ASSERT_TRUE(info.ok);
    EXPECT_EQ(info.returned, 38u + 64u);
    EXPECT_EQ(get16(&info.data[24]), 0x1101);
    EXPECT_EQ(info.data[52], 1);
    EXPECT_EQ(info.driver_status, 0u);
    EXPECT_EQ(info.usb_status, 0u);

    // Changing both values shows the block is built from the camera's current state rather than
    // fixed bytes.
    cam().set_firmware_version(0x1100);
    cam().set_fpga_ready_flag(0);
    info = control(0, 0xC0, kReqFirmwareInfo, 0, 0);
    EXPECT_EQ(get16(&info.data[24]), 0x1100);
    EXPECT_EQ(info.data[52], 0);

    // The device block reports the same product id the enumerated path carries, at data offset 2.
    auto device = control(0, 0xC0, kReqDeviceInfo, 0, 0);
    ASSERT_TRUE(device.ok);
    EXPECT_EQ(device.data_bytes(), 64u);
    EXPECT_EQ(get16(&device.data[2]), 0x31B0);
}

// Each request with the data length the transport checks.
TEST_F(SimTest, VendorRequestsAnswerWithTheirDataLengths) {
    // One row per request: type byte, request, value and index fields, bytes placed in the data
    // area, and the data length expected once the 38-byte record is subtracted from what the
    // driver returns.
    struct Case {
        const char* name;
        uint8_t type, request;
        uint16_t value, index;
        std::vector<uint8_t> out;
        uint32_t data_bytes;
    };
    const Case cases[] = {
        {"set transfer mode", 0x40, kReqSetTransferMode, 0, 0, {7}, 1},
        {"get transfer mode", 0xC0, kReqGetTransferMode, 0, 0, {}, 1},
        {"word pair", 0x40, kReqWriteWordPair, 0, 0, {0x12, 0x34, 0x56, 0x78}, 4},
        {"read word", 0xC0, kReqReadWord, 1, 0, {}, 2},
        {"end", 0x40, kReqEnd, 0, 0, {}, 0},
        {"ready flag", 0xC0, kReqReadyFlag, 0, 0, {}, 64},
        {"command CC", 0x42, kReqCommandCC, 0, 0, {}, 0},
        {"write register32", 0x40, kReqWriteRegister32, 1, 0x0123, {0xEF, 0xBE, 0xAD, 0xDE}, 4},
        {"read register16", 0xC0, kReqReadRegister16, 0, 0x0123, {}, 64},
    };
    // The rows run in order on one camera, so the checks after the loop see their effects:
    // transfer mode 7, the word pair and the register write.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = control(0, c.type, c.request, c.value, c.index, c.out.data(), c.out.size());
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.data_bytes(), c.data_bytes);
    }
    // The mode written by the first row reads back both over the protocol and through the camera
    // object.
    EXPECT_EQ(control(0, 0xC0, kReqGetTransferMode, 0, 0).data[0], 7);
    EXPECT_EQ(cam().transfer_mode(), 7);
    // The word pair's four bytes read back as two words, chosen by the value field: 0 gives the
    // first, 1 the second.
    EXPECT_EQ(get16(control(0, 0xC0, kReqReadWord, 0, 0).data.data()), 0x1234);
    EXPECT_EQ(get16(control(0, 0xC0, kReqReadWord, 1, 0).data.data()), 0x5678);
    // The address's bit 15 travels in the value field.
    EXPECT_EQ(get16(control(0, 0xC0, kReqReadRegister16, 0, 0x0123).data.data()), 0);
    // The register32 row sent value 1 with index 0x0123, so its write landed at 0x8123; reading
    // 0x0123 with value 0 finds nothing, while 0x8123 returns 0xBEEF from that write.
    EXPECT_EQ(get16(control(0, 0xC0, kReqReadRegister16, 0, 0x8123).data.data()), 0xBEEF);
    // The ready flag reads 1 by default; the single CC and end rows each bumped their counter
    // once.
    EXPECT_EQ(control(0, 0xC0, kReqReadyFlag, 0, 0).data[0], 1);
    EXPECT_EQ(cam().command_cc(), 1u);
    EXPECT_EQ(cam().end_requests(), 1u);
}

TEST_F(SimTest, MalformedRequestsStall) {
    // unknown request, wrong direction, standard type, I2C count above 64
    auto unknown = control(0, 0xC0, 0x77, 0, 0);
    // The stall shows both as a failed request and as a nonzero USB status in the returned record.
    EXPECT_FALSE(unknown.ok);
    EXPECT_NE(unknown.usb_status, 0u);
    // A device-to-host request sent with the host-to-device type 0x40 fails, and so does 0x80,
    // which lacks the vendor type bits of the standard USB request-type byte.
    EXPECT_FALSE(control(0, 0x40, kReqFirmwareInfo, 0, 0).ok);
    EXPECT_FALSE(control(0, 0x80, kReqFirmwareInfo, 0, 0).ok);
    // Sixty-four bytes is the I2C limit. A write of 64 data bytes still fails when the value field
    // says 65, so the count in the value field is what gets checked.
    EXPECT_FALSE(control(0, 0xC0, kReqI2cRead, 65, kI2cFpga | 1).ok);
    std::vector<uint8_t> many(64, 0);
    EXPECT_TRUE(control(0, 0x40, kReqI2cWrite, 64, kI2cAux, many.data(), 64).ok);
    EXPECT_FALSE(control(0, 0x40, kReqI2cWrite, 65, kI2cAux, many.data(), 64).ok);
    // Nobody answers at an unused I2C address.
    uint8_t b;
    // Address 0x70 is one no simulated device answers, so the read fails instead of returning
    // zeros.
    EXPECT_FALSE(i2c_read(0, 0x70, &b, 1));

    // A buffer shorter than the transfer record is refused by the driver.
    Handle h(0);
    // Twenty bytes is shorter than the 38-byte transfer record, so the driver refuses the request
    // with invalid-parameter; an unknown ioctl code is refused as well.
    uint8_t small[20] = {};
    uint32_t n = 0;
    EXPECT_FALSE(DeviceBus::instance().io_control(h.get(), kIoctlControl, small, sizeof small,
                                                  small, sizeof small, &n, nullptr));
    EXPECT_EQ(platform::last_error(), platform::kErrorInvalidParameter);
    EXPECT_FALSE(
        DeviceBus::instance().io_control(h.get(), 0x222222, nullptr, 0, nullptr, 0, &n, nullptr));
}

// The speed ioctl writes a 4-byte code: 4 by default and whatever set_usb_speed sets afterwards. A
// 2-byte output buffer is refused because the code does not fit.
TEST_F(SimTest, SpeedCodeAndPortReset) {
    Handle h(0);
    uint32_t speed = 0, n = 0;
    uint8_t in[4] = {};
    ASSERT_TRUE(
        DeviceBus::instance().io_control(h.get(), kIoctlSpeed, in, 4, &speed, 4, &n, nullptr));
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(speed, 4u);
    cam().set_usb_speed(3);
    ASSERT_TRUE(
        DeviceBus::instance().io_control(h.get(), kIoctlSpeed, in, 4, &speed, 4, &n, nullptr));
    EXPECT_EQ(speed, 3u);
    EXPECT_FALSE(
        DeviceBus::instance().io_control(h.get(), kIoctlSpeed, in, 4, &speed, 2, &n, nullptr));

    // Port reset takes no buffers, and pipe reset takes a one-byte endpoint; each bumps a counter
    // on the camera.
    EXPECT_TRUE(DeviceBus::instance().io_control(h.get(), kIoctlResetPort, nullptr, 0, nullptr, 0,
                                                 &n, nullptr));
    EXPECT_EQ(cam().port_resets(), 1u);
    const uint8_t ep = kEpFrameIn;
    EXPECT_TRUE(DeviceBus::instance().io_control(h.get(), kIoctlResetPipe, &ep, 1, nullptr, 0, &n,
                                                 nullptr));
    EXPECT_EQ(cam().pipe_resets(), 1u);
}

TEST_F(SimTest, FpgaRegistersBehaveAsTheCameraCoreExpects) {
    // Seeded with 0xAA, which fails the 0x90 check, so a read that left v untouched could not
    // pass.
    uint8_t v = 0xAA;
    // Start-up bits 4 and 7 show on the first status reads after power-up, then clear.
    ASSERT_TRUE(fpga_read(0, kFpgaStatus, &v));
    // 0x90 is bits 4 and 7; the third status read is expected to show zero.
    EXPECT_EQ(v & 0x90, 0x90);
    ASSERT_TRUE(fpga_read(0, kFpgaStatus, &v));
    ASSERT_TRUE(fpga_read(0, kFpgaStatus, &v));
    EXPECT_EQ(v, 0);

    // Plain read/write registers.
    for (uint8_t reg : {kFpgaIoPort, kFpgaReadyPulse, kFpgaSensorEnable, uint8_t{0x48}}) {
        ASSERT_TRUE(fpga_write(0, reg, 0x5A));
        ASSERT_TRUE(fpga_read(0, reg, &v));
        EXPECT_EQ(v, 0x5A) << int(reg);
        EXPECT_EQ(cam().fpga_register(reg), 0x5A);
    }
    // The reply carries a zero high byte, then the value.
    ASSERT_TRUE(i2c_write(0, kI2cFpga, {kFpgaIoPort}));
    // Reads the raw two-byte reply, because fpga_read keeps only the second byte.
    uint8_t two[2] = {0xFF, 0xFF};
    ASSERT_TRUE(i2c_read(0, kI2cFpga, two, 2));
    EXPECT_EQ(two[0], 0);
    EXPECT_EQ(two[1], 0x5A);

    // Version, read only.
    cam().set_fpga_version(0x0134);
    // The write is accepted but leaves the version alone; 0x0134 reads back as low 0x34 and high
    // 0x01.
    ASSERT_TRUE(fpga_write(0, kFpgaVersionLow, 0));
    ASSERT_TRUE(fpga_read(0, kFpgaVersionLow, &v));
    EXPECT_EQ(v, 0x34);
    ASSERT_TRUE(fpga_read(0, kFpgaVersionHigh, &v));
    EXPECT_EQ(v, 0x01);

    // Geometry and sample width registers drive the frame source.
    ASSERT_TRUE(fpga_write(0, kFpgaSampleWidth, 2));
    // Width 0x0140 is 320 and height 0x00F0 is 240, split across low and high registers; the
    // camera's readout picks up both along with the 2-byte sample width.
    ASSERT_TRUE(fpga_write(0, kFpgaWidthLow, 0x40));
    ASSERT_TRUE(fpga_write(0, kFpgaWidthHigh, 0x01));
    ASSERT_TRUE(fpga_write(0, kFpgaHeightLow, 0xF0));
    ASSERT_TRUE(fpga_write(0, kFpgaHeightHigh, 0x00));
    const Readout r = cam().readout();
    EXPECT_EQ(r.frame_width, 320);
    EXPECT_EQ(r.frame_height, 240);
    EXPECT_EQ(r.bytes_per_sample, 2);

    // The handshake of older FPGAs: bit 1 of 0x81 after a 1-then-0 write.
    ASSERT_TRUE(fpga_read(0, kFpgaHandshake, &v));
    // Bit 1 is clear before the 1-then-0 write and set after it.
    EXPECT_EQ(v & 2, 0);
    ASSERT_TRUE(fpga_write(0, kFpgaHandshake, 1));
    ASSERT_TRUE(fpga_write(0, kFpgaHandshake, 0));
    ASSERT_TRUE(fpga_read(0, kFpgaHandshake, &v));
    EXPECT_EQ(v & 2, 2);

    // The restart pulse counts falling edges only.
    ASSERT_TRUE(fpga_write(0, kFpgaRestart, 0));
    // Only one falling edge occurs, the 1 to 0 step, so the count is 1 and the leading 0 write
    // adds nothing.
    ASSERT_TRUE(fpga_write(0, kFpgaRestart, 1));
    ASSERT_TRUE(fpga_write(0, kFpgaRestart, 0));
    EXPECT_EQ(cam().restart_pulses(), 1u);
}

TEST_F(SimTest, FpgaBusyShowsInStatusBitOneForItsTime) {
    // With no start-up reads left, the first status read is already zero, so the busy bit is the
    // only thing under test.
    cam().set_startup_reads(0);
    uint8_t v = 0xFF;
    ASSERT_TRUE(fpga_read(0, kFpgaStatus, &v));
    EXPECT_EQ(v, 0);
    // The first, long fault keeps the bit set for the very next read. The 30 then replaces it, and
    // the loop polls every 5 ms, up to 500 times, until the bit clears.
    cam().inject_fault(Fault::FpgaBusy, 60000);
    ASSERT_TRUE(fpga_read(0, kFpgaStatus, &v));
    EXPECT_EQ(v, kFpgaStatusBusy);
    cam().inject_fault(Fault::FpgaBusy, 30);
    for (int i = 0; i < 500 && v != 0; ++i) {
        platform::sleep_ms(5);
        ASSERT_TRUE(fpga_read(0, kFpgaStatus, &v));
    }
    EXPECT_EQ(v, 0);
}

// Sensor registers take a two-byte address, high byte first; a read writes the address, then reads
// one byte.
TEST_F(SimTest, SensorRegistersAreReachedInTwoStepsWithReadOnlyIdentity) {
    uint8_t v = 0;
    ASSERT_TRUE(sensor_write(0, 0x0404, 0xE0));
    ASSERT_TRUE(sensor_write(0, 0x0405, 0x01));
    ASSERT_TRUE(sensor_read(0, 0x0404, &v));
    EXPECT_EQ(v, 0xE0);
    EXPECT_EQ(cam().sensor_register(0x0405), 0x01);
    // Registers 0x0404 and 0x0405 form a 16-bit gain with the low byte first: 0x01E0 is 480.
    EXPECT_EQ(cam().readout().gain, 480u);

    // Identity 0x108 by default; 0x109 when the back door says so. Writes do not change it.
    uint8_t r0 = 0, r1 = 0;
    ASSERT_TRUE(sensor_write(0, 0x0349, 0x00));
    ASSERT_TRUE(sensor_read(0, 0x0348, &r0));
    ASSERT_TRUE(sensor_read(0, 0x0349, &r1));
    // The identity takes bits 7–6 of 0x0348 as its low two bits and the low seven bits of 0x0349
    // above them. The 0 written to 0x0349 leaves it unchanged.
    EXPECT_EQ(((r1 & 0x7F) << 2) | ((r0 >> 6) & 3), 0x108);
    // Setting 0x0348 to 0x40 directly puts 01 in bits 7–6, turning 0x108 into 0x109; r1 is reused
    // from the earlier read.
    cam().set_sensor_register(0x0348, 0x40);
    ASSERT_TRUE(sensor_read(0, 0x0348, &r0));
    EXPECT_EQ(((r1 & 0x7F) << 2) | ((r0 >> 6) & 3), 0x109);

    // Power-up timing: VMAX 2094, HMAX 582 give about 62 frames per second.
    const Readout r = cam().readout();
    EXPECT_EQ(r.vmax, 2094u);
    EXPECT_EQ(r.hmax, 582u);
    // Frames per second is 1e6 over the period in microseconds, expected within 0.2 of 61.7.
    EXPECT_NEAR(1e6 / r.frame_period_us, 61.7, 0.2);
}

// The start-up device reports nonzero on its first read and zero by the third, and refuses writes.
// The aux device stores a byte written after its register number and returns it after a
// register-only write.
TEST_F(SimTest, StartupAndAuxiliaryDevices) {
    uint8_t two[2] = {0, 0};
    ASSERT_TRUE(i2c_read(0, kI2cStartup, two, 2));
    EXPECT_NE(two[0], 0); // still starting after power-up
    ASSERT_TRUE(i2c_read(0, kI2cStartup, two, 2));
    ASSERT_TRUE(i2c_read(0, kI2cStartup, two, 2));
    EXPECT_EQ(two[0], 0);
    EXPECT_FALSE(i2c_write(0, kI2cStartup, {1}));

    ASSERT_TRUE(i2c_write(0, kI2cAux, {0x10, 0x77}));
    uint8_t v = 0;
    ASSERT_TRUE(i2c_write(0, kI2cAux, {0x10}));
    ASSERT_TRUE(i2c_read(0, kI2cAux, &v, 1));
    EXPECT_EQ(v, 0x77);
    EXPECT_EQ(cam().aux_register(0x10), 0x77);
}

// Eight ASCII bytes from 0x1040 hold the serial number; the byte after it and addresses spread
// over the storage read 0xFF. A write survives unplug and replug, and the last line puts back the
// 0xFF found there.
TEST_F(SimTest, StorageHoldsTheSerialNumberAndKeepsWritesAcrossReplug) {
    char serial[9] = {};
    for (int i = 0; i < 8; ++i) {
        uint8_t b = 0;
        ASSERT_TRUE(storage_read(0, static_cast<uint16_t>(0x1040 + i), &b));
        serial[i] = static_cast<char>(b);
    }
    EXPECT_STREQ(serial, "SIM00001");
    uint8_t b = 0;
    ASSERT_TRUE(storage_read(0, 0x1048, &b));
    EXPECT_EQ(b, 0xFF);
    for (uint16_t a : {uint16_t{0x0000}, uint16_t{0x0FFF}, uint16_t{0x1FFF}}) {
        ASSERT_TRUE(storage_read(0, a, &b));
        EXPECT_EQ(b, 0xFF) << a;
    }
    ASSERT_TRUE(storage_write(0, 0x0123, 0x42));
    cam().unplug();
    cam().replug();
    ASSERT_TRUE(storage_read(0, 0x0123, &b));
    EXPECT_EQ(b, 0x42);
    EXPECT_EQ(cam().storage_byte(0x0123), 0x42);
    cam().set_storage_byte(0x0123, 0xFF);
}

// A count of 2 fails the next two transactions of the faulted device only. The other device's read
// comes first and does not use up the count; the third read succeeds and the count is back at
// zero. For the aux fault the FPGA is the other device.
TEST_F(SimTest, I2cFaultsFailTheCountedTransactionsOfTheirDeviceOnly) {
    struct Case {
        Fault fault;
        uint8_t address;
    };
    const Case cases[] = {{Fault::I2cFpga, kI2cFpga},
                          {Fault::I2cSensor, kI2cSensor},
                          {Fault::I2cStartup, kI2cStartup},
                          {Fault::I2cAux, kI2cAux},
                          {Fault::I2cStorage, kI2cStorage}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.address));
        cam().inject_fault(c.fault, 2);
        uint8_t b[2];
        // Another device is unaffected.
        EXPECT_TRUE(i2c_read(0, c.address == kI2cAux ? kI2cFpga : kI2cAux, b, 1));
        EXPECT_FALSE(i2c_read(0, c.address, b, 2));
        EXPECT_FALSE(i2c_read(0, c.address, b, 2));
        EXPECT_TRUE(i2c_read(0, c.address, b, 2));
        EXPECT_EQ(cam().fault_count(c.fault), 0);
    }
}

TEST_F(SimTest, StorageWriteFaultLeavesTheByteUnchanged) {
    // The single counted failure is used up by this write, so the byte stays 0xFF.
    cam().inject_fault(Fault::StorageWrite, 1);
    EXPECT_FALSE(storage_write(0, 0x0200, 0x11));
    EXPECT_EQ(cam().storage_byte(0x0200), 0xFF);
    // Setting the address for a read is not a write and is not failed.
    uint8_t b = 0;
    EXPECT_TRUE(storage_read(0, 0x0200, &b));
    // No fault count is left, so this write succeeds; the byte is then restored to 0xFF.
    EXPECT_TRUE(storage_write(0, 0x0200, 0x11));
    EXPECT_EQ(cam().storage_byte(0x0200), 0x11);
    cam().set_storage_byte(0x0200, 0xFF);
}

TEST_F(SimTest, ReadyFlagCanBeLate) {
    // The flag reads 0 for the two counted requests, then 1.
    cam().inject_fault(Fault::ReadyLate, 2);
    EXPECT_EQ(control(0, 0xC0, kReqReadyFlag, 0, 0).data[0], 0);
    EXPECT_EQ(control(0, 0xC0, kReqReadyFlag, 0, 0).data[0], 0);
    EXPECT_EQ(control(0, 0xC0, kReqReadyFlag, 0, 0).data[0], 1);
}

} // namespace
} // namespace korvel::sim::test
