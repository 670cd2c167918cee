// korvel: the command line for the Korvel SDK. Lists cameras, shows what a camera is and how it
// is set, takes still images and streams, using only the library's public C interface, so it
// also serves as a worked example of that interface. Without hardware it drives the simulated
// camera (KORVEL_SIM_CAMERAS chooses how many are attached).
//
// Exit codes: 0 success, 1 the camera or the library failed, 2 the command line was wrong.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "KorvelSdk.h"
#include "KorvelWnd.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Full sensor geometry. Snapshot passes it as the total width and height when --roi sets a region,
// while info prints the sizes the camera itself reports.
constexpr int kSensorWidth = 2448;
constexpr int kSensorHeight = 2048;
// FPGA register addresses. Stream reads the frame counter once per second, and info joins the two
// version registers into one number as (high << 8) | low.
constexpr int kFpgaFrameCounter = 0x08;
constexpr int kFpgaVersionLow = 0x10;
constexpr int kFpgaVersionHigh = 0x11;

// Turns a library error code into the text printed on stderr, naming every cause the code can
// stand for. Codes with no case, such as 10 or anything above 14, give "unknown error".
const char* ErrorMeaning(uint32_t code) {
    switch (code) {
    case 0:
        return "no error";
    case 1:
        return "no camera, refused in the current mode, or no image yet";
    case 2:
        return "the camera could not be opened";
    case 3:
        return "a worker thread could not be created";
    case 4:
        return "the preview window could not be created, or no such capture preset";
    case 5:
        return "out of memory, or a buffer is too small";
    case 6:
        return "a register access failed, or the camera refused to stream";
    case 7:
        return "the image region or subsampling is invalid";
    case 8:
        return "no frame: time-out or transfer failure";
    case 9:
        return "an argument is out of range";
    case 11:
        return "not supported by this camera";
    case 12:
        return "a string conversion failed, or a file could not be written";
    case 13:
        return "streaming stopped (camera removed?)";
    case 14:
        return "a mask file could not be read or written";
    default:
        return "unknown error";
    }
}

// A failed library call: carries the newest error code the handle recorded for it.
class Failure : public std::runtime_error {
public:
    // A code of 0 means the library recorded nothing; main then prints the failure without an
    // error number or meaning.
    Failure(const std::string& what, uint32_t code) : std::runtime_error(what), code_(code) {}
    uint32_t code() const { return code_; }

private:
    uint32_t code_;
};

// One library handle with a message window for its error notifications, released on scope
// exit whatever happens.
class Session {
public:
    // window_ is declared before handle_, so it is built first and is ready to hand to
    // Korvel_Initialize; swapping the two field declarations would pass an unset window. A 0
    // handle throws with the memory code.
    Session() : window_(KorvelWnd_CreateMessageWindow()), handle_(Korvel_Initialize(window_)) {
        if (handle_ == 0)
            throw Failure("initializing the library", KORVEL_ERR_MEMORY);
        DrainErrors(); // what opening a camera at start-up may have recorded is not ours
    }
    // Releases the handle, if one was obtained, before destroying the window it was initialized
    // with.
    ~Session() {
        if (handle_ != 0)
            Korvel_Release(handle_);
        KorvelWnd_Destroy(window_);
    }
    // Copying is deleted so that two Sessions can never release the same handle or destroy the
    // same window.
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    int handle() const { return handle_; }

    // Turns a 0 result into a Failure naming the code the library recorded.
    void Check(int result, const std::string& what) {
        // Library calls return 0 on failure and nonzero on success, so any nonzero result passes
        // through untouched.
        if (result != 0)
            return;
        // Only the first code returned is reported; DrainErrors then discards the rest so the next
        // Check starts from an empty queue instead of a stale code.
        const uint32_t code = Korvel_GetLastError(handle_);
        DrainErrors();
        throw Failure(what, code);
    }

