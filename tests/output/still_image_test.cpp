// Still-image files: every format in every colour mode, read back with the same libraries, and
// the failure paths (bad format, missing folder, encoder errors, a write that runs out of room).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <tuple>

#include "StillImageSupport.h"
#include "image/DibImage.h"
#include "output/StillImage.h"
#include "output/Writers.h"
#include "support/TempDir.h"

#include <csignal>
#include <sys/resource.h>

namespace korvel::output {
namespace {

using test::Decoded;
using test::makeImage;
using test::OwnedImage;
using test::Pattern;

constexpr int kModes[] = {8, 16, 24, 32, 48, 64};

// What a file must hold in file channel c at (x, y) for PNG and TIFF: every bit of the
// samples, red first, and the fourth sample the format rule gives.
std::uint32_t losslessExpected(const ImageView& view, int format, int x, int y, int c) {
    if (c == 3) {
        if (view.bitsPerPixel == 64)
            return 65535;
        const std::uint32_t stored = test::storedSample(view, x, y, 3);
        return format == kFormatPng ? 255 - stored : 0;
    }
    return test::storedSample(view, x, y, test::storedIndexOfFileChannel(view.bitsPerPixel, c));
}

void checkBmp(const ImageView& view, const std::vector<std::uint8_t>& file, bool topRowFirst) {
    const bool paletted = view.bitsPerPixel == 8;
    const std::size_t offset = paletted ? 1078 : 54;
    ASSERT_EQ(file.size(), offset + view.storageBytes());
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    EXPECT_EQ(test::le32(file, 2), file.size());
    EXPECT_EQ(test::le32(file, 6), 0u);
    EXPECT_EQ(test::le32(file, 10), offset);
    EXPECT_EQ(test::le32(file, 14), 40u);
    EXPECT_EQ(static_cast<int>(test::le32(file, 18)), view.width);
    EXPECT_EQ(static_cast<int>(test::le32(file, 22)), view.height); // positive: bottom-up
    EXPECT_EQ(test::le16(file, 26), 1);
    EXPECT_EQ(test::le16(file, 28), view.bitsPerPixel);
    for (std::size_t i = 30; i < 54; ++i)
        EXPECT_EQ(file[i], 0) << "header byte " << i;
    if (paletted) {
        for (int i = 0; i < 256; ++i) {
            const std::size_t at = 54 + 4 * static_cast<std::size_t>(i);
            EXPECT_EQ(file[at], i);
            EXPECT_EQ(file[at + 1], i);
            EXPECT_EQ(file[at + 2], i);
            EXPECT_EQ(file[at + 3], 0);
        }
    }
    // The file's first stored row is the bottom of the picture.
    for (int fileRow = 0; fileRow < view.height; ++fileRow) {
        const int memoryRow = topRowFirst ? view.height - 1 - fileRow : fileRow;
        const auto* stored = file.data() + offset + static_cast<std::size_t>(fileRow) * view.stride;
        ASSERT_TRUE(std::equal(stored, stored + view.stride, view.row(memoryRow)))
            << "file row " << fileRow;
    }
}

void checkLossless(const ImageView& view, int format, const Decoded& d) {
    ASSERT_EQ(d.width, view.width);
    ASSERT_EQ(d.height, view.height);
    ASSERT_EQ(d.channels, test::samplesOf(view.bitsPerPixel));
    ASSERT_EQ(d.depth, 8 * test::sampleBytesOf(view.bitsPerPixel));
    for (int y = 0; y < view.height; ++y)
        for (int x = 0; x < view.width; ++x)
            for (int c = 0; c < d.channels; ++c)
                ASSERT_EQ(d.at(x, y, c), losslessExpected(view, format, x, y, c))
                    << "x " << x << " y " << y << " channel " << c;
}

void checkJpeg(const ImageView& view, int quality, const Decoded& d) {
    ASSERT_EQ(d.width, view.width);
    ASSERT_EQ(d.height, view.height);
    EXPECT_TRUE(d.progressive);
    const bool gray = view.bitsPerPixel <= 16;
    ASSERT_EQ(d.channels, gray ? 1 : 3);
    // Quality 100 stays within a few levels of the 8-bit value (the high byte of 16-bit
    // samples); lower qualities only need to keep the ramps, which catches swapped channels,
    // flipped rows and low bytes taken instead of high ones.
    const int tolerance = quality == 100 ? 4 : quality == 70 ? 10 : 28;
    double error = 0;
    for (int y = 0; y < view.height; ++y) {
        for (int x = 0; x < view.width; ++x) {
            for (int c = 0; c < d.channels; ++c) {
                const int s = test::storedIndexOfFileChannel(view.bitsPerPixel, c);
                std::uint32_t expected = test::storedSample(view, x, y, s);
                if (test::sampleBytesOf(view.bitsPerPixel) == 2)
                    expected >>= 8;
                const int diff = static_cast<int>(d.at(x, y, c)) - static_cast<int>(expected);
                ASSERT_LE(std::abs(diff), tolerance) << "x " << x << " y " << y << " c " << c;
                error += std::abs(diff);
            }
        }
    }
    if (quality == 100) {
        EXPECT_LT(error / (view.width * view.height * d.channels), 1.0);
    }
}

class EveryFormatAndMode : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(EveryFormatAndMode, FileReadsBackAsTheImageWithRowZeroOnTop) {
    const auto [format, mode] = GetParam();
    const bool jpeg = format >= kFormatJpeg100 && format <= kFormatJpeg20;
    // Odd width: rows of 8-, 24- and 48-bit images need padding, 16-bit ones too.
    OwnedImage image = makeImage(37, 21, mode, jpeg ? Pattern::Smooth : Pattern::Busy);
    korvel::test::TempDir dir("still");
    const auto path = dir / "image.out";
    const std::vector<std::uint8_t> before = image.storage;
    ASSERT_EQ(SaveImageFile(path, image.view, format), SaveResult::Ok);
    EXPECT_EQ(image.storage, before) << "saving changed the image";
    EXPECT_EQ(test::folderEntries(dir.path()), std::vector<std::string>{"image.out"});

