// The KorvelSim_* exports: the C face of the simulated cameras. Each installs the simulator
// first, so they work before Korvel_Initialize and in programs that never call it.
#include <functional>

#include "KorvelSim.h"
#include "sim/Simulator.h"

namespace {

using korvel::sim::SimCamera;

// Applies fn to camera i, or to every camera for -1; 0 for an unknown camera.
int for_cameras(int i, const std::function<void(SimCamera&)>& fn) {
    try {
        // Installing first lets the exports below reach the simulated cameras even when nothing
        // else has set the simulator up; an exception here is reported as 0.
        korvel::sim::ensure_installed();
        if (i == -1) {
            // camera_count() is read again on each pass, and empty camera slots are skipped; with
            // no cameras at all the -1 case still returns 1.
            for (int k = 0; k < korvel::sim::camera_count(); ++k)
                if (SimCamera* cam = korvel::sim::camera(k))
                    fn(*cam);
            return 1;
        }
        SimCamera* cam = korvel::sim::camera(i);
        if (!cam)
            return 0;
        fn(*cam);
        return 1;
    } catch (...) {
        // An exception from the lambda also lands here. With -1, the cameras before the failing
        // one keep their change.
        return 0;
    }
}

// Both bounds are inclusive: in_range(255, 0, 0xFF) is true.
bool in_range(int v, int lo, int hi) {
    return v >= lo && v <= hi;
}

} // namespace

extern "C" {

int KorvelSim_SetCameraCount(int n) {
    try {
        korvel::sim::ensure_installed();
        return korvel::sim::set_camera_count(n) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int KorvelSim_GetCameraCount(void) {
    try {
        korvel::sim::ensure_installed();
        // A count of 0 and a failed install look the same to the caller.
        return korvel::sim::camera_count();
    } catch (...) {
        return 0;
    }
}

int KorvelSim_Unplug(int i) {
    return for_cameras(i, [](SimCamera& c) { c.unplug(); });
}

int KorvelSim_Replug(int i) {
    return for_cameras(i, [](SimCamera& c) { c.replug(); });
}

int KorvelSim_IsPlugged(int i) {
    // -1 would run the lambda on every camera and report only the last one's state, so a query
    // needs a single camera.
    if (i < 0)
        return 0;
    // Stays 0 for an unknown camera, so that camera reads as unplugged.
    int plugged = 0;
    for_cameras(i, [&](SimCamera& c) { plugged = c.plugged() ? 1 : 0; });
    return plugged;
}

int KorvelSim_SetPattern(int i, int pattern) {
    // Arguments are checked before any camera is touched. A bad pattern returns 0 and changes
    // nothing, even for -1.
    if (!in_range(pattern, 0, korvel::sim::kPatternCount - 1))
        return 0;
    return for_cameras(
        i, [pattern](SimCamera& c) { c.set_pattern(static_cast<korvel::sim::Pattern>(pattern)); });
}

int KorvelSim_SetPaced(int i, int paced) {
    if (!in_range(paced, 0, 1))
        return 0;
    return for_cameras(i, [paced](SimCamera& c) { c.set_paced(paced != 0); });
}

int KorvelSim_InjectFault(int i, int fault, int count) {
    // Fault 0 is outside the accepted range, which starts at 1. A count of 0 is accepted.
    if (!in_range(fault, 1, korvel::sim::kFaultCount - 1) || count < 0)
        return 0;
    return for_cameras(i, [fault, count](SimCamera& c) {
        c.inject_fault(static_cast<korvel::sim::Fault>(fault), count);
    });
}

int KorvelSim_ClearFaults(int i) {
    return for_cameras(i, [](SimCamera& c) { c.clear_faults(); });
}

int KorvelSim_SetFirmwareVersion(int i, int version) {
    // The range matches uint16_t, so the cast below keeps the value.
    if (!in_range(version, 0, 0xFFFF))
        return 0;
    return for_cameras(
        i, [version](SimCamera& c) { c.set_firmware_version(static_cast<uint16_t>(version)); });
}

int KorvelSim_SetFpgaReadyFlag(int i, int flag) {
    if (!in_range(flag, 0, 0xFF))
        return 0;
    return for_cameras(i,
                       [flag](SimCamera& c) { c.set_fpga_ready_flag(static_cast<uint8_t>(flag)); });
}

int KorvelSim_SetUsbSpeed(int i, int code) {
    if (!in_range(code, 0, 0xFF))
        return 0;
    return for_cameras(i, [code](SimCamera& c) { c.set_usb_speed(static_cast<uint32_t>(code)); });
}

int KorvelSim_SetFpgaVersion(int i, int version) {
    if (!in_range(version, 0, 0xFFFF))
        return 0;
    return for_cameras(
        i, [version](SimCamera& c) { c.set_fpga_version(static_cast<uint16_t>(version)); });
}

int KorvelSim_GetFramesDelivered(int i) {
    if (i < 0)
        return -1;
    // Stays -1 when the camera is unknown or the call fails, which tells those cases apart from a
    // count of 0.
    int frames = -1;
    for_cameras(i, [&](SimCamera& c) { frames = static_cast<int>(c.frames_delivered()); });
    return frames;
}

} // extern "C"