    // Keeps calling Korvel_GetLastError until it returns 0, throwing away every code still
    // recorded on the handle.
    void DrainErrors() {
        while (Korvel_GetLastError(handle_) != 0) {
        }
    }

    int CameraCount() {
        // Room for ten names of 256 characters, which Korvel_EnumDevice fills in; only the
        // returned count is used.
        std::vector<char> names(10 * 256);
        return Korvel_EnumDevice(handle_, names.data());
    }

    // Opens the camera with the given device index (the first one when none is given).
    void Select(std::optional<int> device) {
        // Checks for a camera first so an empty bus fails with a clear message. Without --device,
        // index 0 is opened.
        if (CameraCount() == 0)
            throw Failure("finding a camera (none is attached)", KORVEL_ERR_OPEN);
        Check(Korvel_SetDeviceNumber(handle_, device.value_or(0)), "opening the camera");
    }

    std::string Serial() {
        // 33 zeroed bytes, so a serial that fills all 32 characters is still terminated.
        char serial[33] = {};
        if (Korvel_ReadSerialNumberA(handle_, serial, static_cast<int>(sizeof serial)) == 0)
            return "(unreadable)";
        // A successful read that leaves the buffer empty shows "(none)", which keeps it apart from
        // a failed read.
        return serial[0] != '\0' ? serial : "(none)";
    }

    KORVEL_HWND window() const { return window_; }

private:
    KORVEL_HWND window_;
    int handle_;
};

std::string VersionText(int version) {
    char text[32];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", (version >> 24) & 0xFF, (version >> 16) & 0xFF,
                  (version >> 8) & 0xFF, version & 0xFF);
    return text;
}

// ---- list -------------------------------------------------------------------------------------

int RunList(std::optional<int> /*device*/) {
    Session s;
    const int count = s.CameraCount();
    if (count == 0) {
        std::printf("No cameras found.\n");
        return kExitOk;
    }
    std::printf("%-7s %-26s %s\n", "DEVICE", "NAME", "SERIAL");
    // Device indexes may have gaps where a camera was unplugged: walk them until every present
    // camera has been shown.
    int shown = 0;
    // 32 matches the 0..31 range main allows for --device. The loop stops early once as many
    // cameras have been shown as CameraCount reported.
    for (int index = 0; index < 32 && shown < count; ++index) {
        char name[64] = {};
        // A failed name lookup marks an index with no camera, that is, a gap. It is skipped and
        // not counted.
        if (Korvel_GetDeviceName(s.handle(), index, name, static_cast<int>(sizeof name)) == 0)
            continue;
        ++shown;
        std::string serial = "(camera busy)";
        // A camera that cannot be opened, for example because another process holds it, keeps the
        // "(camera busy)" text.
        if (Korvel_SetDeviceNumber(s.handle(), index) != 0)
            serial = s.Serial();
        std::printf("%-7d %-26s %s\n", index, name, serial.c_str());
    }
    // Clears the codes left by skipped indexes and failed opens.
    s.DrainErrors();
    return kExitOk;
}

// ---- info -------------------------------------------------------------------------------------