    Decoded decoded;
    switch (format) {
    case kFormatBmp:
        checkBmp(image.view, test::readFile(path), true);
        break;
    case kFormatRaw:
        EXPECT_EQ(test::readFile(path), image.storage);
        break;
    case kFormatPng:
        ASSERT_TRUE(test::decodePng(path, decoded));
        EXPECT_EQ(decoded.colorType, mode <= 16                 ? PNG_COLOR_TYPE_GRAY
                                     : mode == 32 || mode == 64 ? PNG_COLOR_TYPE_RGB_ALPHA
                                                                : PNG_COLOR_TYPE_RGB);
        checkLossless(image.view, format, decoded);
        break;
    case kFormatTiff:
        ASSERT_TRUE(test::decodeTiff(path, decoded));
        EXPECT_TRUE(decoded.littleEndian);
        EXPECT_EQ(decoded.photometric, mode <= 16 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
        EXPECT_EQ(decoded.stripBytes, image.view.packedRowBytes() * image.view.height);
        if (mode == 32 || mode == 64) {
            EXPECT_EQ(decoded.extraSamples, std::vector<std::uint16_t>{EXTRASAMPLE_UNSPECIFIED});
        }
        checkLossless(image.view, format, decoded);
        break;
    default:
        ASSERT_TRUE(test::decodeJpeg(path, decoded));
        checkJpeg(image.view,
                  format == kFormatJpeg100  ? 100
                  : format == kFormatJpeg70 ? 70
                                            : 20,
                  decoded);
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(StillImage, EveryFormatAndMode,
                         ::testing::Combine(::testing::Range(0, 7), ::testing::ValuesIn(kModes)),
                         [](const auto& param) {
                             return "format" + std::to_string(std::get<0>(param.param)) + "_mode" +
                                    std::to_string(std::get<1>(param.param));
                         });

TEST(StillImage, RedFirstConversionsMatchThePlainLoopsAtEveryRowLength) {
    // The processor-specific path works in steps of several pixels; every tail length must come
    // out as the plain loops make it.
    for (int bits : {24, 32, 48, 64}) {
        const int samples = test::samplesOf(bits);
        for (int width = 1; width <= 41; ++width) {
            OwnedImage image = makeImage(width, 1, bits, Pattern::Noise);
            const std::size_t bytes = image.view.packedRowBytes();
            std::vector<std::uint8_t> fast(bytes + 16, 0x77), plain(bytes + 16, 0x77);
            if (bits <= 32) {
                detail::bgrToRgb8(image.view.bits, fast.data(), width, samples);
                detail::bgrToRgb8Plain(image.view.bits, plain.data(), width, samples);
            } else {
                detail::bgrToRgb16(image.view.bits, fast.data(), width, samples);
                detail::bgrToRgb16Plain(image.view.bits, plain.data(), width, samples);
            }
            ASSERT_EQ(fast, plain) << bits << " bits, width " << width; // nothing written past
        }
    }
}

TEST(StillImage, JpegQualitiesGiveShrinkingFiles) {
    OwnedImage image = makeImage(128, 96, 24, Pattern::Busy);
    korvel::test::TempDir dir("still");
    std::uintmax_t sizes[3] = {};
    for (int i = 0; i < 3; ++i) {
        const auto path = dir / ("q" + std::to_string(i) + ".jpg");
        ASSERT_EQ(SaveImageFile(path, image.view, kFormatJpeg100 + i), SaveResult::Ok);
        sizes[i] = std::filesystem::file_size(path);
    }
    EXPECT_GT(sizes[0], sizes[1]);
    EXPECT_GT(sizes[1], sizes[2]);
}

TEST(StillImage, RowsOfA306PixelWideImageArePaddedInBmpAndPackedInTiff) {
    OwnedImage image = makeImage(306, 4, 24);
    ASSERT_EQ(image.view.stride, 920);
    korvel::test::TempDir dir("still");
    ASSERT_EQ(SaveImageFile(dir / "a.bmp", image.view, kFormatBmp), SaveResult::Ok);
    ASSERT_EQ(SaveImageFile(dir / "a.tif", image.view, kFormatTiff), SaveResult::Ok);
    const auto bmp = test::readFile(dir / "a.bmp");
    EXPECT_EQ(bmp.size(), 54u + 4 * 920);
    checkBmp(image.view, bmp, true);
    Decoded tiff;
    ASSERT_TRUE(test::decodeTiff(dir / "a.tif", tiff));
    EXPECT_EQ(tiff.stripBytes, 4u * 918);
    checkLossless(image.view, kFormatTiff, tiff);
}

TEST(StillImage, LargeImagesStayOneStripInTiffAndReadBackExactly) {
    // Big enough that the strip leaves in several pieces, and a gray image with unpadded rows
    // that leaves as it is stored.
    korvel::test::TempDir dir("still");
    for (const auto& [width, height, bits] :
         {std::tuple{700, 150, 48}, std::tuple{1001, 300, 24}, std::tuple{1024, 300, 16}}) {
        OwnedImage image = makeImage(width, height, bits, Pattern::Noise);
        const std::vector<std::uint8_t> before = image.storage;
        ASSERT_EQ(SaveImageFile(dir / "big.tif", image.view, kFormatTiff), SaveResult::Ok);
        // The packed gray storage is handed to libtiff as its buffer; it must come back as it was.
        EXPECT_EQ(image.storage, before);
        Decoded tiff;
        ASSERT_TRUE(test::decodeTiff(dir / "big.tif", tiff)) << bits;
        EXPECT_EQ(tiff.strips, 1);
        checkLossless(image.view, kFormatTiff, tiff);
    }
}

TEST(StillImage, BmpUsesTheImagePaletteAndWriteBmpKeepsMemoryOrder) {
    OwnedImage image = makeImage(10, 3, 8);
    std::vector<std::uint8_t> palette(1024);
    for (std::size_t i = 0; i < palette.size(); ++i)
        palette[i] = static_cast<std::uint8_t>(i / 4);
    for (std::size_t i = 3; i < palette.size(); i += 4)
        palette[i] = 0;
    image.view.palette = palette.data();
    korvel::test::TempDir dir("still");
    ASSERT_EQ(WriteBmp(dir / "own.bmp", image.view), SaveResult::Ok);
    checkBmp(image.view, test::readFile(dir / "own.bmp"), false);

    palette[4 * 7] = 99; // a palette that is not the gray ramp goes into the file as it is
    ASSERT_EQ(WriteBmp(dir / "colored.bmp", image.view), SaveResult::Ok);
    EXPECT_EQ(test::readFile(dir / "colored.bmp")[54 + 4 * 7], 99);
}

TEST(StillImage, UnknownFormatsAndUnusableImagesCreateNothing) {
    OwnedImage image = makeImage(8, 8, 24);
    korvel::test::TempDir dir("still");
    for (int format : {7, -1, 100})
        EXPECT_EQ(SaveImageFile(dir / "x", image.view, format), SaveResult::BadFormat) << format;

    struct Case {
        const char* what;
        ImageView view;
    };
    const ImageView good = image.view;
    Case cases[] = {
        {"no storage", {good.width, good.height, 24, good.stride, nullptr, nullptr}},
        {"zero width", {0, good.height, 24, 0, good.bits, nullptr}},
        {"negative height", {good.width, -3, 24, good.stride, good.bits, nullptr}},
        {"unknown bit count", {good.width, good.height, 12, good.stride, good.bits, nullptr}},
        {"stride not the padded row",
         {good.width, good.height, 24, good.stride - 4, good.bits, nullptr}},
    };
    for (const Case& c : cases) {
        for (int format = kFormatBmp; format <= kFormatTiff; ++format)
            EXPECT_EQ(SaveImageFile(dir / "x", c.view, format), SaveResult::BadImage)
                << c.what << " format " << format;
        EXPECT_EQ(WriteBmp(dir / "x", c.view), SaveResult::BadImage) << c.what;
    }
    EXPECT_TRUE(test::folderEntries(dir.path()).empty());
}

TEST(StillImage, MissingFolderOrDirectoryTargetFailsCleanly) {
    OwnedImage image = makeImage(8, 8, 24);
    korvel::test::TempDir dir("still");
    std::filesystem::create_directory(dir / "taken");
    for (int format = kFormatBmp; format <= kFormatTiff; ++format) {
        EXPECT_EQ(SaveImageFile(dir / "missing" / "a.img", image.view, format),
                  SaveResult::OpenFailed)
            << format;
        EXPECT_NE(SaveImageFile(dir / "taken", image.view, format), SaveResult::Ok) << format;
        EXPECT_EQ(SaveImageFile("", image.view, format), SaveResult::OpenFailed) << format;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "taken"));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "taken"));
    EXPECT_EQ(test::folderEntries(dir.path()), std::vector<std::string>{"taken"});
}

TEST(StillImage, SavingReplacesAnExistingFileAndKeepsItsPermissions) {
    OwnedImage image = makeImage(16, 4, 8);
    korvel::test::TempDir dir("still");
    const auto path = dir / "same.bmp";
    {
        std::ofstream old(path, std::ios::binary);
        old << std::string(100000, 'x'); // longer than the new file: no tail may remain
    }
    std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::owner_write |
                                           std::filesystem::perms::group_read);
    ASSERT_EQ(SaveImageFile(path, image.view, kFormatBmp), SaveResult::Ok);
    checkBmp(image.view, test::readFile(path), true);
    EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms::owner_read |
                                                               std::filesystem::perms::owner_write |
                                                               std::filesystem::perms::group_read);
    EXPECT_EQ(test::folderEntries(dir.path()), std::vector<std::string>{"same.bmp"});
}

