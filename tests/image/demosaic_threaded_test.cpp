// The demosaic split into row bands on several threads: same bytes as one thread, and no data
// race between the bands (this suite also runs under ThreadSanitizer).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "image/Demosaic.h"
#include "image/DibImage.h"

namespace korvel::image {
namespace {

TEST(DemosaicThreads, BandsGiveTheSameBytesAsOneThread) {
    struct Format {
        int raw, out;
    };
    for (Format f : {Format{8, 24}, Format{8, 32}, Format{16, 48}, Format{16, 64}}) {
        SCOPED_TRACE(f.out);
        DibImage raw, one, many;
        ASSERT_EQ(raw.Create(612, 130, f.raw), 1);
        ASSERT_EQ(one.Create(612, 130, f.out), 1);
        ASSERT_EQ(many.Create(612, 130, f.out), 1);
        std::mt19937 rng(3);
        for (size_t i = 0; i < raw.sizeBytes(); ++i)
            raw.bits()[i] = static_cast<uint8_t>(rng());
        DemosaicParams p;
        p.bayerMode = 1;
        p.redGain = 133;
        p.blueGain = 71;
        ASSERT_EQ(Demosaic(one, raw, p), 1);
        for (int threads : {2, 4}) {
            std::memset(many.bits(), 0, many.sizeBytes());
            p.threads = threads;
            ASSERT_EQ(Demosaic(many, raw, p), 1);
            EXPECT_EQ(std::memcmp(one.bits(), many.bits(), one.sizeBytes()), 0) << threads;
        }
    }
}

// Two SDK objects previewing at once share the helper threads: one of them gets the helpers,
// the other works alone, and both get their own frame right.
TEST(DemosaicThreads, ConcurrentCallersEachGetTheirOwnFrame) {
    constexpr int kCallers = 3;
    DibImage raw[kCallers], want[kCallers], got[kCallers];
    std::mt19937 rng(11);
    for (int i = 0; i < kCallers; ++i) {
        ASSERT_EQ(raw[i].Create(300, 96, 8), 1);
        ASSERT_EQ(want[i].Create(300, 96, 24), 1);
        ASSERT_EQ(got[i].Create(300, 96, 24), 1);
        for (size_t b = 0; b < raw[i].sizeBytes(); ++b)
            raw[i].bits()[b] = static_cast<uint8_t>(rng());
        DemosaicParams p;
        p.bayerMode = i;
        ASSERT_EQ(Demosaic(want[i], raw[i], p), 1);
    }
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i)
        callers.emplace_back([&, i] {
            DemosaicParams p;
            p.bayerMode = i;
            p.threads = 2;
            for (int round = 0; round < 20; ++round)
                Demosaic(got[i], raw[i], p);
        });
    for (auto& t : callers)
        t.join();
    for (int i = 0; i < kCallers; ++i)
        EXPECT_EQ(std::memcmp(got[i].bits(), want[i].bits(), want[i].sizeBytes()), 0) << i;
}

} // namespace
} // namespace korvel::image