int RunInfo(std::optional<int> device) {
    Session s;
    s.Select(device);
    const int h = s.handle();
    // Uses the same default index as Select, so the name matches the camera that was opened.
    const int index = device.value_or(0);

    char name[64] = {};
    s.Check(Korvel_GetDeviceName(h, index, name, static_cast<int>(sizeof name)),
            "naming the camera");
    KORVEL_CAMERA_INFO info{};
    info.size = static_cast<int32_t>(sizeof info);
    s.Check(Korvel_GetCameraInfo(h, &info), "reading the camera information");
    int ok = 1;
    // ok starts at 1 and the register read sets it. The high byte is read only when the low one
    // succeeded, so ok at 316 tells whether both reads worked.
    const int low = Korvel_Fpga_ReadRegister(h, kFpgaVersionLow, &ok);
    const int high = ok ? Korvel_Fpga_ReadRegister(h, kFpgaVersionHigh, &ok) : 0;

    std::printf("Camera          %s (device %d)\n", name, index);
    std::printf("Serial number   %s\n", s.Serial().c_str());
    std::printf("Library         %s\n", VersionText(Korvel_GetDllVersion()).c_str());
    if (ok)
        std::printf("FPGA firmware   0x%04X\n", (high << 8) | low);
    else
        std::printf("FPGA firmware   (unreadable)\n");
    std::printf("Sensor          %d x %d\n", info.sensor_width, info.sensor_height);
    std::printf("Global gain     %d .. %d\n", info.global_gain_min, info.global_gain_max);
    std::printf("Color gain      %d .. %d\n", info.color_gain_min, info.color_gain_max);
    // The limits count tenths of a millisecond, so an exposure_min of 5 prints as 0.5 ms.
    std::printf("Exposure        %.1f .. %.1f ms\n", info.exposure_min / 10.0,
                info.exposure_max / 10.0);
    if (info.exposure_info2 > 0)
        std::printf("Real exposure   %.6f .. %.3f s\n", info.exposure_info1, info.exposure_info2);

    std::printf("\nCurrent settings\n");
    std::printf("  Color mode    %d bits per pixel\n", Korvel_GetColorMode(h));
    std::printf("  Subsample     %d\n", Korvel_GetSubSample(h));
    std::printf("  Wait time     %d ms\n", Korvel_GetWaitTime(h));
    // hh holds the region height; h is already the handle.
    int total_w = 0, x = 0, w = 0, total_h = 0, y = 0, hh = 0;
    Korvel_GetCaptureWindowEx(h, &total_w, &x, &w, &total_h, &y, &hh);
    std::printf("  Region        %d,%d %d x %d (of %d x %d)\n", x, y, w, hh, total_w, total_h);
    int flag = 0;
    const int exposure_us = Korvel_GetRealExposureTime(h, &flag);
    // Each getter sets flag to say whether its value is valid, and only valid values are printed.
    // flag is reused for both getters.
    if (flag)
        std::printf("  Exposure      %d us\n", exposure_us);
    const int gain = Korvel_GetGlobalGain(h, &flag);
    if (flag)
        std::printf("  Global gain   %d\n", gain);
    std::printf("  Mirror        horizontal %s, vertical %s\n", Korvel_GetMirrorH(h) ? "on" : "off",
                Korvel_GetMirrorV(h) ? "on" : "off");
    s.DrainErrors();
    return kExitOk;
}

// ---- snapshot ---------------------------------------------------------------------------------

struct SnapshotOptions {
    std::string output = "snapshot.png";
    // When empty, the format comes from the output file's extension.
    std::string format;
    // Used only for JPEG; FormatCode maps it onto a file format number.
    int quality = 100;
    int mode = 24;
    std::optional<int> exposure_us;
    std::optional<int> gain;
    // Either empty or exactly four values in X,Y,W,H order, because main's option expects four.
    std::vector<int> roi;
    int count = 1;
};

// The library's file format numbers.
int FormatCode(const std::string& format, int quality) {
    if (format == "bmp")
        return 0;
    if (format == "raw")
        return 1;
    if (format == "jpeg")
        return quality >= 100 ? 2 : quality >= 70 ? 3 : 4;
    if (format == "png")
        return 5;
    // Reached only for "tiff", because both main's check and FormatFromPath limit format to the
    // five names.
    return 6; // tiff
}

std::string FormatFromPath(const std::filesystem::path& path) {
    // Lower-cased before the lookup, so "Shot.JPG" maps to "jpeg". A missing or unknown extension
    // falls back to png.
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static const std::map<std::string, std::string> kByExtension = {
        {".bmp", "bmp"}, {".raw", "raw"},  {".jpg", "jpeg"}, {".jpeg", "jpeg"},
        {".png", "png"}, {".tif", "tiff"}, {".tiff", "tiff"}};
    const auto it = kByExtension.find(ext);
    return it == kByExtension.end() ? "png" : it->second;
}