TEST(StillImage, SavingThroughALinkWritesTheLinkedFile) {
    OwnedImage image = makeImage(16, 4, 8);
    korvel::test::TempDir dir("still");
    std::filesystem::create_directory(dir / "real");
    { std::ofstream(dir / "real" / "target.raw") << "old"; }
    std::filesystem::create_symlink(dir / "real" / "target.raw", dir / "link.raw");
    ASSERT_EQ(SaveImageFile(dir / "link.raw", image.view, kFormatRaw), SaveResult::Ok);
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.raw"));
    EXPECT_EQ(test::readFile(dir / "real" / "target.raw"), image.storage);
}

TEST(StillImage, EncoderErrorsFailTheSaveAndLeaveNothing) {
    korvel::test::TempDir dir("still");
    // Beyond JPEG's 65500-pixel limit: libjpeg raises a fatal error, which must come back as a
    // failed save rather than end the process.
    OwnedImage wide = makeImage(70000, 1, 8);
    EXPECT_EQ(SaveImageFile(dir / "wide.jpg", wide.view, kFormatJpeg70), SaveResult::WriteFailed);
    // Beyond libpng's default width limit of one million pixels.
    OwnedImage wider = makeImage(1000001, 1, 8);
    EXPECT_EQ(SaveImageFile(dir / "wide.png", wider.view, kFormatPng), SaveResult::WriteFailed);
    EXPECT_TRUE(test::folderEntries(dir.path()).empty());
    // The writers are still usable afterwards.
    OwnedImage small = makeImage(8, 8, 24, Pattern::Smooth);
    EXPECT_EQ(SaveImageFile(dir / "ok.jpg", small.view, kFormatJpeg70), SaveResult::Ok);
    EXPECT_EQ(SaveImageFile(dir / "ok.png", small.view, kFormatPng), SaveResult::Ok);
}

