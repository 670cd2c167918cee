// The device table: enumeration, instance numbers, the slot limit, unplugged cameras, and the
// table shared with other processes, also after one of them was killed.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "UsbTestSupport.h"
#include "platform/SharedRegion.h"
#include "support/ChildProcess.h"

namespace korvel::test {
namespace {

// The region as another process would read it.
struct RegionImage {
    DeviceTable table;
    int32_t userCount = -1;
};

RegionImage read_region() {
    RegionImage image;
    auto region = platform::SharedRegion::open(kDeviceTableRegionName, kDeviceTableRegionSize);
    EXPECT_NE(region, nullptr);
    if (region) {
        std::lock_guard lock(*region);
        EXPECT_TRUE(LoadDeviceTable(region->bytes(), image.table, image.userCount));
    }
    return image;
}

std::filesystem::path ready_file(const std::string& name) {
    return std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / name;
}

TEST(DeviceTable, RegionLayoutIsThe8584ByteImage) {
    DeviceTable t;
    t.entries[1].vendorId = 0x04B4;
    t.entries[1].productId = 0x31B0;
    t.entries[1].instance = 7;
    std::strcpy(t.entries[1].devicePath, "\\\\?\\usb#vid_04b4&pid_31b0#x");
    t.entries[31].productId = 0xBEEF;
    t.entryCount = 2;
    std::vector<uint8_t> image(kDeviceTableRegionSize, 0xAA);
    ASSERT_TRUE(StoreDeviceTable(image, t, 3));
    const uint8_t* e1 = image.data() + 4 + 268;
    EXPECT_EQ(image[0], 3);
    EXPECT_EQ(e1[0] | e1[1] << 8, 0x04B4);
    EXPECT_EQ(e1[2] | e1[3] << 8, 0x31B0);
    EXPECT_EQ(e1[4], 7);
    EXPECT_STREQ(reinterpret_cast<const char*>(e1 + 8), t.entries[1].devicePath);
    EXPECT_EQ(image[4 + 31 * 268 + 2] | image[4 + 31 * 268 + 3] << 8, 0xBEEF);
    EXPECT_EQ(image[8580], 2);
    // A cleared slot reads instance -1.
    EXPECT_EQ(image[4 + 4], 0xFF);

    DeviceTable back;
    int32_t users = 0;
    ASSERT_TRUE(LoadDeviceTable(image, back, users));
    EXPECT_EQ(users, 3);
    EXPECT_EQ(back.entryCount, 2);
    EXPECT_EQ(back.entries[1].instance, 7);
    EXPECT_STREQ(back.entries[1].devicePath, t.entries[1].devicePath);
    std::vector<uint8_t> too_short(kDeviceTableRegionSize - 1);
    EXPECT_FALSE(LoadDeviceTable(too_short, back, users));
}

TEST(DeviceTable, TwoCamerasAreNumberedInOrderAndReEnumerationAddsNothing) {
    use_cameras(2);
    COruCy3Cam usb;
    EXPECT_EQ(COruCy3Cam::DeviceTableCopy().entryCount, 0); // cleared by the first user
    ASSERT_EQ(usb.EnumerateDevices(), 2);
    ASSERT_EQ(usb.EnumerateDevices(), 2);
    const DeviceTable t = COruCy3Cam::DeviceTableCopy();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(t.entries[i].vendorId, 0x04B4);
        EXPECT_EQ(t.entries[i].productId, 0x31B0);
        EXPECT_EQ(t.entries[i].instance, i);
        EXPECT_EQ(std::string(t.entries[i].devicePath), sim::camera(i)->path());
    }
    EXPECT_EQ(t.entries[2].productId, 0);
    EXPECT_EQ(t.entries[2].instance, -1);
    // The region holds what this process wrote, and counts this one user.
    const RegionImage region = read_region();
    EXPECT_EQ(region.userCount, 1);
    EXPECT_EQ(region.table.entryCount, 2);
    EXPECT_EQ(std::string(region.table.entries[1].devicePath), sim::camera(1)->path());
    // A second transport of the process shares the copy and adds to the user count.
    COruCy3Cam second;
    EXPECT_EQ(COruCy3Cam::DeviceTableCopy().entryCount, 2);
    EXPECT_EQ(read_region().userCount, 2);
}

TEST(DeviceTable, NoCameraLeavesTheTableAsItWas) {
    use_cameras(0);
    COruCy3Cam usb;
    EXPECT_EQ(usb.EnumerateDevices(), 0);
    for (int index : {-1, 0, 31, 32})
        EXPECT_EQ(usb.OpenDevicePath(index, false), platform::kInvalidDevice) << index;
}

TEST(DeviceTable, ThirtyTwoEntriesAreTheLimit) {
    use_cameras(40);
    COruCy3Cam usb;
    // One pass looks at the first 32 interfaces only.
    ASSERT_EQ(usb.EnumerateDevices(), 32);
    // Take eight away: the pass now sees cameras 8..39, of which 32..39 are new, and full.
    for (int i = 0; i < 8; ++i)
        sim::camera(i)->unplug();
    EXPECT_EQ(usb.EnumerateDevices(), 32);
    const DeviceTable t = COruCy3Cam::DeviceTableCopy();
    EXPECT_EQ(t.entries[31].instance, 31);
    EXPECT_EQ(std::string(t.entries[31].devicePath), sim::camera(31)->path());
    EXPECT_EQ(usb.ProbeDevice(32), 0);
    EXPECT_EQ(usb.OpenDevicePath(32, false), platform::kInvalidDevice);
    EXPECT_EQ(usb.ProbeDevice(31), 1);
}

// An interface of the class that is listed but refuses every open, as a device does that
// is held exclusively elsewhere or whose function failed.
class RefusingDriver : public platform::DeviceDriver {
public:
    std::vector<std::string> interfaces(const platform::Guid& cls) override {
        if (!(cls == sim::interface_class()))
            return {};
        return {"\\\\?\\usb#vid_04b4&pid_31b0#refused#{328184c5-93e6-49b7-94b8-2ada13aabb39}"};
    }
    std::shared_ptr<platform::DeviceFile> open(std::string_view path, bool,
                                               uint32_t* error) override {
        *error = path.find("#refused#") != std::string_view::npos ? 5 /* access denied */
                                                                  : platform::kErrorFileNotFound;
        return nullptr;
    }
};

TEST(DeviceTable, AnInterfaceThatCannotBeOpenedIsNotEntered) {
    use_cameras(1);
    auto refusing = std::make_shared<RefusingDriver>();
    platform::DeviceBus::instance().add_driver(refusing);
    COruCy3Cam usb;
    const int count = usb.EnumerateDevices();
    platform::DeviceBus::instance().remove_driver(refusing.get());
    ASSERT_EQ(count, 1);
    EXPECT_EQ(std::string(COruCy3Cam::DeviceTableCopy().entries[0].devicePath),
              sim::camera(0)->path());
}

TEST(DeviceTable, UnpluggedCameraKeepsItsEntryButCannotBeSelected) {
    use_cameras(2);
    COruCy3Cam usb;
    ASSERT_EQ(usb.EnumerateDevices(), 2);
    ASSERT_EQ(usb.SelectDeviceIndex(0), 1);
    sim::camera(1)->unplug();
    EXPECT_EQ(usb.EnumerateDevices(), 2);
    EXPECT_EQ(usb.ProbeDevice(1), 0);
    ASSERT_EQ(usb.OpenStreamHandle(), 1);
    EXPECT_EQ(usb.SelectDeviceIndex(1), 0);
    EXPECT_EQ(usb.streamHandle(), platform::kInvalidDevice); // closed even so
    EXPECT_EQ(usb.deviceIndex(), 0);
    std::string name;
    EXPECT_EQ(usb.GetModelDeviceName(1, &name), 0);
    // Back with the same path: same slot, same instance number.
    sim::camera(1)->replug();
    EXPECT_EQ(usb.EnumerateDevices(), 2);
    EXPECT_EQ(usb.SelectDeviceIndex(1), 1);
    EXPECT_EQ(COruCy3Cam::DeviceTableCopy().entries[1].instance, 1);
    // This product has no row in the family's name table.
    EXPECT_EQ(usb.GetModelDeviceName(1, &name), 0);
}

// ---- other processes ----

// Child: attach without enumerating and check the table the parent left.
TEST(DeviceTableChild, DISABLED_SeesParentsTable) {
    if (child_role() != "see-table")
        GTEST_SKIP();
    COruCy3Cam usb;
    const DeviceTable t = COruCy3Cam::DeviceTableCopy();
    ASSERT_EQ(t.entryCount, 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(t.entries[i].instance, i);
        EXPECT_NE(std::strstr(t.entries[i].devicePath, ("#sim" + std::to_string(i) + "#").c_str()),
                  nullptr);
    }
    EXPECT_EQ(read_region().userCount, 2);
}

// Child: three cameras here, enumerate, and leave.
TEST(DeviceTableChild, DISABLED_AddsThirdCamera) {
    if (child_role() != "add-third")
        GTEST_SKIP();
    use_cameras(3);
    COruCy3Cam usb;
    ASSERT_EQ(usb.EnumerateDevices(), 3);
}

// Child: enter two cameras, say so, and wait to be killed.
TEST(DeviceTableChild, DISABLED_HoldsTableUntilKilled) {
    if (child_role() != "hold-table")
        GTEST_SKIP();
    use_cameras(2);
    COruCy3Cam usb;
    ASSERT_EQ(usb.EnumerateDevices(), 2);
    std::ofstream(ready_file("holder-ready")) << "ready";
    std::this_thread::sleep_for(std::chrono::seconds(120));
}

TEST(DeviceTable, SecondProcessSeesTheFirstOnesTable) {
    use_cameras(2);
    COruCy3Cam usb;
    ASSERT_EQ(usb.EnumerateDevices(), 2);
    ChildProcess child("DeviceTableChild.DISABLED_SeesParentsTable", "see-table");
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(read_region().userCount, 1);
}

TEST(DeviceTable, EnumerationKeepsWhatAnotherProcessEntered) {
    use_cameras(2);
    COruCy3Cam usb;
    ASSERT_EQ(usb.EnumerateDevices(), 2);
    ChildProcess child("DeviceTableChild.DISABLED_AddsThirdCamera", "add-third");
    ASSERT_TRUE(child.started());
    ASSERT_EQ(child.wait(), 0);
    // This process never saw the third camera, and must not write it out of the table.
    EXPECT_EQ(usb.EnumerateDevices(), 3);
    const RegionImage region = read_region();
    EXPECT_EQ(region.table.entryCount, 3);
    EXPECT_NE(std::strstr(region.table.entries[2].devicePath, "#sim2#"), nullptr);
    EXPECT_EQ(region.table.entries[2].instance, 2);
}

TEST(DeviceTable, TableOfAKilledProcessIsCleared) {
    use_cameras(0);
    std::filesystem::remove(ready_file("holder-ready"));
    ChildProcess child("DeviceTableChild.DISABLED_HoldsTableUntilKilled", "hold-table");
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(eventually([] { return std::filesystem::exists(ready_file("holder-ready")); }));
    {
        // While it lives, its table is the one a newcomer gets.
        COruCy3Cam usb;
        EXPECT_EQ(COruCy3Cam::DeviceTableCopy().entryCount, 2);
        EXPECT_EQ(read_region().userCount, 2);
    }
    child.kill_hard();
    EXPECT_EQ(child.wait(), 128 + SIGKILL);
    // The region still says one user and two cameras; only the dead process knew them.
    EXPECT_EQ(read_region().userCount, 1);
    EXPECT_EQ(read_region().table.entryCount, 2);
    COruCy3Cam usb;
    EXPECT_EQ(COruCy3Cam::DeviceTableCopy().entryCount, 0);
    const RegionImage region = read_region();
    EXPECT_EQ(region.userCount, 1);
    EXPECT_EQ(region.table.entryCount, 0);
    EXPECT_EQ(region.table.entries[0].instance, -1);
}

} // namespace
} // namespace korvel::test