// file.png -> file-0001.png when several frames are taken.
std::string NumberedPath(const std::filesystem::path& path, int index, int count) {
    // A single frame keeps the given name unchanged.
    if (count == 1)
        return path.string();
    char number[16];
    // "out/file.png" with index 0 and a count of 3 becomes "out/file-0001.png". Past 9999 the
    // number just grows wider.
    std::snprintf(number, sizeof number, "-%04d", index + 1);
    std::filesystem::path numbered = path;
    numbered.replace_filename(path.stem().string() + number + path.extension().string());
    return numbered.string();
}

int RunSnapshot(std::optional<int> device, const SnapshotOptions& o) {
    Session s;
    s.Select(device);
    const int h = s.handle();
    // All settings are applied before the buffer is sized at 413, so Korvel_Width and
    // Korvel_Height already reflect the new mode and region.
    s.Check(Korvel_SetColorMode(h, o.mode), "setting the color mode");
    if (o.exposure_us)
        s.Check(Korvel_SetRealExposureTime(h, *o.exposure_us), "setting the exposure");
    if (o.gain)
        s.Check(Korvel_SetGlobalGain(h, *o.gain), "setting the gain");
    if (!o.roi.empty())
        s.Check(Korvel_SetCaptureWindowEx(h, kSensorWidth, o.roi[0], o.roi[2], kSensorHeight,
                                          o.roi[1], o.roi[3]),
                "setting the region");

    const std::string format = o.format.empty() ? FormatFromPath(o.output) : o.format;
    const int code = FormatCode(format, o.quality);
    // Room for the largest image the geometry can give, rows padded to 4 bytes.
    const size_t row = (static_cast<size_t>(Korvel_Width(h)) * (o.mode / 8) + 3) / 4 * 4;
    // At least one row, so a reported height of 0 still gives a buffer with data.
    std::vector<uint8_t> image(row * static_cast<size_t>(std::max(Korvel_Height(h), 1)));

    // Several frames put the camera into capture first and stop it at 431. A single snapshot does
    // neither.
    if (o.count > 1)
        s.Check(Korvel_Capture(h), "preparing the camera");
    for (int i = 0; i < o.count; ++i) {
        const std::string path = NumberedPath(o.output, i, o.count);
        s.Check(Korvel_SnapShot(h, image.data(), static_cast<int>(image.size()), 1),
                "taking frame " + std::to_string(i + 1));
        s.Check(Korvel_SaveImage(h, path.c_str(), code), "writing " + path);
        // Progress goes to stderr and is overwritten in place with \r, so stdout carries only the
        // file path or the final count.
        if (o.count > 1)
            std::fprintf(stderr, "\r[%d/%d] %s", i + 1, o.count, path.c_str());
        else
            std::printf("%s\n", path.c_str());
    }
    if (o.count > 1) {
        std::fprintf(stderr, "\n");
        std::printf("%d frames written\n", o.count);
        Korvel_StopPreview(h);
    }
    return kExitOk;
}

// ---- stream -----------------------------------------------------------------------------------

