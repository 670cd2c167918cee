// The simulated camera's bulk side: frame headers and payloads in both sample widths, the
// deterministic patterns through the readout geometry, overlapped reads that pend, aborts,
// the memory commands and the buffered and alternate transfers.
#include <gtest/gtest.h>

#include "SimTestSupport.h"
#include "platform/Time.h"

namespace korvel::sim::test {
namespace {

class StreamTest : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        // Pacing is turned off after the base setup so each frame request is answered at once
        // instead of on the sensor's frame clock; the two paced tests at the end switch it back
        // on.
        cam().set_paced(false);
    }
};

TEST_F(StreamTest, HeaderAndPayloadInEachSampleWidthFollowTheRamp) {
    struct Case {
        int x, y, w, h, bytes;
        uint32_t piece;
    };
    // Each case gives the window origin and size, the sample width in bytes and the read size
    // passed to read_frame. Odd read sizes make reads end inside a 16-bit sample: the 64x16x2 =
    // 2048-byte payload arrives in reads ending at 1001, 2002 and 2048 bytes.
    const Case cases[] = {
        {0, 0, 2448, 2048, 1, 0x80000}, // full frame, 8-bit
        {96, 40, 320, 240, 2, 0x80000}, // window, 16-bit
        {4, 8, 64, 16, 2, 1001},        // pieces that cut 16-bit samples
        {12, 4, 48, 20, 1, 333},
    };
    cam().set_pattern(Pattern::Ramp);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << "x" << c.bytes);
        program_window(0, c.x, c.y, c.w, c.h, false, c.bytes);
        Handle h(0, true);
        Frame f1, f2;
        ASSERT_TRUE(read_frame(h.get(), &f1, c.piece));
        ASSERT_TRUE(read_frame(h.get(), &f2, c.piece));
        // The payload holds exactly w*h*bytes, for example 320*240*2 = 153600 for the 16-bit
        // window.
        EXPECT_EQ(f1.length(), static_cast<uint32_t>(c.w * c.h * c.bytes));
        EXPECT_EQ(f2.number(), f1.number() + 1);
        // The values are byte offsets into the header. The 32-bit words read there must be zero in
        // every case.
        for (uint32_t word : {28u, 40u, 44u})
            EXPECT_EQ(get32(&f1.header[word]), 0u);
        for (const Frame* f : {&f1, &f2}) {
            // Every third row and fifth column are checked to keep the loop short. Both frames are
            // checked because the ramp depends on the frame number.
            for (int y = 0; y < c.h; y += 3) {
                for (int x = 0; x < c.w; x += 5) {
                    const uint16_t want =
                        pattern_sample(Pattern::Ramp, c.x + x, c.y + y, f->number(), c.bytes, 0);
                    ASSERT_EQ(upright_sample(*f, c.w, c.h, c.bytes, x, y), want)
                        << x << "," << y << " frame " << f->number();
                    ASSERT_EQ(cam().expected_sample(x, y, f->number()), want);
                }
            }
        }
        if (c.bytes == 2) { // 12-bit data in the top bits
            EXPECT_EQ(upright_sample(f1, c.w, c.h, 2, 1, 0) & 0xF, 0);
        }
    }
}

TEST_F(StreamTest, NoiseChangesEveryFrameAndIsPredictable) {
    cam().set_pattern(Pattern::Noise);
    for (int bytes : {1, 2}) {
        program_window(0, 100, 200, 160, 60, false, bytes);
        Handle h(0, true);
        Frame a, b;
        ASSERT_TRUE(read_frame(h.get(), &a, 777));
        ASSERT_TRUE(read_frame(h.get(), &b, 777));
        int changed = 0;
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 160; ++x) {
                const uint16_t va = upright_sample(a, 160, 60, bytes, x, y);
                ASSERT_EQ(va, cam().expected_sample(x, y, a.number()));
                ASSERT_EQ(upright_sample(b, 160, 60, bytes, x, y),
                          cam().expected_sample(x, y, b.number()));
                changed += va != upright_sample(b, 160, 60, bytes, x, y);
            }
        // 160*60 = 9600 samples, so more than 8640 must differ between consecutive frames.
        EXPECT_GT(changed, 160 * 60 * 9 / 10);
    }
}

