// The table of attached cameras that every process using the library shares, its byte layout
// in the shared region "D3A2-MemMap", and this process's copy of it. Entries are only appended;
// the table is cleared only when its first user attaches.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>

namespace korvel {

inline constexpr int kDeviceTableSlots = 32;
inline constexpr std::size_t kDevicePathSize = 260;

struct DeviceEntry {
    uint16_t vendorId = 0;
    uint16_t productId = 0; // 0 marks a free entry
    int32_t instance = -1;  // entries of the same ids already in the table when this one came
    char devicePath[kDevicePathSize] = {};
};
static_assert(sizeof(DeviceEntry) == 268);
static_assert(offsetof(DeviceEntry, devicePath) == 8);

struct DeviceTable {
    std::array<DeviceEntry, kDeviceTableSlots> entries{};
    int32_t entryCount = 0;

    void clear() { *this = DeviceTable{}; }
};

// The region: userCount, the 32 entries in slot order, entryCount.
inline constexpr char kDeviceTableRegionName[] = "D3A2-MemMap";
inline constexpr std::size_t kRegionUserCountOffset = 0;
inline constexpr std::size_t kRegionEntriesOffset = 4;
inline constexpr std::size_t kRegionEntryCountOffset =
    kRegionEntriesOffset + kDeviceTableSlots * sizeof(DeviceEntry);
inline constexpr std::size_t kDeviceTableRegionSize = kRegionEntryCountOffset + 4;
static_assert(kRegionEntryCountOffset == 8580);
static_assert(kDeviceTableRegionSize == 8584);

// Reads the table and the user count from a region image; a region shorter than the layout
// leaves both untouched and answers false.
bool LoadDeviceTable(std::span<const uint8_t> region, DeviceTable& table, int32_t& userCount);
bool StoreDeviceTable(std::span<uint8_t> region, const DeviceTable& table, int32_t userCount);

// The process copy, shared by all transport objects of the process. Hold lock() while reading
// or changing table and userCount.
struct ProcessDeviceTable {
    std::mutex mutex;
    DeviceTable table;
    int32_t userCount = 0;

    static ProcessDeviceTable& instance();
};

} // namespace korvel
