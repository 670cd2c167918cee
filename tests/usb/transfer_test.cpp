// Control requests, I2C register access and bulk reads of the transport against the simulated
// camera, with its faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <numeric>

#include "UsbTestSupport.h"
#include "usb/Fx3Protocol.h"

namespace korvel::test {
namespace {

using Clock = std::chrono::steady_clock;

TEST_F(TransportTest, ControlRequestsReachTheFirmware) {
    uint32_t speed = 0;
    ASSERT_EQ(usb_->GetUsbSpeed(&speed), 1);
    // The simulated camera reports 4 until set_usb_speed changes what its firmware answers.
    EXPECT_EQ(speed, 4u);
    cam_->set_usb_speed(3);
    ASSERT_EQ(usb_->GetUsbSpeed(&speed), 1);
    EXPECT_EQ(speed, 3u);

    // The mode set through the transport must be visible on the camera side and must also read
    // back through the transport.
    ASSERT_EQ(usb_->SetTransferMode(5), 1);
    EXPECT_EQ(cam_->transfer_mode(), 5);
    uint8_t mode = 0;
    ASSERT_EQ(usb_->GetTransferMode(&mode), 1);
    EXPECT_EQ(mode, 5);

    cam_->set_firmware_version(0x1234);
    uint8_t block[64] = {};
    ASSERT_EQ(usb_->ReadFirmwareInfo(block), 1);
    // Bytes 24 and 25 of the firmware block hold the version, low byte first, so 0x1234 arrives as
    // 0x34, 0x12.
    EXPECT_EQ(block[24] | block[25] << 8, 0x1234);
    EXPECT_EQ(block[52], 1);
    ASSERT_EQ(usb_->ReadDeviceInfo(block), 1);
    EXPECT_EQ(block[2] | block[3] << 8, 0x31B0);

    // ReadyLate with count 1 makes only the first ready query report 0; the next one reports 1,
    // and both requests succeed.
    cam_->inject_fault(sim::Fault::ReadyLate, 1);
    uint8_t ready = 0xFF;
    ASSERT_EQ(usb_->ReadReadyFlag(&ready), 1);
    EXPECT_EQ(ready, 0);
    ASSERT_EQ(usb_->ReadReadyFlag(&ready), 1);
    EXPECT_EQ(ready, 1);

    ASSERT_EQ(usb_->WriteWordPair(0x1234, 0xABCD), 1);
    uint32_t word = 0;
    ASSERT_EQ(usb_->ReadWord(1, &word), 1);
    EXPECT_EQ(word, 0xABCDu);
    // A 32-bit write followed by a 16-bit read gives only the low half: 0x5678 of 0xCAFE5678.
    ASSERT_EQ(usb_->WriteRegister32(0x0120, 0xCAFE5678), 1);
    uint32_t reg = 0xFFFFFFFF;
    ASSERT_EQ(usb_->ReadRegister16(0x0120, &reg), 1);
    EXPECT_EQ(reg, 0x5678u);

    // Preparing resets the port, once per call; the work buffer is made only once.
    const uint32_t resets = cam_->port_resets();
    EXPECT_EQ(usb_->PrepareDevice(), 1);
    EXPECT_EQ(cam_->port_resets(), resets + 1);
    EXPECT_TRUE(usb_->hasWorkBuffer());

    // Each counter is sampled before and compared after, so every request is shown to reach the
    // camera exactly once, whatever ran earlier in the test.
    const uint32_t cc = cam_->command_cc();
    const uint32_t ends = cam_->end_requests();
    const uint32_t ports = cam_->port_resets();
    const uint32_t pipes = cam_->pipe_resets();
    EXPECT_EQ(usb_->SendCommandCC(), 1);
    EXPECT_EQ(usb_->SendEndRequest(), 1);
    EXPECT_EQ(usb_->ResetPort(), 1);
    EXPECT_EQ(usb_->ResetPipe(fx3::kEndpointIn), 1);
    EXPECT_EQ(cam_->command_cc(), cc + 1);
    EXPECT_EQ(cam_->end_requests(), ends + 1);
    EXPECT_EQ(cam_->port_resets(), ports + 1);
    EXPECT_EQ(cam_->pipe_resets(), pipes + 1);
}

// Once the camera is unplugged, each request returns 0, and the outputs keep their sentinels (77,
// 0x5A) instead of being zeroed.
TEST_F(TransportTest, RequestsOnAnUnpluggedCameraFailAndLeaveOutputs) {
    cam_->unplug();
    uint32_t speed = 77;
    uint8_t block[64] = {};
    std::fill(std::begin(block), std::end(block), 0x5A);
    uint8_t value = 0x5A;
    EXPECT_EQ(usb_->GetUsbSpeed(&speed), 0);
    EXPECT_EQ(speed, 77u);
    EXPECT_EQ(usb_->ReadFirmwareInfo(block), 0);
    EXPECT_TRUE(
        std::all_of(std::begin(block), std::end(block), [](uint8_t b) { return b == 0x5A; }));
    EXPECT_EQ(usb_->FpgaRead(0x10, &value), 0);
    EXPECT_EQ(usb_->EepromRead(0x1040, &value), 0);
    EXPECT_EQ(value, 0x5A);
    EXPECT_EQ(usb_->FpgaWrite(0x07, 1), 0);
    EXPECT_EQ(usb_->ResetPort(), 0);
    EXPECT_EQ(usb_->PrepareDevice(), 1); // whatever the reset reports
    // With no device to open, the stream handle cannot be opened, and the frame and memory reads
    // that need it fail as well.
    EXPECT_EQ(usb_->OpenStreamHandle(), 0);
    FrameTransfer t;
    make_staging(t, kFullFrame);
    EXPECT_EQ(usb_->ReadFrameHeader(&t), 0);
    EXPECT_EQ(usb_->ReadMemory(0, staging_.data(), 16), 0);
}

TEST_F(TransportTest, ShortRepliesLeaveOutputsUntouchedYetSucceed) {
    // The firmware answers only half of each block: the data-length checks refuse the bytes,
    // and the request itself still counts as done.
    uint8_t block[64];
    std::fill(std::begin(block), std::end(block), 0x5A);
    auto untouched = [&] {
        return std::all_of(std::begin(block), std::end(block), [](uint8_t b) { return b == 0x5A; });
    };
    // cut_replies_short(1) shortens only the next reply, so it is armed again before each request.
    cam_->cut_replies_short(1);
    EXPECT_EQ(usb_->ReadFirmwareInfo(block), 1);
    EXPECT_TRUE(untouched());
    cam_->cut_replies_short(1);
    EXPECT_EQ(usb_->ReadDeviceInfo(block), 1);
    EXPECT_TRUE(untouched());
    uint8_t flag = 0x5A;
    cam_->cut_replies_short(1);
    EXPECT_EQ(usb_->ReadReadyFlag(&flag), 1);
    EXPECT_EQ(flag, 0x5A);
    uint32_t reg = 0x5A5A;
    cam_->cut_replies_short(1);
    EXPECT_EQ(usb_->ReadRegister16(0x0120, &reg), 1);
    EXPECT_EQ(reg, 0u); // this one has stored 0 first
    cam_->cut_replies_short(1);
    EXPECT_EQ(usb_->I2cRead(fx3::kI2cEeprom, block, 4), 1);
    EXPECT_TRUE(untouched());
    // The full block comes when the firmware answers in full.
    ASSERT_EQ(usb_->ReadFirmwareInfo(block), 1);
    // Nothing in this test set a version, so this is the version the simulated camera reports by
    // default.
    EXPECT_EQ(block[24] | block[25] << 8, 0x1101);
    // A register read must not pass on a value it did not get.
    uint8_t v = 0x5A;
    cam_->cut_replies_short(1);
    EXPECT_EQ(usb_->FpgaRead(0x10, &v), 0);
    EXPECT_EQ(v, 0x5A);
}

TEST_F(TransportTest, RegistersOfEachI2cDeviceRoundTrip) {
    // FPGA register writes show on the camera at once and read back unchanged.
    ASSERT_EQ(usb_->FpgaWrite(0x07, 0xA5), 1);
    EXPECT_EQ(cam_->fpga_register(0x07), 0xA5);
    uint8_t v = 0;
    ASSERT_EQ(usb_->FpgaRead(0x07, &v), 1);
    EXPECT_EQ(v, 0xA5);
    uint16_t version = 0;
    ASSERT_EQ(usb_->ReadFpgaVersion(&version), 1);
    EXPECT_EQ(version, 0x0140);

    // The sensor's pattern: address high, low, value; read back after writing the address.
    const uint8_t sensor_write[3] = {0x04, 0x04, 0x3C};
    ASSERT_EQ(usb_->I2cWrite(fx3::kI2cSensor, sensor_write, 3), 1);
    EXPECT_EQ(cam_->sensor_register(0x0404), 0x3C);
    uint8_t got = 0;
    // Sending only the two address bytes sets the sensor's read address without storing anything,
    // so the one-byte read that follows returns register 0x0404.
    ASSERT_EQ(usb_->I2cWrite(fx3::kI2cSensor, sensor_write, 2), 1);
    ASSERT_EQ(usb_->I2cRead(fx3::kI2cSensor, &got, 1), 1);
    EXPECT_EQ(got, 0x3C);

    ASSERT_EQ(usb_->AuxWrite(0x21, 0x99), 1);
    EXPECT_EQ(cam_->aux_register(0x21), 0x99);
    ASSERT_EQ(usb_->AuxRead(0x21, &v), 1);
    EXPECT_EQ(v, 0x99);

    // The storage needs its write cycle and read set-up times.
    const auto start = Clock::now();
    // The 14 ms and 10 ms lower bounds hold only if the transport waits after each storage access;
    // without the waits the calls would return sooner and fail these checks.
    ASSERT_EQ(usb_->EepromWrite(0x1041, 0x77), 1);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(14));
    EXPECT_EQ(cam_->storage_byte(0x1041), 0x77);
    const auto read_start = Clock::now();
    ASSERT_EQ(usb_->EepromRead(0x1041, &v), 1);
    EXPECT_GE(Clock::now() - read_start, std::chrono::milliseconds(10));
    EXPECT_EQ(v, 0x77);
}

TEST_F(TransportTest, RefusedI2cTransactionsFailAndHandNoValueBack) {
    struct Case {
        sim::Fault fault;
        std::function<int(COruCy3Cam&, uint8_t*)> read;
    };
    const Case cases[] = {
        {sim::Fault::I2cFpga, [](COruCy3Cam& u, uint8_t* v) { return u.FpgaRead(0x07, v); }},
        {sim::Fault::I2cAux, [](COruCy3Cam& u, uint8_t* v) { return u.AuxRead(0x21, v); }},
        {sim::Fault::I2cStorage, [](COruCy3Cam& u, uint8_t* v) { return u.EepromRead(0x10, v); }},
    };
    for (const auto& c : cases) {
        // Each fault is armed for one transaction, and every device is read into a fresh 0xEE
        // sentinel that must survive the failure.
        cam_->inject_fault(c.fault, 1);
        uint8_t v = 0xEE;
        EXPECT_EQ(c.read(*usb_, &v), 0) << int(c.fault);
        EXPECT_EQ(v, 0xEE) << int(c.fault);
    }
    // A refused storage write reports 0 and leaves the byte without the new value.
    cam_->inject_fault(sim::Fault::StorageWrite, 1);
    EXPECT_EQ(usb_->EepromWrite(0x1042, 0x12), 0);
    EXPECT_NE(cam_->storage_byte(0x1042), 0x12);
}

TEST_F(TransportTest, I2cTransactionsAboveSixtyFourBytesFailBeforeSending) {
    // Storage writes take address high, low and then the bytes.
    std::vector<uint8_t> data(65);
    // Bytes 0 and 1 give storage address 0x0200, so data[2] onward lands at 0x0200 and up; iota
    // fills those bytes with 1, 2, 3 and so on.
    data[0] = 0x02;
    data[1] = 0x00;
    std::iota(data.begin() + 2, data.end(), uint8_t{1});
    // 64 bytes is the largest accepted transaction: 2 address bytes plus 62 data bytes, the last
    // of which, 62, lands at 0x0200 + 61.
    ASSERT_EQ(usb_->I2cWrite(fx3::kI2cEeprom, data.data(), 64), 1);
    EXPECT_EQ(cam_->storage_byte(0x0200 + 61), 62);

    std::fill(data.begin() + 2, data.end(), uint8_t{0xC3});
    // At 65 bytes the write is refused before sending. 0x0200 still holds 1 and 0x0200 + 61 still
    // holds 62, not 0xC3.
    EXPECT_EQ(usb_->I2cWrite(fx3::kI2cEeprom, data.data(), 65), 0);
    EXPECT_EQ(cam_->storage_byte(0x0200), 1);
    EXPECT_EQ(cam_->storage_byte(0x0200 + 61), 62);

    std::vector<uint8_t> out(65, 0x11);
    // The same 64-byte limit applies to reads, and a refused read leaves the buffer untouched.
    EXPECT_EQ(usb_->I2cRead(fx3::kI2cEeprom, out.data(), 65), 0);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0x11; }));
    // A null buffer or a negative length is refused as well.
    EXPECT_EQ(usb_->I2cWrite(fx3::kI2cEeprom, nullptr, 3), 0);
    EXPECT_EQ(usb_->I2cWrite(fx3::kI2cEeprom, data.data(), -1), 0);
}