TEST(StillImage, ImageBuffersSaveThroughTheirView) {
    korvel::test::TempDir dir("still");
    image::DibImage empty;
    EXPECT_EQ(SaveImageFile(dir / "empty.png", empty, kFormatPng), SaveResult::BadImage);
    EXPECT_EQ(WriteBmp(dir / "empty.bmp", empty), SaveResult::BadImage);
    EXPECT_TRUE(test::folderEntries(dir.path()).empty());

    for (int mode : kModes) {
        SCOPED_TRACE(mode);
        image::DibImage dib;
        ASSERT_EQ(dib.Create(37, 6, mode), 1);
        const OwnedImage pattern = makeImage(37, 6, mode);
        ASSERT_EQ(dib.stride(), pattern.view.stride);
        std::copy(pattern.storage.begin(), pattern.storage.end(), dib.bits());
        const ImageView view = viewOf(dib);
        // The buffer's own palette (the gray ramp of an 8-bit buffer) goes into the BMP.
        ASSERT_EQ(SaveImageFile(dir / "dib.bmp", dib, kFormatBmp), SaveResult::Ok);
        checkBmp(view, test::readFile(dir / "dib.bmp"), true);
        ASSERT_EQ(SaveImageFile(dir / "dib.png", dib, kFormatPng), SaveResult::Ok);
        Decoded png;
        ASSERT_TRUE(test::decodePng(dir / "dib.png", png));
        checkLossless(pattern.view, kFormatPng, png);
    }
}