TEST_F(StreamTest, MirrorAndHalfSizeReadoutFollowTheSensorRegisters) {
    cam().set_pattern(Pattern::Ramp);
    program_window(0, 0, 0, 2448, 2048, true, 1); // half size: FPGA takes 1216 x 1024
    // The frame length checked below is that of the halved window, 1216*1024 = 1245184 bytes.
    program_window(0, 0, 0, 1216, 1024, true, 1);
    Handle h(0, true);
    Frame half;
    ASSERT_TRUE(read_frame(h.get(), &half));
    ASSERT_EQ(half.length(), 1216u * 1024u);
    // Bayer-preserving subsampling: of each 4 sensor columns, the first two. In upright
    // coordinates the picture starts at the far end of the 1224 columns the sensor sends.
    for (int y = 0; y < 1024; y += 37)
        for (int x = 0; x < 1216; x += 29) {
            const uint16_t v = upright_sample(half, 1216, 1024, 1, x, y);
            ASSERT_EQ(v, cam().expected_sample(x, y, half.number()));
            // Bayer colour site is kept: the upright sensor column has x's parity.
            int sx = 1215 - x, sy = 1023 - y, px = 0, py = 0;
            // source_position must find a sensor pixel for every sampled point; px and py are then
            // checked against x and y.
            ASSERT_TRUE(cam().readout().source_position(sx, sy, &px, &py));
            ASSERT_EQ(px & 1, x & 1);
            ASSERT_EQ(py & 1, y & 1);
        }

    program_window(0, 64, 32, 128, 64, false, 2);
    Frame plain, mirrored;
    ASSERT_TRUE(read_frame(h.get(), &plain));
    ASSERT_TRUE(sensor_write(0, 0x020E, 3)); // vertical flip and horizontal mirror
    ASSERT_TRUE(read_frame(h.get(), &mirrored));
    // The frames are read one after the other, so step is normally 1. It is kept general so the
    // ramp offset below still matches.
    const uint16_t step = mirrored.number() - plain.number();
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 128; ++x) {
            // The mirrored sample at (x,y) equals the plain one at (127-x, 63-y) plus the ramp's
            // advance per frame. In 16-bit mode that advance is shifted into the top 12 bits, so a
            // step of 1 adds 16.
            const uint16_t want = static_cast<uint16_t>(
                upright_sample(plain, 128, 64, 2, 127 - x, 63 - y) + (step << 4));
            ASSERT_EQ(upright_sample(mirrored, 128, 64, 2, x, y), want) << x << "," << y;
        }
}

TEST_F(StreamTest, SceneShowsTrueColoursInBayerModeTwoAndScalesWithGain) {
    program_window(0, 0, 0, 2448, 2048, false, 1);
    Handle h(0, true);
    Frame f;
    ASSERT_TRUE(read_frame(h.get(), &f));
    auto at = [&](const Frame& fr, int x, int y) {
        return upright_sample(fr, 2448, 2048, 1, x, y);
    };
    // Mode 2: B G / G R from the first row. Sky near the top left is blue, meadow green.
    auto site_means = [&](const Frame& fr, int x0, int y0) {
        double b = 0, g = 0, r = 0;
        for (int y = y0; y < y0 + 32; y += 2)
            for (int x = x0; x < x0 + 32; x += 2) {
                b += at(fr, x, y);
                g += at(fr, x + 1, y) + at(fr, x, y + 1);
                r += at(fr, x + 1, y + 1);
            }
        return std::array<double, 3>{r, g / 2, b};
    };
    const auto sky = site_means(f, 200, 100);
    // Index 2 is blue and index 0 red: the sky must be at least one and a half times as blue as
    // red.
    EXPECT_GT(sky[2], sky[0] * 1.5);
    const auto meadow = site_means(f, 1450, 1300);
    EXPECT_GT(meadow[1], meadow[0] * 1.5);
    EXPECT_GT(meadow[1], meadow[2] * 1.5);
    // The scene stays the same from frame to frame.
    Frame again;
    ASSERT_TRUE(read_frame(h.get(), &again));
    // Unlike the ramp, the scene's payload is byte-for-byte the same in two frames, which is why
    // expected_sample below can be asked for frame 0.
    EXPECT_EQ(f.payload, again.payload);
    for (int x = 0; x < 2448; x += 101)
        ASSERT_EQ(at(f, x, 777), cam().expected_sample(x, 777, 0));

    // 6 dB of gain (register 60) doubles the signal below saturation.
    ASSERT_TRUE(sensor_write(0, 0x0404, 60));
    Frame brighter;
    ASSERT_TRUE(read_frame(h.get(), &brighter));
    const auto meadow2 = site_means(brighter, 1450, 1300);
    // The meadow's green mean must come within 0.1 of twice its earlier value.
    EXPECT_NEAR(meadow2[1] / meadow[1], 2.0, 0.1);
}