// ---- frames ----

TEST_F(TransportTest, FullFrameArrivesWithHeaderAndEverySample) {
    FrameTransfer t;
    make_staging(t, kFullFrame);
    ASSERT_EQ(usb_->ReadFrameHeader(&t), 1);
    // The header read leaves the stream handle it opened for the payload.
    EXPECT_NE(usb_->streamHandle(), platform::kInvalidDevice);
    // kHeaderFrameNumber and kHeaderPayloadLength are byte offsets into the header, where
    // header_word reads little-endian words.
    const uint32_t frame = header_word(t, kHeaderFrameNumber);
    EXPECT_EQ(frame, cam_->frame_number());
    EXPECT_EQ(t.frameNumberCopy, frame);
    ASSERT_EQ(header_word(t, kHeaderPayloadLength), kFullFrame);
    const uint32_t delivered = cam_->frames_delivered();
    ASSERT_EQ(usb_->ReadFramePayload(&t, 5000), 1);
    EXPECT_EQ(cam_->frames_delivered(), delivered + 1);
    // Spot checks over the whole frame, including both ends of every 512 KiB piece.
    for (uint32_t i = 0; i < kFullFrame; i += (i % 0x80000 == 0 ? 1 : 4099)) {
        ASSERT_EQ(staging_[i], expected_payload_byte(*cam_, i, frame)) << i;
        if (i % 0x80000 == 0 && i > 0) {
            ASSERT_EQ(staging_[i - 1], expected_payload_byte(*cam_, i - 1, frame)) << i - 1;
        }
    }
    // The last byte is checked on its own, and the guard past kFullFrame must still hold the
    // marker, so nothing was written beyond the frame.
    EXPECT_EQ(staging_[kFullFrame - 1], expected_payload_byte(*cam_, kFullFrame - 1, frame));
    EXPECT_TRUE(untouched_from(kFullFrame));
}

