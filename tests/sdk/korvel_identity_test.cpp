// CKorvel's identity queries against stored bytes the public interface cannot write: the
// serial number in the simulated camera's identification storage.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "image/DibImage.h"
#include "sdk/Korvel.h"
#include "sim/Simulator.h"

namespace korvel {
namespace {

// Each test starts from one reset simulated camera and a CKorvel built with nullptr and
// initialized.
class SerialNumber : public ::testing::Test {
protected:
    // Installs the simulator, sets one camera and resets it before Initialize, which must return
    // 1, so no stored bytes carry over from another test.
    void SetUp() override {
        sim::ensure_installed();
        ASSERT_TRUE(sim::set_camera_count(1));
        sim::reset_all();
        korvel_ = std::make_unique<CKorvel>(nullptr);
        ASSERT_EQ(korvel_->Initialize(), 1);
    }
    // Writes one byte per address from 0x1040 upward; bytes past the string keep whatever
    // reset_all left.
    void store(const std::string& bytes) {
        for (size_t i = 0; i < bytes.size(); ++i)
            sim::camera(0)->set_storage_byte(static_cast<uint16_t>(0x1040 + i),
                                             static_cast<uint8_t>(bytes[i]));
    }
    std::unique_ptr<CKorvel> korvel_;
};

TEST_F(SerialNumber, ThirtyTwoCharactersStillEndInsideTheBuffer) {
    const std::string full = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
    store(full);
    std::array<char, 40> buf;
    buf.fill('g');
    // A 32-element buffer holds 31 characters plus the terminator. Nothing past the given size is
    // written, so buf[32] keeps its fill.
    ASSERT_EQ(korvel_->ReadSerialNumberA(buf.data(), 32), 1);
    EXPECT_EQ(std::string(buf.data()), full.substr(0, 31));
    EXPECT_EQ(buf[32], 'g');
    buf.fill('g');
    // 33 elements hold all 32 characters plus the terminator.
    ASSERT_EQ(korvel_->ReadSerialNumberA(buf.data(), 33), 1);
    EXPECT_EQ(std::string(buf.data()), full);
    std::array<uint16_t, 33> wide{};
    ASSERT_EQ(korvel_->ReadSerialNumberW(wide.data(), 33), 1);
    // The wide form copies the same 32 characters, the last one at index 31.
    EXPECT_EQ(wide[31], uint16_t{'5'});
    EXPECT_EQ(korvel_->PopLastError(), 0u);
}

TEST_F(SerialNumber, EmptyLeavesTheBufferAndInvalidTextFailsWide) {
    // A lone 0xFF byte reads as an empty serial: the call still returns 1 but writes nothing into
    // buf.
    store(std::string("\xFF", 1));
    std::array<char, 32> buf;
    buf.fill('g');
    EXPECT_EQ(korvel_->ReadSerialNumberA(buf.data(), 32), 1);
    EXPECT_EQ(buf[0], 'g');

    store(std::string("AB\xC0\xFF", 4)); // not UTF-8: the wide form cannot convert it
    std::array<uint16_t, 32> wide{};
    EXPECT_EQ(korvel_->ReadSerialNumberW(wide.data(), 32), 0);
    EXPECT_EQ(korvel_->PopLastError(), static_cast<uint32_t>(kErrConversion));
}

} // namespace
} // namespace korvel

namespace korvel {
namespace {

// With no cameras, Initialize still succeeds and the mask work buffers can still be made.
TEST(MaskWorkBuffers, MadeOnFirstUseWithTheirInitialContent) {
    sim::ensure_installed();
    ASSERT_TRUE(sim::set_camera_count(0));
    CKorvel k(nullptr);
    ASSERT_EQ(k.Initialize(), 1);
    for (size_t i = 0; i < 10; ++i) {
        // A buffer is created on the first call for its index, and later calls return the same
        // pointer.
        image::DibImage* m = k.MaskWorkBuffer(i);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->width(), 2448);
        EXPECT_EQ(m->height(), 2048);
        // Indices 2, 3, 6, 7 and 9 use 16 bits per pixel and the rest 8. Indices 1 and 3 start
        // filled with 0xFF and the rest with zeros, checked at the first and last byte.
        EXPECT_EQ(m->bitsPerPixel(), (i == 2 || i == 3 || i == 6 || i == 7 || i == 9) ? 16 : 8);
        const uint8_t want = (i == 1 || i == 3) ? 0xFF : 0x00;
        EXPECT_EQ(m->bits()[0], want);
        EXPECT_EQ(m->bits()[m->sizeBytes() - 1], want);
        EXPECT_EQ(k.MaskWorkBuffer(i), m); // made once
    }
    // There are ten buffers, indices 0 through 9, so 10 is out of range and gives nullptr.
    EXPECT_EQ(k.MaskWorkBuffer(10), nullptr);
    // Puts the shared simulator back to one camera for the tests that follow.
    ASSERT_TRUE(sim::set_camera_count(1));
}

} // namespace
} // namespace korvel