TEST_F(StreamTest, OverlappedReadPendsUntilAFrameRequestAndCompletes) {
    program_window(0, 0, 0, 64, 32, false, 1);
    const uint32_t delivered = cam().frames_delivered();
    Handle h(0, true);
    AsyncRead header(h.get(), kEpFrameIn, 64);
    // No frame has been requested yet, so the read cannot be satisfied and stays queued.
    ASSERT_FALSE(header.issued);
    ASSERT_EQ(header.issue_error, platform::kErrorIoPending);
    EXPECT_FALSE(header.event.wait(50));
    uint32_t n = 0;
    // A non-blocking query on the queued read fails with the incomplete error rather than waiting.
    EXPECT_FALSE(DeviceBus::instance().get_overlapped_result(h.get(), header.ov, &n, false));
    EXPECT_EQ(platform::last_error(), platform::kErrorIoIncomplete);

    ASSERT_TRUE(frame_request(h.get()));
    EXPECT_TRUE(header.event.wait(5000));
    EXPECT_EQ(header.result(h.get()), 64);
    // Header bytes 16 to 19 hold the payload length, here 64*32 = 2048.
    EXPECT_EQ(get32(&header.buffer[16]), 64u * 32u);
    EXPECT_EQ(header.record.driver_status(), 0u);
    EXPECT_EQ(header.record.usb_status(), 0u);

    // The body read asks for 0x80000 bytes, much more than the payload.
    AsyncRead body(h.get(), kEpFrameIn, 0x80000);
    EXPECT_EQ(body.result(h.get()), 64 * 32); // a short transfer ends with the frame
    // The frame counts as delivered only once its payload has been read.
    EXPECT_EQ(cam().frames_delivered(), delivered + 1);
}

TEST_F(StreamTest, AbortCloseAndResetEndPendingReadsWithFailure) {
    Handle h(0, true);
    {
        AsyncRead r(h.get(), kEpFrameIn, 64);
        ASSERT_EQ(r.issue_error, platform::kErrorIoPending);
        // Aborting the alternate endpoint is used to show that aborts are per pipe.
        const uint8_t other = kEpAltIn;
        uint32_t n = 0;
        ASSERT_TRUE(DeviceBus::instance().io_control(h.get(), kIoctlAbortPipe, &other, 1, nullptr,
                                                     0, &n, nullptr));
        EXPECT_FALSE(r.event.wait(20)); // another pipe's abort leaves it alone
        const uint8_t ep = kEpFrameIn;
        platform::Event ev(true);
        platform::Overlapped ov(&ev);
        // The same abort, issued overlapped, cancels the queued read on the frame endpoint. The
        // read then reports -1 with the aborted error and a non-zero USB status in its record.
        ASSERT_TRUE(DeviceBus::instance().io_control(h.get(), kIoctlAbortPipe, &ep, 1, nullptr, 0,
                                                     &n, &ov));
        EXPECT_EQ(r.result(h.get()), -1);
        EXPECT_EQ(platform::last_error(), platform::kErrorOperationAborted);
        EXPECT_NE(r.record.usb_status(), 0u);
    }
    {
        AsyncRead r(h.get(), kEpFrameIn, 64);
        const uint8_t ep = kEpFrameIn;
        uint32_t n = 0;
        // A pipe reset ends the pending read in the same way as an abort.
        ASSERT_TRUE(DeviceBus::instance().io_control(h.get(), kIoctlResetPipe, &ep, 1, nullptr, 0,
                                                     &n, nullptr));
        EXPECT_EQ(r.result(h.get()), -1);
    }
    {
        Handle other(0, true);
        AsyncRead r(other.get(), kEpFrameIn, 64);
        ASSERT_EQ(r.issue_error, platform::kErrorIoPending);
        // Closing the second handle completes that handle's read with a failing status, while the
        // read on h is unaffected.
        DeviceBus::instance().close(other.get());
        EXPECT_TRUE(r.ov.done());
        EXPECT_NE(r.ov.status(), platform::kErrorSuccess);
    }
    // Data that was queued before the abort is still there for the next read.
    ASSERT_TRUE(frame_request(h.get()));
    AsyncRead r(h.get(), kEpFrameIn, 64);
    // The 64 bytes come from the frame requested just before, even though earlier reads on the
    // pipe were aborted.
    EXPECT_EQ(r.result(h.get()), 64);
}