TEST_F(TransportTest, PayloadIsReadInPiecesOfExactlyTheAnnouncedLength) {
    // The header announces fewer bytes than the frame holds: the transport must read exactly
    // the announced count, in 512 KiB pieces and a remainder.
    for (uint32_t announced : {0x80000u, 0x80001u, 0x100000u + 7}) {
        FrameTransfer t;
        make_staging(t, kFullFrame);
        ASSERT_EQ(usb_->ReadFrameHeader(&t), 1);
        const uint32_t frame = t.frameNumberCopy;
        set_header_word(t, kHeaderPayloadLength, announced);
        const uint32_t delivered = cam_->frames_delivered();
        ASSERT_EQ(usb_->ReadFramePayload(&t, 5000), 1) << announced;
        // Checked offsets are the first byte, the last byte of the first piece, the first byte of
        // the second piece (0x80000 % 0x80000 falls back to 0 when there is only one piece), and
        // the last announced byte.
        for (uint32_t i : {0u, 0x7FFFFu, 0x80000u % announced, announced - 1})
            EXPECT_EQ(staging_[i], expected_payload_byte(*cam_, i, frame)) << announced << " " << i;
        EXPECT_TRUE(untouched_from(announced)) << announced;
        EXPECT_EQ(cam_->frames_delivered(), delivered); // the rest of the frame is still there
        // The end request drops the unread rest of the frame, so the next header read starts on a
        // fresh frame.
        usb_->SendEndRequest();
    }
}

