// The IMX250 driver against the simulated camera: every case programs the sensor through the
// real transport and reads the resulting sensor and FPGA registers back from the simulator.
#include <gtest/gtest.h>

#include <ostream>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include "sensor/SensorIMX250.h"
#include "sensor/SensorRig.h"
#include "sim/Simulator.h"

namespace korvel {
namespace {

// Names the instances of a table by their name column.
struct CaseName {
    // gtest appends the returned string to each instance's name, so every table's name column must
    // be unique and hold only letters, digits and underscores.
    template <class Case> std::string operator()(const ::testing::TestParamInfo<Case>& c) const {
        return c.param.name;
    }
};

// Each test gets a fresh rig, with the simulator reset and the camera selected, plus a driver that
// talks through the counting controller. Nothing reaches the hardware until a test calls
// initialize().
class Imx250Test : public ::testing::Test {
protected:
    // The driver keeps the rig's controller pointer, so it is built only once rig_ exists.
    void SetUp() override { sensor_ = std::make_unique<CSensorIMX250>(rig_.controller()); }

    // A fatal assertion in a helper returns only from the helper, so a failed Initialize is
    // recorded but the calling test still runs on.
    void initialize() { ASSERT_EQ(sensor_->Initialize(), 1); }

    int reg(int address) { return rig_.sensorRegister(address); }
    // Multi-byte values sit low byte first. For example, 2448 = 0x0990 reads back as 0x90 at the
    // address and 0x09 at the next one.
    int reg16(int low) { return reg(low) | reg(low + 1) << 8; }
    // Three bytes are assembled. The exposure cases never expect more than 0xFFFFF, so the third
    // byte stays at or below 0x0F there.
    int reg20(int low) { return reg(low) | reg(low + 1) << 8 | reg(low + 2) << 16; }
    // These read frame length (three bytes from 0x0210), shutter (three bytes from 0x028D) and
    // line length (two bytes from 0x0214). Throughout these tests the shutter equals frame length
    // minus exposure lines.
    int vmax() { return reg20(0x0210); }
    int shs() { return reg20(0x028D); }
    int hmax() { return reg16(0x0214); }
    // This is the driver's stored record, not the sensor's registers; the two can differ, for
    // example a window's new frame length before the next exposure is written.
    const SensorParameters& p() const { return sensor_->parameters(); }