TEST_F(StreamTest, RestartPulseAndEndRequestDropTheQueuedFrame) {
    program_window(0, 0, 0, 64, 32, false, 1);
    Handle h(0, true);
    // Pass 0 drops the queued frame with a restart pulse (write 1, then 0). Pass 1 drops it with
    // the vendor end request.
    for (int way = 0; way < 2; ++way) {
        ASSERT_TRUE(frame_request(h.get()));
        if (way == 0) {
            ASSERT_TRUE(fpga_write(0, kFpgaRestart, 1));
            ASSERT_TRUE(fpga_write(0, kFpgaRestart, 0));
        } else {
            ASSERT_TRUE(control(h.get(), 0x40, kReqEnd, 0, 0).ok);
        }
        AsyncRead r(h.get(), kEpFrameIn, 64);
        // After the drop nothing is queued, so the header read stays pending until a fresh
        // request.
        EXPECT_FALSE(r.event.wait(30));
        ASSERT_TRUE(frame_request(h.get()));
        EXPECT_EQ(r.result(h.get()), 64);
        // Header bytes 32 to 35 carry the frame number, which must match the camera's current one.
        EXPECT_EQ(get32(&r.buffer[32]), cam().frame_number());
        AsyncRead body(h.get(), kEpFrameIn, 64 * 32);
        EXPECT_EQ(body.result(h.get()), 64 * 32);
    }
}

TEST_F(StreamTest, SynchronousReadHonoursTheRecordTimeout) {
    Handle h(0, false);
    BulkRecord rec(kEpFrameIn);
    // A timeout of 1 in the record makes the synchronous read give up instead of waiting for a
    // frame that is never requested.
    put32(&rec.bytes[kThTimeout], 1);
    uint8_t buf[64];
    uint32_t n = 0;
    EXPECT_FALSE(direct(h.get(), rec, buf, 64, &n));
    EXPECT_EQ(platform::last_error(), platform::kErrorSemTimeout);
    // The timed-out read does not remain queued in the simulator.
    EXPECT_EQ(cam().pending_reads(), 0u);
}

TEST_F(StreamTest, BufferedAndAlternateTransfers) {
    cam().set_pattern(Pattern::Ramp);
    program_window(0, 0, 0, 32, 8, false, 1);
    Handle h(0, true);
    ASSERT_TRUE(frame_request(h.get()));
    // Buffered: transfer record and data in one buffer; the count includes the record.
    std::vector<uint8_t> buf(38 + 64, 0);
    buf[kThEndpoint] = kEpFrameIn;
    put32(&buf[kThBufferOffset], 38);
    put32(&buf[kThBufferLength], 64);
    platform::Event ev(true);
    platform::Overlapped ov(&ev);
    uint32_t n = 0;
    // The call's own return value is not checked; completion is taken from the blocking
    // get_overlapped_result that follows.
    DeviceBus::instance().io_control(h.get(), kIoctlBufferedBulk, buf.data(), buf.size(),
                                     buf.data(), buf.size(), &n, &ov);
    ASSERT_TRUE(DeviceBus::instance().get_overlapped_result(h.get(), ov, &n, true));
    EXPECT_EQ(n, 38u + 64u);
    // The header sits at offset 38 in the buffer, and its length word at 38 + 16 gives 32*8 = 256.
    EXPECT_EQ(get32(&buf[38 + 16]), 32u * 8u);

    // The alternate endpoint carries the payload without its header.
    ASSERT_TRUE(frame_request(h.get()));
    // This read on the frame endpoint takes 256 bytes, the size of a full payload in this 32x8
    // window.
    AsyncRead payload_after_first(h.get(), kEpFrameIn, 256);
    EXPECT_EQ(payload_after_first.result(h.get()), 256);
    AsyncRead alt(h.get(), kEpAltIn, 256);
    EXPECT_EQ(alt.result(h.get()), 256);
    const uint32_t frame = cam().frame_number();
    // The last byte of the 256-byte alternate payload is the upright sample at (0,0) of the
    // current frame.
    EXPECT_EQ(alt.buffer[255], pattern_sample(Pattern::Ramp, 0, 0, frame, 1, 0));
}

