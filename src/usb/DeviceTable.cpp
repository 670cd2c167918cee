// Byte layout of the shared device table and the process copy.
#include "usb/DeviceTable.h"

#include <bit>
#include <cstring>

namespace korvel {

static_assert(std::endian::native == std::endian::little,
              "the region layout is little-endian and copied field by field");

bool LoadDeviceTable(std::span<const uint8_t> region, DeviceTable& table, int32_t& userCount) {
    if (region.size() < kDeviceTableRegionSize)
        return false;
    std::memcpy(&userCount, region.data() + kRegionUserCountOffset, 4);
    for (int i = 0; i < kDeviceTableSlots; ++i) {
        // Each entry takes 268 bytes after the 4-byte user count, so slot 1 starts at 272 with its
        // path at 280, and slot 31 ends at 8580, where entryCount begins.
        const uint8_t* at = region.data() + kRegionEntriesOffset + i * sizeof(DeviceEntry);
        DeviceEntry& e = table.entries[i];
        std::memcpy(&e.vendorId, at, 2);
        std::memcpy(&e.productId, at + 2, 2);
        std::memcpy(&e.instance, at + 4, 4);
        std::memcpy(e.devicePath, at + 8, kDevicePathSize);
        // A path from another process is trusted no further than its slot.
        e.devicePath[kDevicePathSize - 1] = '\0';
    }
    std::memcpy(&table.entryCount, region.data() + kRegionEntryCountOffset, 4);
    // A stored count outside 0..32 is clamped, so 40 becomes 32 and -3 becomes 0, and loops over
    // entryCount stay inside the array.
    if (table.entryCount < 0 || table.entryCount > kDeviceTableSlots)
        table.entryCount = table.entryCount < 0 ? 0 : kDeviceTableSlots;
    return true;
}

// Every slot is written, free ones included, and entryCount goes out unclamped.
bool StoreDeviceTable(std::span<uint8_t> region, const DeviceTable& table, int32_t userCount) {
    if (region.size() < kDeviceTableRegionSize)
        return false;
    std::memcpy(region.data() + kRegionUserCountOffset, &userCount, 4);
    for (int i = 0; i < kDeviceTableSlots; ++i) {
        uint8_t* at = region.data() + kRegionEntriesOffset + i * sizeof(DeviceEntry);
        const DeviceEntry& e = table.entries[i];
        std::memcpy(at, &e.vendorId, 2);
        std::memcpy(at + 2, &e.productId, 2);
        std::memcpy(at + 4, &e.instance, 4);
        std::memcpy(at + 8, e.devicePath, kDevicePathSize);
    }
    std::memcpy(region.data() + kRegionEntryCountOffset, &table.entryCount, 4);
    return true;
}

ProcessDeviceTable& ProcessDeviceTable::instance() {
    // A function-local static is built once, on the first call and safely across threads, then
    // shared by every caller in the process; it is a copy, separate from the shared region.
    static ProcessDeviceTable copy;
    return copy;
}

} // namespace korvel