TEST_F(TransportTest, ShortPieceFailsThePayloadRead) {
    // One byte more announced than sent: the last piece comes back short.
    FrameTransfer t;
    // The capacity is kFullFrame + 1, so the failure comes from the short last piece and not from
    // a capacity check.
    make_staging(t, kFullFrame + 1);
    ASSERT_EQ(usb_->ReadFrameHeader(&t), 1);
    set_header_word(t, kHeaderPayloadLength, kFullFrame + 1);
    EXPECT_EQ(usb_->ReadFramePayload(&t, 2000), 0);
}

TEST_F(TransportTest, OversizedPayloadFailsWithoutTransfer) {
    cam_->inject_fault(sim::Fault::OversizedPayload, 1);
    FrameTransfer t;
    make_staging(t, kFullFrame);
    ASSERT_EQ(usb_->ReadFrameHeader(&t), 1);
    ASSERT_GT(header_word(t, kHeaderPayloadLength), kFullFrame);
    // An announced length above the capacity is refused before any bulk read, so every staging
    // byte from offset 0 keeps the marker.
    EXPECT_EQ(usb_->ReadFramePayload(&t, 5000), 0);
    EXPECT_TRUE(untouched_from(0));
    // Nothing of the payload was taken: all of it is still there to read.
    set_header_word(t, kHeaderPayloadLength, kFullFrame);
    ASSERT_EQ(usb_->ReadFramePayload(&t, 5000), 1);
    EXPECT_EQ(staging_[0], expected_payload_byte(*cam_, 0, t.frameNumberCopy));
    EXPECT_EQ(staging_[kFullFrame - 1],
              expected_payload_byte(*cam_, kFullFrame - 1, t.frameNumberCopy));
}