// A write that runs out of room (here: the file size limit, which fails writes the way a full
// disk does) must fail the save, keep an existing file as it was and leave no temporary file.
// The limit is process-wide, so the body runs in a child: this test binary started again.
constexpr const char* kChildVariable = "KORVEL_OUTPUT_WRITE_LIMIT_CHILD";

TEST(StillImage, WriteFailureBody) {
    const char* folder = std::getenv(kChildVariable);
    if (folder == nullptr)
        GTEST_SKIP() << "runs as the child of WriteFailureKeepsTheOldFileAndLeavesNothing";
    const std::filesystem::path dir(folder);
    std::signal(SIGXFSZ, SIG_IGN); // the write fails with an error instead
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);

    // The large image also stops the helper thread that prepares BMP and TIFF pieces.
    for (const OwnedImage& image :
         {makeImage(200, 100, 24, Pattern::Noise), makeImage(800, 500, 24, Pattern::Noise)}) {
        for (int format = kFormatBmp; format <= kFormatTiff; ++format) {
            const auto path = dir / ("old" + std::to_string(format));
            EXPECT_EQ(SaveImageFile(path, image.view, format), SaveResult::WriteFailed) << format;
            EXPECT_EQ(test::readFile(path), std::vector<std::uint8_t>({'o', 'l', 'd'})) << format;
            const auto fresh = dir / ("new" + std::to_string(format));
            EXPECT_EQ(SaveImageFile(fresh, image.view, format), SaveResult::WriteFailed) << format;
            EXPECT_FALSE(std::filesystem::exists(fresh)) << format;
        }
    }
    EXPECT_EQ(test::folderEntries(dir).size(), 7u); // the old files and nothing else
}

TEST(StillImage, WriteFailureKeepsTheOldFileAndLeavesNothing) {
    korvel::test::TempDir dir("still");
    for (int format = kFormatBmp; format <= kFormatTiff; ++format)
        std::ofstream(dir / ("old" + std::to_string(format))) << "old";
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    const std::string command = std::string(kChildVariable) + "='" + dir.path().string() + "' '" +
                                self.string() +
                                "' --gtest_filter=StillImage.WriteFailureBody >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << "child failed: run " << command;
    EXPECT_EQ(test::folderEntries(dir.path()).size(), 7u);
}

} // namespace
} // namespace korvel::output