TEST_F(StreamTest, MemoryCommandsWriteAndReadBack) {
    Handle h(0, true);
    // Builds a 32-byte command with the magic at offset 0, the value 2 at 4, the address split
    // into low and high 32-bit words at 8 and 12, and the length at 16. It succeeds only if all 32
    // bytes are taken.
    auto command = [&](uint32_t magic, uint64_t address, uint32_t length) {
        uint8_t cmd[32] = {};
        put32(cmd, magic);
        put32(cmd + 4, 2);
        put32(cmd + 8, static_cast<uint32_t>(address));
        put32(cmd + 12, static_cast<uint32_t>(address >> 32));
        put32(cmd + 16, length);
        BulkRecord rec(kEpBulkOut);
        uint32_t n = 0;
        return direct(h.get(), rec, cmd, 32, &n) && n == 32;
    };
    std::vector<uint8_t> data(8192);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7 + 1);
    // The address needs the high word (1), and the 8192-byte range runs from 0x1'0000'FF00 to
    // 0x1'0001'1EFF.
    const uint64_t address = 0x1'0000'FF00ull;
    ASSERT_TRUE(command(kMemoryWriteMagic, address, 8192));
    BulkRecord wr(kEpBulkOut);
    uint32_t n = 0;
    ASSERT_TRUE(direct(h.get(), wr, data.data(), 8192, &n));
    EXPECT_EQ(n, 8192u);
    EXPECT_EQ(cam().memory_byte(address + 5), data[5]);

    ASSERT_TRUE(command(kMemoryReadMagic, address, 8192));
    std::vector<uint8_t> back(8192);
    // The read-back comes in two 4096-byte reads on the frame endpoint, each of which must return
    // a full 4096 bytes.
    for (uint32_t done = 0; done < 8192; done += 4096) {
        BulkRecord rd(kEpFrameIn);
        ASSERT_TRUE(direct(h.get(), rd, back.data() + done, 4096, &n));
        ASSERT_EQ(n, 4096u);
    }
    EXPECT_EQ(back, data);

    // A malformed command stalls the pipe.
    uint8_t junk[32] = {'J', 'U', 'N', 'K'};
    BulkRecord rec(kEpBulkOut);
    EXPECT_FALSE(direct(h.get(), rec, junk, 32, &n));
    // The rejected command leaves a non-zero USB status in the record.
    EXPECT_NE(rec.usb_status(), 0u);
}

TEST_F(StreamTest, PacedFramesComeNoFasterThanTheSensorTiming) {
    cam().set_paced(true);
    program_window(0, 0, 0, 64, 16, false, 1);
    Handle h(0, true);
    Frame f;
    ASSERT_TRUE(read_frame(h.get(), &f));
    // Timing starts only after one frame has been read, so the five reads measured follow the
    // running frame clock.
    const uint32_t start = platform::tick_ms();
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(read_frame(h.get(), &f));
    // VMAX 2094 x HMAX 582 at 75.25 MHz: 16.2 ms per frame. Frames keep to a free-running
    // clock, so the first of these may come at once for a slot that already passed; the other
    // four each wait a whole frame time.
    EXPECT_GE(platform::tick_ms() - start, 4u * 16u - 1u);
}

TEST_F(StreamTest, PacedFrameSurvivesTheHostsRestartRetries) {
    cam().set_paced(true);
    program_window(0, 0, 0, 64, 16, false, 1);
    // VMAX 100000 lines: about 0.77 s per frame, longer than the host's header attempts.
    ASSERT_TRUE(sensor_write(0, 0x0210, 100000 & 0xFF));
    ASSERT_TRUE(sensor_write(0, 0x0211, (100000 >> 8) & 0xFF));
    ASSERT_TRUE(sensor_write(0, 0x0212, 100000 >> 16));
    Handle h(0, true);
    Frame first;
    ASSERT_TRUE(read_frame(h.get(), &first));
    ASSERT_TRUE(frame_request(h.get()));
    // Each attempt waits briefly, aborts the pipe, pulses restart and requests the frame again.
    // The paced frame must still arrive after two such rounds.
    for (int attempt = 0; attempt < 2; ++attempt) {
        AsyncRead r(h.get(), kEpFrameIn, 64);
        EXPECT_FALSE(r.event.wait(20));
        const uint8_t ep = kEpFrameIn;
        uint32_t n = 0;
        ASSERT_TRUE(DeviceBus::instance().io_control(h.get(), kIoctlAbortPipe, &ep, 1, nullptr, 0,
                                                     &n, nullptr));
        EXPECT_EQ(r.result(h.get()), -1);
        ASSERT_TRUE(fpga_write(0, kFpgaRestart, 1));
        ASSERT_TRUE(fpga_write(0, kFpgaRestart, 0));
        ASSERT_TRUE(frame_request(h.get()));
    }
    AsyncRead r(h.get(), kEpFrameIn, 64);
    EXPECT_TRUE(r.event.wait(5000));
    ASSERT_EQ(r.result(h.get()), 64);
    // The frame that finally arrives is numbered three past the first frame read.
    EXPECT_EQ(get32(&r.buffer[32]), first.number() + 3);
}

} // namespace
} // namespace korvel::sim::test