TEST_F(TransportTest, HeaderTimeOutsPulseTheRestartRegisterAfterEveryAttempt) {
    struct Case {
        int timeouts;
        int result;
    };
    // Fourteen injected header time-outs are still survived and fifteen make the read fail. In
    // both cases the restart register is pulsed once per time-out.
    for (const Case c : {Case{14, 1}, Case{15, 0}}) {
        usb_->CloseStreamHandle();
        usb_->SendEndRequest(); // drops what an earlier case left queued
        cam_->inject_fault(sim::Fault::HeaderTimeout, c.timeouts);
        const uint32_t pulses = cam_->restart_pulses();
        const uint32_t requests = cam_->frame_requests();
        FrameTransfer t;
        make_staging(t, kFullFrame);
        EXPECT_EQ(usb_->ReadFrameHeader(&t), c.result) << c.timeouts;
        EXPECT_EQ(cam_->restart_pulses() - pulses, uint32_t(c.timeouts));
        // The first request, and one after each pulse.
        EXPECT_EQ(cam_->frame_requests() - requests, uint32_t(c.timeouts + 1));
        // A failed read closes the stream handle it opened itself.
        EXPECT_EQ(usb_->streamHandle() != platform::kInvalidDevice, c.result == 1);
        // No bulk read may stay queued on the driver after either outcome.
        EXPECT_EQ(cam_->pending_reads(), 0u);
        // Faults are cleared so that a leftover count cannot carry into the next case.
        cam_->clear_faults();
    }
}

