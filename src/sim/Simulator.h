// The simulated cameras as a whole: installs the simulated FX3 driver into the platform device
// bus and gives tests of every layer a back door to each simulated camera.
//
// Test accessor API (C++, for tests of the transport, sensor driver and camera core):
//
//   korvel::sim::ensure_installed();            // once per process, thread-safe, idempotent
//   korvel::sim::SimCamera* cam = korvel::sim::camera(0);   // nullptr when i >= camera_count()
//   cam->sensor_register(0x0404);               // IMX250 register file (16-bit address)
//   cam->fpga_register(0x3C);                   // FPGA register file (8-bit)
//   cam->storage_byte(0x1040);                  // identification storage
//   cam->frame_number(); cam->frames_delivered(); cam->restart_pulses(); ...
//   cam->set_pattern(korvel::sim::Pattern::Ramp); cam->set_paced(false);
//   cam->inject_fault(korvel::sim::Fault::HeaderTimeout, 2);
//   cam->set_firmware_version(0x1100); cam->set_fpga_ready_flag(0); cam->set_usb_speed(3);
//   cam->inject_fault(korvel::sim::Fault::FpgaBusy, 200);  // busy for 200 ms
//   cam->expected_sample(x, y, frame);          // pixel (x, y) after the camera core's copy-out
//   korvel::sim::pattern_sample(...);           // Patterns.h: the pure pattern formulas
//   korvel::sim::reset_all();                   // every camera back to its defaults, plugged
//
// Frames are transmitted rotated by 180 degrees (the IMX250 reads from the far corner; the
// driver declares orientation code 4): the camera core's copy-out, which reverses both row and
// sample order, makes them upright. Patterns.h describes the upright coordinates.
#pragma once

#include <string>

#include "platform/Guid.h"
#include "sim/SimCamera.h"

namespace korvel::sim {

inline constexpr int kMaxCameras = 64;

// The device interface class of the cameras, {328184C5-93E6-49B7-94B8-2ADA13AABB39}.
platform::Guid interface_class();

// Installs the simulated driver into platform::DeviceBus::instance() once, with the camera
// count from KORVEL_SIM_CAMERAS (default 1, 0..64).
void ensure_installed();

int camera_count();
// Attaches or detaches cameras so that n (0..64) are present; detaching unplugs (removal
// messages), attaching plugs (arrival messages). A camera that comes back keeps its storage.
bool set_camera_count(int n);

// The camera with index i (its path ends in sim<i>), or nullptr when i is outside the count.
SimCamera* camera(int i);

// For tests: every attached camera plugged and power-cycled (registers at power-up values,
// open handles dead, pending requests failed; no hot-plug messages), default pattern, paced,
// no faults, default firmware version, ready flag, speed, FPGA version and start-up behaviour.
// Storage writes stay.
void reset_all();

} // namespace korvel::sim
