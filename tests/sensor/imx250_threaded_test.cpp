// The IMX250 driver used from several threads at once: a sensor read is an address write and
// a data read on the shared I2C bus, and the driver's lock must keep each pair together.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "sensor/SensorIMX250.h"
#include "sensor/SensorRig.h"

namespace korvel {
namespace {

TEST(Imx250Threaded, ConcurrentReadsEachSeeTheirOwnRegister) {
    test::SensorRig rig;
    CSensorIMX250 sensor(rig.controller());
    const int registers[] = {0x0404, 0x0516, 0x0514, 0x028D};
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(sensor.WriteRegister(registers[i], 0x11 * (i + 1)), 1);

    rig.counting().slowBus = true;
    std::atomic<int> mismatches{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < 100; ++round) {
                int value = -1;
                if (sensor.ReadRegister(registers[i], &value) == 0)
                    ++failures;
                else if (value != 0x11 * (i + 1))
                    ++mismatches;
            }
        });
    }
    // Frame restarts come from the capture thread meanwhile.
    threads.emplace_back([&] {
        for (int round = 0; round < 20; ++round)
            sensor.RestartFrameOutput();
    });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(mismatches.load(), 0);
}

} // namespace
} // namespace korvel