TEST_F(TransportTest, BadStatusWordsFailTheTransfer) {
    for (sim::Fault fault : {sim::Fault::DriverStatus, sim::Fault::UsbStatus}) {
        ASSERT_EQ(usb_->OpenStreamHandle(), 1);
        ASSERT_EQ(usb_->SendFrameRequest(usb_->streamHandle()), 1);
        // Either a bad driver status or a bad USB status on the next transfer must make that
        // transfer report 0.
        cam_->inject_fault(fault, 1);
        uint8_t header[64];
        uint32_t bytes = 0;
        EXPECT_EQ(
            usb_->DirectTransfer(usb_->streamHandle(), header, 64, fx3::kEndpointIn, &bytes, 2000),
            0)
            << int(fault);
        // The end request drops the queued frame, so the next case opens and requests afresh.
        usb_->SendEndRequest();
    }
}

TEST_F(TransportTest, TimedOutDirectTransferAbortsAndWaitsForCompletion) {
    ASSERT_EQ(usb_->OpenStreamHandle(), 1);
    const uint32_t aborts = cam_->aborts();
    uint8_t data[64];
    uint32_t bytes = 99;
    // No frame was asked for: nothing comes.
    EXPECT_EQ(usb_->DirectTransfer(usb_->streamHandle(), data, 64, fx3::kEndpointIn, &bytes, 100),
              0);
    // A timed-out transfer reports 0 bytes, replacing the 99 sentinel, and records kErrorIoPending
    // as its last error.
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(usb_->lastIoError(), platform::kErrorIoPending);
    // At least one abort must have reached the camera.
    EXPECT_GE(cam_->aborts(), aborts + 1);
    // The request is over before the call returns: nothing is left pending on the driver.
    EXPECT_EQ(cam_->pending_reads(), 0u);
    // And the pipe works afterwards.
    FrameTransfer t;
    make_staging(t, kFullFrame);
    EXPECT_EQ(usb_->ReadFrameHeader(&t), 1);
}

TEST_F(TransportTest, PayloadTimeOutFailsAfterTheGivenWait) {
    cam_->inject_fault(sim::Fault::PayloadTimeout, 1);
    FrameTransfer t;
    make_staging(t, kFullFrame);
    ASSERT_EQ(usb_->ReadFrameHeader(&t), 1);
    const uint32_t aborts = cam_->aborts();
    // The fault withholds the payload, so the read has to give up after its 200 ms wait, abort,
    // and leave nothing pending.
    EXPECT_EQ(usb_->ReadFramePayload(&t, 200), 0);
    EXPECT_GE(cam_->aborts(), aborts + 1);
    EXPECT_EQ(cam_->pending_reads(), 0u);
}

TEST_F(TransportTest, BulkOperationsNeedTheWorkBufferAndAnOpenHandle) {
    uint8_t data[64];
    uint32_t bytes = 0;
    // An invalid handle and a zero handle both fail before any transfer.
    EXPECT_EQ(
        usb_->DirectTransfer(platform::kInvalidDevice, data, 64, fx3::kEndpointIn, &bytes, 100), 0);
    EXPECT_EQ(usb_->DirectTransfer(0, data, 64, fx3::kEndpointIn, &bytes, 100), 0);
    ASSERT_EQ(usb_->OpenStreamHandle(), 1);
    // One byte over kMaxDirectBytes is refused even with an open handle.
    EXPECT_EQ(usb_->DirectTransfer(usb_->streamHandle(), data, fx3::kMaxDirectBytes + 1,
                                   fx3::kEndpointIn, &bytes, 100),
              0);
    // Release drops both the work buffer and the stream handle. Reopening only the handle is not
    // enough for a direct transfer, and frame reads given null transfers fail.
    usb_->Release();
    EXPECT_FALSE(usb_->hasWorkBuffer());
    EXPECT_EQ(usb_->streamHandle(), platform::kInvalidDevice);
    ASSERT_EQ(usb_->OpenStreamHandle(), 1);
    EXPECT_EQ(usb_->DirectTransfer(usb_->streamHandle(), data, 64, fx3::kEndpointIn, &bytes, 100),
              0);
    EXPECT_EQ(usb_->ReadFrameHeader(nullptr), 0);
    EXPECT_EQ(usb_->ReadFramePayload(nullptr, 100), 0);
}