    // Members are destroyed in reverse order, so sensor_ and its controller pointer go before the
    // rig that owns the controller.
    test::SensorRig rig_;
    std::unique_ptr<CSensorIMX250> sensor_;
};

// Construction alone fills the record and touches nothing: no 3-byte sensor write and FPGA
// register 0x60 still clear. The defaults fit the exposure table's rule: 2048 + 46 = 2094.
TEST_F(Imx250Test, StartsWithTheDocumentedValuesAndTouchesNothing) {
    EXPECT_EQ(sensor_->IsReady(), 1);
    EXPECT_EQ(sensor_->variantCode(), 59);
    EXPECT_EQ(p().windowWidth, 2448);
    EXPECT_EQ(p().windowHeight, 2048);
    EXPECT_EQ(p().frameLength, 2094);
    EXPECT_EQ(p().exposureLines, 1582);
    EXPECT_EQ(p().orientationCode, 4);
    EXPECT_EQ(rig_.fpgaRegister(0x60), 0);
    EXPECT_EQ(reg(0x0412), 0);
    EXPECT_EQ(rig_.counting().sensorWrites.load(), 0);
}

// After Initialize, FPGA register 0x60 reads 1 and the window registers hold the full 2448 x 2048
// frame. The shutter is 2094 - 1582 = 512.
TEST_F(Imx250Test, InitializeProgramsTheDefaults) {
    initialize();
    EXPECT_EQ(rig_.fpgaRegister(0x60), 1);
    EXPECT_EQ(reg(0x0412), 8);
    EXPECT_EQ(reg(0x0454), 0xF0);
    EXPECT_EQ(reg(0x0455), 0x00);
    EXPECT_EQ(reg(0x0500), 0);
    EXPECT_EQ(reg16(0x0514), 2448);
    EXPECT_EQ(reg16(0x0516), 2048);
    EXPECT_EQ(reg16(0x0510), 0);
    EXPECT_EQ(reg16(0x0512), 0);
    EXPECT_EQ(reg(0x020D), 0);
    EXPECT_EQ(hmax(), 582);
    EXPECT_EQ(reg(0x020E), 0);
    EXPECT_EQ(reg16(0x0404), 0);
    EXPECT_EQ(vmax(), 2094);
    EXPECT_EQ(shs(), 2094 - 1582);

    // 0x0140 is the simulator's default version, which lies above the handshake boundary tested
    // below, so 0x81 stays 0.
    EXPECT_EQ(sensor_->fpgaVersion(), 0x0140);
    EXPECT_EQ(rig_.fpgaRegister(0x81), 0) << "no handshake for a current FPGA";
}

// The simulator is not reset between rows; each row overwrites both identity registers and
// initializes a new driver, so only those two bytes differ from row to row.
TEST_F(Imx250Test, InitializeTakesTheVariantFromTheChipIdentity) {
    const struct {
        uint8_t r0, r1;
        int variant;
    } cases[] = {
        {0x00, 0x42, 57}, {0x7F, 0x42, 58}, {0x40, 0xC2, 58}, {0x80, 0x42, 59}, {0x00, 0x43, 59}};
    for (const auto& c : cases) {
        rig_.camera().set_sensor_register(0x0348, c.r0);
        rig_.camera().set_sensor_register(0x0349, c.r1);
        CSensorIMX250 sensor(rig_.controller());
        ASSERT_EQ(sensor.Initialize(), 1);
        EXPECT_EQ(sensor.variantCode(), c.variant) << int(c.r0) << " " << int(c.r1);
    }
}

// With 1000 start-up reads outstanding, the driver gives up before its first FPGA status read. It
// leaves both FPGA and sensor untouched.
TEST_F(Imx250Test, InitializeGivesUpWhileTheStartupDeviceIsNotReady) {
    rig_.camera().set_startup_reads(1000);
    EXPECT_EQ(sensor_->Initialize(), 0);
    EXPECT_EQ(rig_.counting().statusReads.load(), 0) << "went on to the FPGA";
    EXPECT_EQ(rig_.counting().fpgaWrites.load(), 0);
    EXPECT_EQ(rig_.counting().sensorWrites.load(), 0);
}

TEST_F(Imx250Test, InitializeGivesUpWhileTheFpgaStaysBusy) {
    // The start-up device has answered by the time the driver first asks the FPGA; from then
    // on the FPGA keeps its start-up bits.
    sim::SimCamera& camera = rig_.camera();
    // The hook runs once, because FpgaRead swaps it out under the mutex. It runs before that first
    // status read is forwarded, so even the first answer is already busy.
    rig_.counting().onFirstStatusRead([&camera] { camera.set_startup_reads(1000); });
    EXPECT_EQ(sensor_->Initialize(), 0);
    // Exactly 300 status reads pins the driver's polling limit; this count changes with that
    // limit.
    EXPECT_EQ(rig_.counting().statusReads.load(), 300);
    EXPECT_EQ(rig_.fpgaRegister(0x60), 0);
    EXPECT_EQ(rig_.counting().fpgaWrites.load(), 0);
    EXPECT_EQ(rig_.counting().sensorWrites.load(), 0);
    EXPECT_EQ(reg(0x0412), 0);
}

// Only a lower bound is checked: the driver must have read the status past the 20 start-up reads
// before it programs register 0x60.
TEST_F(Imx250Test, InitializeWaitsOutAShortStartup) {
    rig_.camera().set_startup_reads(20);
    initialize();
    EXPECT_GE(rig_.counting().statusReads.load(), 21);
    EXPECT_EQ(rig_.fpgaRegister(0x60), 1);
}

// Each row resets the simulator so a bit set by an earlier handshake cannot leak into the next
// row. The boundary lies between 0x0134, which handshakes, and 0x0135, which does not.
TEST_F(Imx250Test, InitializeRunsTheHandshakeOfOlderFpgas) {
    const struct {
        uint16_t version;
        bool handshake;
    } cases[] = {{0x0134, true}, {0x0135, false}, {0x0140, false}};
    for (const auto& c : cases) {
        sim::reset_all();
        rig_.camera().set_fpga_version(c.version);
        CSensorIMX250 sensor(rig_.controller());
        ASSERT_EQ(sensor.Initialize(), 1);
        EXPECT_EQ(sensor.fpgaVersion(), c.version);
        // std::hex makes a failure message show the version as it is written in the table.
        EXPECT_EQ((rig_.fpgaRegister(0x81) & 0x02) != 0, c.handshake) << std::hex << c.version;
    }
}

// An FpgaBusy fault of 60000 outlasts the gated calls' waiting, so both refuse: the read leaves
// value at -1 and the write leaves 0x0404 at 0.
TEST_F(Imx250Test, GatedAccessGivesUpWhileTheSensorBusIsBusy) {
    initialize();
    rig_.camera().inject_fault(sim::Fault::FpgaBusy, 60000);
    EXPECT_EQ(sensor_->WriteRegisterWhenIdle(0x0404, 0x33), 0);
    int value = -1;
    EXPECT_EQ(sensor_->ReadRegisterWhenIdle(0x0404, &value), 0);
    EXPECT_EQ(value, -1);
    EXPECT_EQ(reg(0x0404), 0);
    // The raw access does not ask the FPGA.
    EXPECT_EQ(sensor_->WriteRegister(0x0404, 0x33), 1);
    EXPECT_EQ(reg(0x0404), 0x33);
    rig_.camera().clear_faults();
    // Once the fault is cleared, the gated read sees the 0x33 that the ungated write put in.
    EXPECT_EQ(sensor_->ReadRegisterWhenIdle(0x0404, &value), 1);
    EXPECT_EQ(value, 0x33);
}

// Requested window, then the window GetWindow reports, then the expected crop register (0x0500),
// readout mode (0x020D), stored frame length, and start registers (0x0510, 0x0512).
struct WindowCase {
    const char* name;
    int x, width, y, height, mode;
    int wx, ww, wy, wh; // the stored window
    int crop, readoutMode, frameLength, hStart, vStart;
};

// Named cases print as their name, so test listings stay readable.
void PrintTo(const WindowCase& c, std::ostream* os) {
    *os << c.name;
}

// This reuses the fixture, so every row starts from a fresh rig and an uninitialized driver.
class Imx250WindowTest : public Imx250Test, public ::testing::WithParamInterface<WindowCase> {};

// Start registers count from the far edge: hStart = 2448 - storedWidth - storedX. In Inner, x 5
// becomes 8 and width 1000 becomes 992, so hStart = 2448 - 992 - 8 = 1448. In the same way y 6
// becomes 8 and height 701 becomes 700, so vStart = 2048 - 700 - 8 = 1340.
TEST_P(Imx250WindowTest, ProgramsAlignedWindowFromTheFarEdge) {
    const WindowCase& c = GetParam();
    initialize();
    ASSERT_EQ(sensor_->SetWindow(c.x, c.width, c.y, c.height, c.mode), 1);
    int x = -1, w = -1, y = -1, h = -1, mode = -1;
    EXPECT_EQ(sensor_->GetWindow(&x, &w, &y, &h, &mode), 1);
    EXPECT_EQ(x, c.wx);
    EXPECT_EQ(w, c.ww);
    EXPECT_EQ(y, c.wy);
    EXPECT_EQ(h, c.wh);
    EXPECT_EQ(mode, c.mode);
    EXPECT_EQ(p().frameLength, c.frameLength);
    // The rows show bit 0 set when the width is cut (NarrowByOne, 1) and bit 1 when the height is
    // cut (LowerOnly, 2); Inner cuts both and expects 3.
    EXPECT_EQ(reg(0x0500), c.crop);
    EXPECT_EQ(reg(0x020D), c.readoutMode);
    EXPECT_EQ(reg16(0x0510), c.hStart);
    EXPECT_EQ(reg16(0x0512), c.vStart);
    EXPECT_EQ(reg16(0x0514), c.ww);
    EXPECT_EQ(reg16(0x0516), c.wh);
    // The line length stays 582 for every row, half size included.
    EXPECT_EQ(hmax(), 582);
    // The new frame length reaches the sensor with the next exposure.
    ASSERT_EQ(sensor_->SetExposureLines(100), 1);
    EXPECT_EQ(vmax(), c.frameLength);
    EXPECT_EQ(shs(), c.frameLength - 100);
}

// NarrowByOne shows width rounded down: 2447 becomes 2432 and hStart 16. HalfSize stores 1216 x
// 1024 with readout mode 0x11. LowerOnly gets frame length 1000 + 46 = 1046.
INSTANTIATE_TEST_SUITE_P(
    Windows, Imx250WindowTest,
    ::testing::Values(
        WindowCase{"Full", 0, 2448, 0, 2048, 0, 0, 2448, 0, 2048, 0, 0x00, 2094, 0, 0},
        WindowCase{"NarrowByOne", 0, 2447, 0, 2048, 0, 0, 2432, 0, 2048, 1, 0x00, 2094, 16, 0},
        WindowCase{"HalfSize", 0, 2448, 0, 2048, 1, 0, 1216, 0, 1024, 0, 0x11, 1066, 1232, 1024},
        WindowCase{"Inner", 5, 1000, 6, 701, 0, 8, 992, 8, 700, 3, 0x00, 747, 1448, 1340},
        WindowCase{"LowerOnly", 0, 2448, 100, 1000, 0, 0, 2448, 100, 1000, 2, 0x00, 1046, 0, 948}),
    CaseName());

// These windows SetWindow must reject.
struct RefusedWindow {
    const char* name;
    int x, width, y, height, mode;
};

// Named cases print as their name, so test listings stay readable.
void PrintTo(const RefusedWindow& c, std::ostream* os) {
    *os << c.name;
}

class Imx250RefusedWindowTest : public Imx250Test,
                                public ::testing::WithParamInterface<RefusedWindow> {};

// A known window is set first, so a refusal can be seen: crop 3, hStart 1408 and vStart 1528 must
// survive the rejected call.
TEST_P(Imx250RefusedWindowTest, RefusesWithoutWritingAndKeepsThePreviousWindow) {
    const RefusedWindow& c = GetParam();
    initialize();
    ASSERT_EQ(sensor_->SetWindow(16, 1024, 8, 512, 0), 1);
    const SensorParameters before = p();
    // sensorWrites counts only 3-byte writes to address 0x48, that is register writes, so the
    // 2-byte address writes of reads do not disturb the comparison.
    const int writes = rig_.counting().sensorWrites.load();
    EXPECT_EQ(sensor_->SetWindow(c.x, c.width, c.y, c.height, c.mode), 0);
    EXPECT_EQ(rig_.counting().sensorWrites.load(), writes);
    // The whole record is compared byte for byte, so a refused call may not even stage a partial
    // update.
    EXPECT_EQ(std::memcmp(&before, &p(), sizeof before), 0);
    EXPECT_EQ(reg(0x0500), 3);
    EXPECT_EQ(reg16(0x0510), 2448 - 1024 - 16);
    EXPECT_EQ(reg16(0x0512), 2048 - 512 - 8);
    EXPECT_EQ(reg16(0x0514), 1024);
    EXPECT_EQ(reg16(0x0516), 512);
    EXPECT_EQ(reg(0x020D), 0);
}

// The offset plus the size overruns the frame by one in the first two rows. HugeX makes x + width
// exceed the largest int. NarrowerThanOneStep asks for less than 16 columns.
INSTANTIATE_TEST_SUITE_P(Windows, Imx250RefusedWindowTest,
                         ::testing::Values(RefusedWindow{"XOneFullWidth", 1, 2448, 0, 2048, 0},
                                           RefusedWindow{"YOneFullHeight", 0, 2448, 1, 2048, 0},
                                           RefusedWindow{"HalfSizeOffTheEdge", 1300, 2448, 0, 2048,
                                                         1},
                                           RefusedWindow{"NegativeX", -8, 1024, 0, 512, 0},
                                           RefusedWindow{"NegativeY", 0, 1024, -4, 512, 0},
                                           RefusedWindow{"NarrowerThanOneStep", 0, 15, 0, 512, 0},
                                           RefusedWindow{"NoHeight", 0, 1024, 0, 0, 0},
                                           RefusedWindow{"HugeX", 0x7FFFFFFF, 16, 0, 512, 0}),
                         CaseName());

// A full-width window of the given height, the requested lines, and the expected stored lines,
// frame length register and shutter register.
struct ExposureCase {
    const char* name;
    int windowHeight; // full width; sets the frame length to height + 46
    int lines;
    int storedLines, vmax, shs;
};

// Named cases print as their name, so test listings stay readable.
void PrintTo(const ExposureCase& c, std::ostream* os) {
    *os << c.name;
}

class Imx250ExposureTest : public Imx250Test, public ::testing::WithParamInterface<ExposureCase> {};

// Up to frame length - 10 lines, frame length stays and shutter = frameLength - lines. Beyond
// that, frame length becomes the line count and shutter sits at 10. For example, 2084 gives
// 2094/10 and 2085 gives 2085/10.
TEST_P(Imx250ExposureTest, ProgramsFrameLengthAndShutter) {
    const ExposureCase& c = GetParam();
    initialize();
    ASSERT_EQ(sensor_->SetWindow(0, 2448, 0, c.windowHeight, 0), 1);
    const int frameLength = p().frameLength;
    ASSERT_EQ(sensor_->SetExposureLines(c.lines), 1);
    EXPECT_EQ(p().exposureLines, c.storedLines);
    EXPECT_EQ(vmax(), c.vmax);
    EXPECT_EQ(shs(), c.shs);
    // Only the register is stretched; the stored frame length keeps the window's value, so a later
    // short exposure can go back to it.
    EXPECT_EQ(p().frameLength, frameLength) << "a long exposure leaves the frame length alone";
    int lines = 0;
    EXPECT_EQ(sensor_->GetExposureLines(&lines), 1);
    EXPECT_EQ(lines, c.storedLines);
}

// 70000 needs the third register byte. 2047 = 0x7FF has a smaller middle byte than the frame
// length (0x8xx) yet is past the margin. 0x200000 and -1 both come out as 0xFFFFF.
INSTANTIATE_TEST_SUITE_P(
    Exposures, Imx250ExposureTest,
    ::testing::Values(ExposureCase{"ShortAtTheMargin", 2048, 2084, 2084, 2094, 10},
                      ExposureCase{"LongJustBeyond", 2048, 2085, 2085, 2085, 10},
                      ExposureCase{"Short", 2048, 100, 100, 2094, 1994},
                      ExposureCase{"LongBeyond64KLines", 2048, 70000, 70000, 70000, 10},
                      ExposureCase{"LongBelowTheFrameMiddleByte", 2007, 2047, 2047, 2047, 10},
                      ExposureCase{"ClampedToMaximum", 2048, 0x200000, 0xFFFFF, 0xFFFFF, 10},
                      ExposureCase{"NegativeClampsAsUnsigned", 2048, -1, 0xFFFFF, 0xFFFFF, 10}),
    CaseName());

// After the long 5000-line exposure, a 1000-line one writes the window's 2094 again, and the
// shutter becomes 2094 - 1000 = 1094.
TEST_F(Imx250Test, ShortExposureAfterALongOneRestoresTheFrameLength) {
    initialize();
    ASSERT_EQ(sensor_->SetExposureLines(5000), 1);
    EXPECT_EQ(vmax(), 5000);
    ASSERT_EQ(sensor_->SetExposureLines(1000), 1);
    EXPECT_EQ(vmax(), 2094);
    EXPECT_EQ(shs(), 1094);
}

// The maximum is 480 = 0x1E0, split as 0xE0 into 0x0404 and 0x01 into 0x0405. -1 also ends at 480,
// so the clamp behaves as on unsigned values.
TEST_F(Imx250Test, GainIsClampedToItsMaximum) {
    initialize();
    struct {
        int asked, programmed;
    } cases[] = {{500, 480}, {480, 480}, {300, 300}, {255, 255}, {0, 0}, {-1, 480}};
    for (const auto& c : cases) {
        ASSERT_EQ(sensor_->SetGain(c.asked), 1) << c.asked;
        EXPECT_EQ(reg(0x0404), c.programmed & 0xFF) << c.asked;
        EXPECT_EQ(reg(0x0405), c.programmed >> 8) << c.asked;
        int gain = -1;
        EXPECT_EQ(sensor_->GetGain(&gain), 1);
        EXPECT_EQ(gain, c.programmed) << c.asked;
    }
}

// Zero is raised to 1, which still gives 12 lines, so the shutter reads 2094 - 12 = 2082.
TEST_F(Imx250Test, RealExposureBelowTheMinimumGivesTwelveLines) {
    initialize();
    ASSERT_EQ(sensor_->SetRealExposure(0), 1);
    int exposure = -1;
    EXPECT_EQ(sensor_->GetRealExposure(&exposure), 1);
    EXPECT_EQ(exposure, 1);
    EXPECT_EQ(p().exposureLines, 12);
    EXPECT_EQ(shs(), 2094 - 12);
}

// The expected line count works out to 75.25 x 20000 x 100 / 582, truncated: 258591. That is above
// 2094 and below 0xFFFFF, so the frame length register equals it.
TEST_F(Imx250Test, RealExposureAboveTheMaximumIsClamped) {
    initialize();
    ASSERT_EQ(sensor_->SetRealExposure(30000), 1);
    EXPECT_EQ(p().realExposure, 20000);
    // 2 s at 582 clocks of 1/75.25 us per line.
    EXPECT_EQ(p().exposureLines, static_cast<int>(20000 / (582 / 75.25 / 100)));
    EXPECT_EQ(vmax(), p().exposureLines);
}

// Each 8-bit count is recorded first and then compared after the switch, so the halving is checked
// as integer division. The smallest exposure gives 12 lines at 8 bits and 6 at 16 bits.
TEST_F(Imx250Test, SixteenBitReadoutDoublesTheLinePeriod) {
    initialize();
    const int exposures[] = {1, 7, 100, 1234, 20000};
    int eightBitLines[std::size(exposures)];
    for (size_t i = 0; i < std::size(exposures); ++i) {
        ASSERT_EQ(sensor_->SetRealExposure(exposures[i]), 1);
        eightBitLines[i] = p().exposureLines;
    }
    ASSERT_EQ(sensor_->SetBitDepth(1), 1);
    EXPECT_EQ(p().bitDepth, 16);
    EXPECT_EQ(p().lineLength, 1164);
    EXPECT_EQ(hmax(), 1164);
    for (size_t i = 0; i < std::size(exposures); ++i) {
        ASSERT_EQ(sensor_->SetRealExposure(exposures[i]), 1);
        EXPECT_EQ(p().exposureLines, eightBitLines[i] / 2) << exposures[i];
    }
    ASSERT_EQ(sensor_->SetBitDepth(0), 1);
    EXPECT_EQ(hmax(), 582);
    EXPECT_EQ(p().bitDepth, 8);
}

// Each window is compared with what GetWindow stored after SetWindow, not with the request. This
// matters because the third window is itself rounded. Three rounds alternate 16, 8 and 16 bits.
TEST_F(Imx250Test, BitDepthChangesKeepTheWindow) {
    initialize();
    const struct {
        int x, width, y, height, mode;
    } windows[] = {{0, 2448, 0, 2048, 1}, {400, 1000, 200, 600, 1}, {8, 2047, 4, 1001, 0}};
    for (const auto& w : windows) {
        ASSERT_EQ(sensor_->SetWindow(w.x, w.width, w.y, w.height, w.mode), 1);
        int x0, w0, y0, h0, m0;
        sensor_->GetWindow(&x0, &w0, &y0, &h0, &m0);
        for (int round = 0; round < 3; ++round) {
            ASSERT_EQ(sensor_->SetBitDepth(round % 2 == 0 ? 1 : 0), 1);
            int x, wd, y, h, m;
            sensor_->GetWindow(&x, &wd, &y, &h, &m);
            EXPECT_EQ(x, x0);
            EXPECT_EQ(wd, w0) << "round " << round;
            EXPECT_EQ(y, y0);
            EXPECT_EQ(h, h0) << "round " << round;
            EXPECT_EQ(m, m0);
            EXPECT_EQ(reg16(0x0514), w0);
            EXPECT_EQ(reg16(0x0516), h0);
        }
    }
    // Half-size readout keeps the short line whatever the sample width.
    ASSERT_EQ(sensor_->SetWindow(0, 2448, 0, 2048, 1), 1);
    // In half size, 16-bit samples leave the line length at 582, unlike the full-size switch that
    // gives 1164.
    ASSERT_EQ(sensor_->SetBitDepth(1), 1);
    EXPECT_EQ(hmax(), 582);
    EXPECT_EQ(p().windowWidth, 1216);
    EXPECT_EQ(p().windowHeight, 1024);
}

// Register 0x020E holds vertical in bit 0 and horizontal in bit 1. Each call changes only its own
// bit, and any nonzero flag (5, 9) sets it.
TEST_F(Imx250Test, MirrorFlagsShareOneRegister) {
    initialize();
    struct Step {
        bool horizontal;
        int flag;
        int expected;
    };
    const Step steps[] = {{false, 1, 0x1}, {true, 1, 0x3}, {false, 0, 0x2},
                          {true, 0, 0x0},  {true, 5, 0x2}, {false, 9, 0x3}};
    for (const auto& s : steps) {
        ASSERT_EQ(s.horizontal ? sensor_->SetMirrorH(s.flag) : sensor_->SetMirrorV(s.flag), 1);
        EXPECT_EQ(reg(0x020E), s.expected);
    }
    int h = 0, v = 0;
    sensor_->GetMirrorH(&h);
    sensor_->GetMirrorV(&v);
    EXPECT_EQ(h, 5); // the flag is kept as given
    EXPECT_EQ(v, 9);
}

// 0x0516 and 0x0517 are the window height bytes; raw access writes them without any check.
TEST_F(Imx250Test, RawRegisterAccessRoundTrips) {
    initialize();
    ASSERT_EQ(sensor_->WriteRegister(0x0516, 0xA5), 1);
    int value = 0;
    ASSERT_EQ(sensor_->ReadRegister(0x0516, &value), 1);
    EXPECT_EQ(value, 0xA5);
    ASSERT_EQ(sensor_->WriteRegisterWhenIdle(0x0517, 0x07), 1);
    ASSERT_EQ(sensor_->ReadRegisterWhenIdle(0x0517, &value), 1);
    EXPECT_EQ(value, 0x07);
}

// SetSamplingRate is refused with any arguments, a null output included, while SetTriggerMode is
// accepted.
TEST_F(Imx250Test, SamplingRateIsNotSupported) {
    int value = 3;
    EXPECT_EQ(sensor_->SetSamplingRate(0, &value, 0), 0);
    EXPECT_EQ(sensor_->SetSamplingRate(1, &value, 0), 0);
    EXPECT_EQ(sensor_->SetSamplingRate(0, nullptr, 0), 0);
    EXPECT_EQ(sensor_->SetTriggerMode(1), 1);
}

// Initialize reports success without a controller, but every register access fails. Failed setters
// leave the record at its start values.
TEST(Imx250WithoutController, FailsHardwareStepsButInitializes) {
    CSensorIMX250 sensor(nullptr);
    EXPECT_EQ(sensor.Initialize(), 1);
    int value = 0;
    EXPECT_EQ(sensor.WriteRegister(0x0404, 1), 0);
    EXPECT_EQ(sensor.ReadRegister(0x0404, &value), 0);
    EXPECT_EQ(sensor.WriteRegisterWhenIdle(0x0404, 1), 0);
    EXPECT_EQ(sensor.ReadRegisterWhenIdle(0x0404, &value), 0);
    EXPECT_EQ(sensor.SetGain(10), 0);
    EXPECT_EQ(sensor.SetWindow(0, 1024, 0, 512, 0), 0);
    EXPECT_EQ(sensor.parameters().windowWidth, 2448);
    EXPECT_EQ(sensor.parameters().gain, 0);
}

} // namespace
} // namespace korvel
