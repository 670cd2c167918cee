// Writers running on several threads at once: each write keeps its own encoder state, so two
// handles saving at the same time both get exact files.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "StillImageSupport.h"
#include "output/StillImage.h"
#include "support/TempDir.h"

namespace korvel::output {
namespace {

using test::Decoded;

// Compares a decoded file with the source view one channel at a time: for each of the three file
// channels c, storedIndexOfFileChannel gives the stored sample index s at the view's bit depth,
// and decoded.at(x, y, c) must equal that stored sample.
bool samePixels(const ImageView& view, const Decoded& decoded) {
    // Checked before the loops because they run over the view's size and use it to index the
    // decoded image.
    if (decoded.width != view.width || decoded.height != view.height)
        return false;
    for (int y = 0; y < view.height; ++y)
        for (int x = 0; x < view.width; ++x)
            for (int c = 0; c < 3; ++c) {
                const int s = test::storedIndexOfFileChannel(view.bitsPerPixel, c);
                if (decoded.at(x, y, c) != test::storedSample(view, x, y, s))
                    return false;
            }
    return true;
}

TEST(StillImageThreads, TwoThreadsWritingPngAtOnceBothGetExactFiles) {
    // Different modes, so a shared state would mix bit depths and colour types, not just pixels.
    test::OwnedImage images[2] = {test::makeImage(300, 160, 48, test::Pattern::Noise),
                                  test::makeImage(257, 190, 24, test::Pattern::Busy)};
    korvel::test::TempDir dir("still-threads");
    constexpr int kRounds = 12;
    std::atomic<int> failures{0};
    // Spin barrier: each thread counts itself in and busy-waits until both have, so the two saves
    // overlap instead of one thread finishing before the other starts.
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        // t is captured by value because the loop variable moves on before the thread body runs;
        // everything else is shared by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
            for (int round = 0; round < kRounds; ++round) {
                // The name carries thread and round (e.g. t1_5 is thread 1's sixth save), so no
                // two saves share a file and each can be decoded afterwards.
                const auto path = dir / ("t" + std::to_string(t) + "_" + std::to_string(round));
                if (SaveImageFile(path, images[t].view, kFormatPng) != SaveResult::Ok)
                    failures.fetch_add(1);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // ASSERT here so that a failed save stops the test before it tries to decode a file that may
    // be missing.
    ASSERT_EQ(failures.load(), 0);
    for (int t = 0; t < 2; ++t) {
        for (int round = 0; round < kRounds; ++round) {
            Decoded decoded;
            const auto path = dir / ("t" + std::to_string(t) + "_" + std::to_string(round));
            ASSERT_TRUE(test::decodePng(path, decoded)) << path;
            // Image 0 has 48 bits per pixel and image 1 has 24, so over three channels the PNG
            // depths must be 16 and 8; a depth taken from the other thread's image would show up
            // here.
            EXPECT_EQ(decoded.depth, t == 0 ? 16 : 8);
            EXPECT_TRUE(samePixels(images[t].view, decoded)) << path;
        }
    }
}

TEST(StillImageThreads, LargeBmpAndTiffPreparedBesideTheWriteComeOutExact) {
    // Large enough for the preparing helper thread: rows reversed for BMP, reordered for TIFF.
    test::OwnedImage image = test::makeImage(1201, 700, 48, test::Pattern::Noise);
    korvel::test::TempDir dir("still-threads");
    ASSERT_EQ(SaveImageFile(dir / "big.tif", image.view, kFormatTiff), SaveResult::Ok);
    Decoded tiff;
    ASSERT_TRUE(test::decodeTiff(dir / "big.tif", tiff));
    EXPECT_TRUE(samePixels(image.view, tiff));

    ASSERT_EQ(SaveImageFile(dir / "big.bmp", image.view, kFormatBmp), SaveResult::Ok);
    const auto bmp = test::readFile(dir / "big.bmp");
    // The BMP is checked raw: a 54-byte header followed by exactly storageBytes of pixel data, so
    // any added or lost row changes the size.
    ASSERT_EQ(bmp.size(), 54 + image.view.storageBytes());
    // File row r must match view row height-1-r: with 700 rows, file row 0 is view row 699. Whole
    // strides are compared, so padding bytes must match too.
    for (int fileRow = 0; fileRow < image.view.height; ++fileRow) {
        const auto* stored =
            bmp.data() + 54 + static_cast<std::size_t>(fileRow) * image.view.stride;
        ASSERT_TRUE(std::equal(stored, stored + image.view.stride,
                               image.view.row(image.view.height - 1 - fileRow)))
            << "file row " << fileRow;
    }
}

TEST(StillImageThreads, ConcurrentSavesToOneNameLeaveOneWholeFile) {
    // Each save renames a complete file into place, so whichever comes last wins whole; a reader
    // never finds a mixture or a truncated file.
    test::OwnedImage images[2] = {test::makeImage(200, 120, 24, test::Pattern::Noise),
                                  test::makeImage(200, 120, 24, test::Pattern::Busy)};
    korvel::test::TempDir dir("still-threads");
    const auto path = dir / "shared.tif";
    // Counts writers that have finished; the main thread keeps reading the shared name until both
    // are done, so its reads overlap the saves.
    std::atomic<int> finished{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < 2; ++t) {
        writers.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round)
                if (SaveImageFile(path, images[t].view, kFormatTiff) != SaveResult::Ok)
                    failures.fetch_add(1);
            finished.fetch_add(1);
        });
    }
    int whole = 0;
    int broken = 0;
    // The main thread acts as the reader. A read counts as whole only if it decodes and equals one
    // of the two sources exactly, and any other outcome counts as broken.
    while (finished.load() < 2) {
        // Until the first save lands, the name does not exist; that case is skipped rather than
        // counted as broken.
        if (!std::filesystem::exists(path)) {
            std::this_thread::yield();
            continue;
        }
        // Once there, the name always holds some complete file.
        Decoded decoded;
        if (test::decodeTiff(path, decoded) &&
            (samePixels(images[0].view, decoded) || samePixels(images[1].view, decoded)))
            ++whole;
        else
            ++broken;
    }
    for (auto& writer : writers)
        writer.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(broken, 0) << "whole reads: " << whole;
    Decoded last;
    ASSERT_TRUE(test::decodeTiff(path, last));
    // The final file must equal one source in full; which one depends on which save finished last.
    EXPECT_TRUE(samePixels(images[0].view, last) || samePixels(images[1].view, last));
    // Only shared.tif may remain in the folder, so no save may leave any other file behind.
    EXPECT_EQ(test::folderEntries(dir.path()), std::vector<std::string>{"shared.tif"});
}

} // namespace
} // namespace korvel::output