// ---- memory and block reads ----

// Reads what is left on the frame endpoint within a short wait: 0 when nothing is.
uint32_t leftover_bytes(COruCy3Cam& usb) {
    // A 64 KiB sink read with a 100 ms wait; the byte count is whatever arrived, so 0 means the
    // pipe was empty.
    std::vector<uint8_t> sink(1 << 16);
    uint32_t bytes = 0;
    usb.DirectTransfer(usb.streamHandle(), sink.data(), static_cast<uint32_t>(sink.size()),
                       fx3::kEndpointIn, &bytes, 100);
    return bytes;
}

TEST_F(TransportTest, MemoryReadsMoveWholeUnitsButFillOnlyTheCallersLength) {
    struct Case {
        uint32_t length;
        uint64_t address;
    };
    // The i * 7 + 3 pattern makes each byte depend on its position, so a misplaced byte shows up.
    std::vector<uint8_t> source(20000);
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<uint8_t>(i * 7 + 3);
    ASSERT_EQ(usb_->WriteMemory(0x10000, source.data(), static_cast<uint32_t>(source.size())), 1);
    // The tail of the rounded write was padding, not bytes from beyond the source.
    EXPECT_EQ(cam_->memory_byte(0x10000 + 19999), source[19999]);
    EXPECT_EQ(cam_->memory_byte(0x10000 + 20000), 0);

    // The cases are 4096 bytes at an aligned address, one byte less at an odd address, a single
    // byte, and 12289 = 3 * 4096 + 1 bytes.
    for (const Case c :
         {Case{4096, 0x10000}, Case{4095, 0x10001}, Case{1, 0x10000 + 100}, Case{12289, 0x10000}}) {
        ASSERT_EQ(usb_->OpenStreamHandle(), 1);
        // The destination has 8192 spare marker bytes, so whole units written past the caller's
        // length would be caught.
        std::vector<uint8_t> dest(c.length + 8192, 0xE7);
        ASSERT_EQ(usb_->ReadMemory(c.address, dest.data(), c.length), 1) << c.length;
        for (uint32_t i = 0; i < c.length; ++i)
            ASSERT_EQ(dest[i], cam_->memory_byte(c.address + i)) << c.length << " " << i;
        EXPECT_TRUE(std::all_of(dest.begin() + c.length, dest.end(), [](uint8_t b) {
            return b == 0xE7;
        })) << c.length;
        // Exactly the rounded amount was asked for and taken: nothing remains on the pipe.
        EXPECT_EQ(leftover_bytes(*usb_), 0u) << c.length;
    }
}

// These lengths would wrap past 2^32 when rounded up to whole units, so the calls must fail rather
// than move a small wrapped count. Null buffers fail too, and none of these calls leaves a stream
// handle open.
TEST_F(TransportTest, MemoryLengthsWhoseRoundingOverflowsFail) {
    uint8_t small[16] = {};
    EXPECT_EQ(usb_->ReadMemory(0, small, 0xFFFFF000u), 0);
    EXPECT_EQ(usb_->ReadMemory(0, small, 0xFFFFFFFFu), 0);
    EXPECT_EQ(usb_->WriteMemory(0, small, 0xFFFFF000u), 0);
    EXPECT_EQ(usb_->ReadMemory(0, nullptr, 16), 0);
    EXPECT_EQ(usb_->WriteMemory(0, nullptr, 16), 0);
    EXPECT_EQ(usb_->streamHandle(), platform::kInvalidDevice);
}

