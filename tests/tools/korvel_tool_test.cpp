// The command-line tool against the simulated camera: what each subcommand prints and writes,
// and its exit codes (0 success, 1 failure, 2 usage).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Result of one tool run; exit_code stays -1 when the pipe could not be opened or the tool did not
// exit normally.
struct ToolRun {
    int exit_code = -1;
    std::string output; // stdout and stderr together
};

ToolRun korvel(const std::string& args, const std::string& env = "") {
    // env goes before the command as shell variable assignments, so "KORVEL_SIM_CAMERAS=0" applies
    // to this run only. KORVEL_TOOL is a string literal pasted between single quotes, and 2>&1
    // merges stderr into the captured output.
    const std::string command = env + " '" KORVEL_TOOL "' " + args + " 2>&1";
    ToolRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return run;
    char buffer[4096];
    size_t n;
    // Reads until end of stream, so the call returns only once the tool has closed its output.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.output.append(buffer, n);
    const int status = pclose(pipe);
    // A tool ended by a signal gives -1, which no expected exit code matches.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Returns at most n leading bytes. A missing or shorter file gives fewer, so the comparison with
// the expected signature fails instead of reading unset bytes.
std::vector<uint8_t> head_of(const fs::path& path, size_t n) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes(n);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(n));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

TEST(KorvelTool, ListsEveryCameraWithItsSerialNumber) {
    // The number of simulated cameras is passed through the environment of this one run.
    const ToolRun run = korvel("list", "KORVEL_SIM_CAMERAS=2");
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("Korvel318VTQ-USB3-T2_01"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Korvel318VTQ-USB3-T2_02"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("SIM00002"), std::string::npos) << run.output;

    // With no camera attached, list still succeeds and says so.
    const ToolRun none = korvel("list", "KORVEL_SIM_CAMERAS=0");
    EXPECT_EQ(none.exit_code, 0);
    EXPECT_NE(none.output.find("No cameras"), std::string::npos) << none.output;
}

TEST(KorvelTool, InfoShowsTheCameraAndItsSettings) {
    const ToolRun run = korvel("info");
    EXPECT_EQ(run.exit_code, 0) << run.output;
    for (const char* text : {"SIM00001", "2448 x 2048", "FPGA firmware   0x", "Color mode"})
        EXPECT_NE(run.output.find(text), std::string::npos) << text << "\n" << run.output;
}

TEST(KorvelTool, SnapshotWritesTheAskedFormat) {
    korvel::test::TempDir dir("tool");
    struct Case {
        std::string args;
        std::string file;
        std::vector<uint8_t> magic;
    };
    // Each case checks only the leading signature bytes: the PNG, little-endian TIFF, BMP and JPEG
    // markers. The bmp case writes to an .img name, so the format must come from --format, not
    // from the extension.
    const Case cases[] = {
        {"--mode 24", "a.png", {0x89, 'P', 'N', 'G'}},
        {"--mode 16", "b.tiff", {'I', 'I', 42, 0}},
        {"--mode 8 --format bmp", "c.img", {'B', 'M'}},
        {"--mode 24 --quality 20", "d.jpg", {0xFF, 0xD8, 0xFF}},
    };
    for (const auto& c : cases) {
        const fs::path path = dir / c.file;
        // The output path is single-quoted for the shell, as the tool path is.
        const ToolRun run = korvel("snapshot " + c.args + " -o '" + path.string() + "'");
        EXPECT_EQ(run.exit_code, 0) << c.args << "\n" << run.output;
        EXPECT_EQ(head_of(path, c.magic.size()), c.magic) << c.file;
    }
}

TEST(KorvelTool, SnapshotCountNumbersTheFilesAndAppliesTheRegion) {
    korvel::test::TempDir dir("tool");
    // With --count 3, the tool numbers the files it derives from s.raw: s-0001.raw through
    // s-0003.raw.
    const ToolRun run = korvel("snapshot --mode 8 --roi 16,8,320,240 --exposure-us 1000 --gain 100 "
                               "--count 3 --format raw -o '" +
                               (dir / "s.raw").string() + "'");
    EXPECT_EQ(run.exit_code, 0) << run.output;
    for (const char* name : {"s-0001.raw", "s-0002.raw", "s-0003.raw"}) {
        ASSERT_TRUE(fs::exists(dir / name)) << name << "\n" << run.output;
        // An 8-bit raw frame has one byte per pixel, so the 320 x 240 region gives 76800 bytes;
        // the 16,8 offset does not change the size.
        EXPECT_EQ(fs::file_size(dir / name), 320u * 240u) << name;
    }
    // [3/3] is the progress text for the last of the three shots.
    EXPECT_NE(run.output.find("[3/3]"), std::string::npos) << run.output;
}

TEST(KorvelTool, StreamReportsTheFrameRate) {
    // Long enough for the first frame in a sanitizer build on a busy machine.
    const ToolRun run = korvel("stream --seconds 5 --mode 8");
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("fps"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(", 0 errors"), std::string::npos) << run.output;
}

TEST(KorvelTool, ExitCodesTellUsageFromFailure) {
    struct Case {
        std::string args;
        std::string env;
        int exit_code;
        std::string says;
    };
    // Exit code 2 marks bad usage: a missing subcommand, an unknown mode, format or subcommand.
    // Exit code 1 marks a run that failed on the device, the file system or a region outside the
    // sensor.
    const Case cases[] = {
        {"--help", "", 0, "snapshot"},
        {"--version", "", 0, "korvel 2.10.5"},
        {"", "", 2, "subcommand"},
        {"snapshot --mode 12", "", 2, "--mode"},
        {"snapshot --format gif", "", 2, "--format"},
        {"frobnicate", "", 2, ""},
        {"-d 5 info", "", 1, "error 2"},
        {"snapshot -o /nonexistent-folder/x.png", "", 1, "writing /nonexistent-folder/x.png"},
        {"snapshot --roi 2400,0,640,480", "", 1, "error 7"},
        {"info", "KORVEL_SIM_CAMERAS=0", 1, "none is attached"},
    };
    for (const auto& c : cases) {
        const ToolRun run = korvel(c.args, c.env);
        EXPECT_EQ(run.exit_code, c.exit_code) << c.args << "\n" << run.output;
        // An empty expected text is found at position 0, so the frobnicate case checks only the
        // exit code.
        EXPECT_NE(run.output.find(c.says), std::string::npos) << c.args << "\n" << run.output;
    }
}

} // namespace