int RunStream(std::optional<int> device, int seconds, int mode) {
    Session s;
    s.Select(device);
    const int h = s.handle();
    s.Check(Korvel_SetColorMode(h, mode), "setting the color mode");
    const size_t row = (static_cast<size_t>(Korvel_Width(h)) * (mode / 8) + 3) / 4 * 4;
    std::vector<uint8_t> frame(row * static_cast<size_t>(std::max(Korvel_Height(h), 1)));

    // A second message window, separate from the Session's error window, receives the frame
    // notifications. The guard destroys it on every exit, including a throw from Check.
    KORVEL_HWND frames = KorvelWnd_CreateMessageWindow();
    if (frames == nullptr)
        throw Failure("creating a message window", KORVEL_ERR_WINDOW);
    struct WindowGuard {
        KORVEL_HWND w;
        ~WindowGuard() { KorvelWnd_Destroy(w); }
    } guard{frames};

    int ok = 0;
    // ok records whether this baseline read worked. Drops are counted only while the reads keep
    // succeeding.
    int last_counter = Korvel_Fpga_ReadRegister(h, kFpgaFrameCounter, &ok);
    // The library is handed the frame buffer for the whole stream. The buffer must outlive the
    // Korvel_StopPreview at 510.
    s.Check(Korvel_CallBackPreview(h, frames, frame.data(), static_cast<int>(frame.size()), 1),
            "starting the stream");

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto next_report = start + std::chrono::seconds(1);
    const auto end = start + std::chrono::seconds(seconds);
    long total_frames = 0, total_errors = 0, total_dropped = 0;
    long frames_now = 0, errors_now = 0;
    int camera_rate = 0;
    bool stopped = false;
    for (;;) {
        const auto now = Clock::now();
        if (now >= next_report) {
            // Frames the camera sent (its 8-bit frame counter) that never reached us.
            int counter_ok = 0;
            const int counter = Korvel_Fpga_ReadRegister(h, kFpgaFrameCounter, &counter_ok);
            long dropped = 0;
            if (ok && counter_ok) {
                // The 8-bit counter wraps, so the difference is masked. For example, last 250 and
                // now 4 give (4 - 250) & 0xFF = 10; with 8 frames received, 2 were dropped.
                // Receiving more frames than the counter advanced clamps the result to 0.
                dropped =
                    std::max(0L, static_cast<long>((counter - last_counter) & 0xFF) - frames_now);
                last_counter = counter;
            }
            // A failed counter read counts no drops for that second, and ok carries the failure
            // into the next second.
            ok = counter_ok;
            total_dropped += dropped;
            const long second =
                std::chrono::duration_cast<std::chrono::seconds>(now - start).count();
            std::printf("%3lds  %4ld fps  (library %5.1f fps)  errors %ld  dropped %ld\n", second,
                        frames_now, camera_rate / 10.0, errors_now, dropped);
            std::fflush(stdout);
            frames_now = errors_now = 0;
            // Adding to the schedule rather than to now keeps reports on whole seconds from the
            // start.
            next_report += std::chrono::seconds(1);
        }
        // Checked after the report, so the final second is still printed before leaving.
        if (now >= end || stopped)
            break;
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::min(next_report, end) - now)
                .count();
        KORVEL_MSG msg{};
        // Waits until the sooner of the next report or the end, but never less than 1 ms. A
        // timeout or any other return loops back to check the clock.
        if (KorvelWnd_GetMessage(frames, &msg, static_cast<int>(std::max<long>(wait, 1))) != 1)
            continue;
        if (msg.message != KORVEL_MSG_FRAME)
            continue;
        // A nonzero wParam points to the frame's info. Otherwise lParam holds an error: the
        // stream-stopped code ends the loop, and any other code counts as an error.
        if (msg.wParam != 0) {
            ++frames_now;
            ++total_frames;
            camera_rate = reinterpret_cast<const KORVEL_FRAME_INFO*>(msg.wParam)->frame_rate;
        } else if (msg.lParam == static_cast<intptr_t>(KORVEL_ERR_STREAM_STOPPED)) {
            stopped = true;
        } else {
            ++errors_now;
            ++total_errors;
        }
    }
    Korvel_StopPreview(h);
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    // The elapsed > 0 test avoids dividing by zero.
    std::printf("%ld frames in %.1f s: %.1f fps, %ld errors, %ld dropped\n", total_frames, elapsed,
                elapsed > 0 ? total_frames / elapsed : 0.0, total_errors, total_dropped);
    if (stopped) {
        std::fprintf(stderr, "korvel: streaming stopped: error %u (%s)\n",
                     KORVEL_ERR_STREAM_STOPPED, ErrorMeaning(KORVEL_ERR_STREAM_STOPPED));
        return kExitFailure;
    }
    if (total_frames == 0) {
        std::fprintf(stderr, "korvel: no frame arrived\n");
        return kExitFailure;
    }
    return kExitOk;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"korvel - list, inspect and capture from Korvel 318VTQ USB 3 cameras"};
    app.set_version_flag("--version", "korvel " + VersionText(Korvel_GetDllVersion()));
    // Exactly one subcommand is required, so when neither list, info nor snapshot was chosen, the
    // fall-through at 582 runs stream.
    app.require_subcommand(1);
    std::optional<int> device;
    // The range 0..31 matches the indexes RunList walks.
    app.add_option("-d,--device", device, "device index of the camera (default: the first)")
        ->check(CLI::Range(0, 31));

    auto* list = app.add_subcommand("list", "list the attached cameras with names and serials");
    auto* info = app.add_subcommand("info", "show camera information and current settings");

    SnapshotOptions snap;
    auto* snapshot = app.add_subcommand("snapshot", "take still images and write them to files");
    snapshot->add_option("-o,--output", snap.output, "file to write (default snapshot.png)");
    snapshot->add_option("--format", snap.format, "bmp, raw, jpeg, png or tiff (default: by name)")
        ->check(CLI::IsMember({"bmp", "raw", "jpeg", "png", "tiff"}));
    snapshot->add_option("--quality", snap.quality, "JPEG quality: 100, 70 or 20")
        ->check(CLI::IsMember({100, 70, 20}));
    snapshot->add_option("--mode", snap.mode, "bits per pixel: 8, 16, 24, 32, 48 or 64")
        ->check(CLI::IsMember({8, 16, 24, 32, 48, 64}));
    snapshot->add_option("--exposure-us", snap.exposure_us, "exposure time in microseconds")
        ->check(CLI::PositiveNumber);
    snapshot->add_option("--gain", snap.gain, "global gain");
    snapshot->add_option("--roi", snap.roi, "region X,Y,W,H on the sensor")
        ->delimiter(',')
        ->expected(4)
        ->check(CLI::NonNegativeNumber);
    snapshot->add_option("--count", snap.count, "number of frames (files are numbered)")
        ->check(CLI::Range(1, 1000000));

    int seconds = 5;
    int stream_mode = 24;
    auto* stream = app.add_subcommand("stream", "stream and print frame rate, errors and drops");
    stream->add_option("--seconds", seconds, "how long to stream (default 5)")
        ->check(CLI::Range(1, 86400));
    stream->add_option("--mode", stream_mode, "bits per pixel: 8, 16, 24, 32, 48 or 64")
        ->check(CLI::IsMember({8, 16, 24, 32, 48, 64}));

    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        // --help and --version exit with the library's own code. Every other parse error exits
        // with 2.
        return app.exit(e); // --help, --version
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return kExitUsage;
    }

    try {
        if (*list)
            return RunList(device);
        if (*info)
            return RunInfo(device);
        if (*snapshot)
            return RunSnapshot(device, snap);
        return RunStream(device, seconds, stream_mode);
    } catch (const Failure& f) {
        // Some failures (a file that cannot be written) leave no code behind.
        if (f.code() == 0)
            std::fprintf(stderr, "korvel: %s failed\n", f.what());
        else
            std::fprintf(stderr, "korvel: %s failed: error %u (%s)\n", f.what(), f.code(),
                         ErrorMeaning(f.code()));
    } catch (const std::exception& e) {
        // Other exceptions, such as a std::bad_alloc from a buffer allocation, are reported here
        // without a code.
        std::fprintf(stderr, "korvel: %s\n", e.what());
    }
    return kExitFailure;
}