TEST_F(TransportTest, BlockReadsDeliverTheCountAskedForAndNoMore) {
    std::vector<uint8_t> source(40000);
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<uint8_t>(i * 13 + 1);
    ASSERT_EQ(usb_->WriteMemory(0, source.data(), static_cast<uint32_t>(source.size())), 1);
    // 16384 bytes, 100 bytes, and 32769 = 2 * 16384 + 1 bytes cover an exact size, a short size
    // and a size one byte over.
    for (int32_t count : {16384, 100, 32769}) {
        FrameTransfer t;
        make_staging(t, static_cast<uint32_t>(count));
        // inout carries the wanted count in and the delivered count out.
        int32_t inout = count;
        ASSERT_EQ(usb_->ReadBlock(&t, &inout, 3000), 1) << count;
        EXPECT_EQ(inout, count);
        // It opened the stream handle itself, so it closed it again.
        EXPECT_EQ(usb_->streamHandle(), platform::kInvalidDevice);
        EXPECT_TRUE(std::equal(staging_.begin(), staging_.begin() + count, source.begin()))
            << count;
        EXPECT_TRUE(untouched_from(static_cast<uint32_t>(count))) << count;
        ASSERT_EQ(usb_->OpenStreamHandle(), 1);
        // Nothing beyond the asked count may remain queued on the pipe.
        EXPECT_EQ(leftover_bytes(*usb_), 0u) << count;
        usb_->CloseStreamHandle();
    }
    FrameTransfer small;
    make_staging(small, 100);
    // Asking for 101 bytes into a capacity of 100 fails and leaves the count as given.
    int32_t too_many = 101;
    EXPECT_EQ(usb_->ReadBlock(&small, &too_many, 3000), 0);
    EXPECT_EQ(too_many, 101);
}

TEST_F(TransportTest, BufferedTransferReadsThroughTheWorkBuffer) {
    ASSERT_EQ(usb_->OpenStreamHandle(), 1);
    ASSERT_EQ(usb_->SendFrameRequest(usb_->streamHandle()), 1);
    uint8_t header[64] = {};
    uint32_t bytes = 0;
    // BufferedTransfer reads through the work buffer made by PrepareDevice in SetUp and returns
    // the full 64-byte header.
    ASSERT_EQ(usb_->BufferedTransfer(usb_->streamHandle(), header, 64, fx3::kEndpointIn, &bytes),
              1);
    EXPECT_EQ(bytes, 64u);
    // Header bytes 32 and 33 hold the low 16 bits of the frame number, low byte first.
    EXPECT_EQ(header[32] | header[33] << 8, int(cam_->frame_number() & 0xFFFF));
}

TEST_F(TransportTest, AlternatePayloadReadWantsTheExpectedCount) {
    FrameTransfer t;
    make_staging(t, kFullFrame);
    // No header read came first, so the count comes from expectedBytes and the call has to ask for
    // the frame itself.
    t.expectedBytes = kFullFrame;
    ASSERT_EQ(usb_->ReadFramePayloadAlt(&t), 1);
    const uint32_t frame = cam_->frame_number();
    EXPECT_EQ(staging_[0], expected_payload_byte(*cam_, 0, frame));
    EXPECT_EQ(staging_[kFullFrame - 1], expected_payload_byte(*cam_, kFullFrame - 1, frame));
    EXPECT_NE(usb_->streamHandle(), platform::kInvalidDevice);
    // A count beyond the buffer is refused before anything is asked of the camera.
    usb_->CloseStreamHandle();
    const uint32_t requests = cam_->frame_requests();
    t.expectedBytes = kFullFrame + 1;
    EXPECT_EQ(usb_->ReadFramePayloadAlt(&t), 0);
    EXPECT_EQ(cam_->frame_requests(), requests);
    // Because the call was refused before opening, the closed handle stays closed.
    EXPECT_EQ(usb_->streamHandle(), platform::kInvalidDevice);
}

} // namespace
} // namespace korvel::test
