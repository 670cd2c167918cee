// The simulated-camera controls as an application sees them: only the public headers and the
// shared library, so the KorvelSim_* exports must be visible and behave as documented.
#include <gtest/gtest.h>

#include "KorvelSim.h"

namespace {

TEST(SimExports, CountPlugAndSettingsThroughThePublicHeader) {
    EXPECT_EQ(KorvelSim_GetCameraCount(), 1); // KORVEL_SIM_CAMERAS unset: one camera
    ASSERT_EQ(KorvelSim_SetCameraCount(2), 1);
    EXPECT_EQ(KorvelSim_GetCameraCount(), 2);
    EXPECT_EQ(KorvelSim_IsPlugged(1), 1);
    EXPECT_EQ(KorvelSim_Unplug(1), 1);
    EXPECT_EQ(KorvelSim_IsPlugged(1), 0);
    EXPECT_EQ(KorvelSim_Replug(1), 1);
    EXPECT_EQ(KorvelSim_IsPlugged(1), 1);
    EXPECT_EQ(KorvelSim_SetPattern(-1, KORVEL_SIM_PATTERN_RAMP), 1);
    EXPECT_EQ(KorvelSim_SetPattern(0, 99), 0);
    EXPECT_EQ(KorvelSim_SetPaced(1, 0), 1);
    EXPECT_EQ(KorvelSim_InjectFault(0, KORVEL_SIM_FAULT_HEADER_TIMEOUT, 1), 1);
    EXPECT_EQ(KorvelSim_ClearFaults(-1), 1);
    EXPECT_EQ(KorvelSim_SetFirmwareVersion(0, 0x1100), 1);
    EXPECT_EQ(KorvelSim_SetFpgaReadyFlag(0, 1), 1);
    EXPECT_EQ(KorvelSim_SetUsbSpeed(0, 4), 1);
    EXPECT_EQ(KorvelSim_SetFpgaVersion(0, 0x0140), 1);
    EXPECT_EQ(KorvelSim_GetFramesDelivered(0), 0);
    EXPECT_EQ(KorvelSim_GetFramesDelivered(2), -1);
    EXPECT_EQ(KorvelSim_Unplug(5), 0);
    ASSERT_EQ(KorvelSim_SetCameraCount(1), 1);
    EXPECT_EQ(KorvelSim_IsPlugged(1), 0);
}

} // namespace
