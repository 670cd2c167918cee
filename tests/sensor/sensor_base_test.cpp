// The driver interface itself: what a driver without sensor knowledge answers, the layout of
// the parameter record handed to the camera core, and the frame restart pulse.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sensor/SensorBase.h"
#include "sensor/SensorIMX250.h"
#include "sensor/SensorRig.h"

namespace korvel {
namespace {

// A readable name for failure messages and a call taking the sensor and one output slot.
struct BaseCall {
    std::string name;
    std::function<int(CSensorBase&, int*)> call;
};

// Every parameter operation of the interface that a sensor model has to give a meaning to.
std::vector<BaseCall> parameterOperations() {
    // Getters all receive the same output pointer; GetWindow receives it for all five outputs, so
    // any write would show.
    return {
        {"IsReady", [](CSensorBase& s, int*) { return s.IsReady(); }},
        {"Initialize", [](CSensorBase& s, int*) { return s.Initialize(); }},
        {"SetWindow", [](CSensorBase& s, int*) { return s.SetWindow(0, 2448, 0, 2048, 0); }},
        {"GetWindow", [](CSensorBase& s, int* o) { return s.GetWindow(o, o, o, o, o); }},
        {"SetTriggerMode", [](CSensorBase& s, int*) { return s.SetTriggerMode(1); }},
        {"TriggerControl", [](CSensorBase& s, int*) { return s.TriggerControl(1, 1, 1); }},
        {"SetBitDepth", [](CSensorBase& s, int*) { return s.SetBitDepth(1); }},
        {"SetExposureLines", [](CSensorBase& s, int*) { return s.SetExposureLines(100); }},
        {"GetExposureLines", [](CSensorBase& s, int* o) { return s.GetExposureLines(o); }},
        {"SetGain", [](CSensorBase& s, int*) { return s.SetGain(10); }},
        {"GetGain", [](CSensorBase& s, int* o) { return s.GetGain(o); }},
        {"SetColorGainRed", [](CSensorBase& s, int*) { return s.SetColorGainRed(1); }},
        {"GetColorGainRed", [](CSensorBase& s, int* o) { return s.GetColorGainRed(o); }},
        {"SetColorGainGreen1", [](CSensorBase& s, int*) { return s.SetColorGainGreen1(1); }},
        {"GetColorGainGreen1", [](CSensorBase& s, int* o) { return s.GetColorGainGreen1(o); }},
        {"SetColorGainGreen2", [](CSensorBase& s, int*) { return s.SetColorGainGreen2(1); }},
        {"GetColorGainGreen2", [](CSensorBase& s, int* o) { return s.GetColorGainGreen2(o); }},
        {"SetColorGainBlue", [](CSensorBase& s, int*) { return s.SetColorGainBlue(1); }},
        {"GetColorGainBlue", [](CSensorBase& s, int* o) { return s.GetColorGainBlue(o); }},
        {"GetExposureLinesMin", [](CSensorBase& s, int* o) { return s.GetExposureLinesMin(o); }},
        {"GetExposureLinesMax", [](CSensorBase& s, int* o) { return s.GetExposureLinesMax(o); }},
        {"GetExposureLinesDefault",
         [](CSensorBase& s, int* o) { return s.GetExposureLinesDefault(o); }},
        {"GetGainMin", [](CSensorBase& s, int* o) { return s.GetGainMin(o); }},
        {"GetGainMax", [](CSensorBase& s, int* o) { return s.GetGainMax(o); }},
        {"GetGainDefault", [](CSensorBase& s, int* o) { return s.GetGainDefault(o); }},
        {"GetColorGainMin", [](CSensorBase& s, int* o) { return s.GetColorGainMin(o); }},
        {"GetColorGainMax", [](CSensorBase& s, int* o) { return s.GetColorGainMax(o); }},
        {"GetColorGainDefault", [](CSensorBase& s, int* o) { return s.GetColorGainDefault(o); }},
        {"SetRealExposure", [](CSensorBase& s, int*) { return s.SetRealExposure(100); }},
        {"GetRealExposure", [](CSensorBase& s, int* o) { return s.GetRealExposure(o); }},
        {"GetRealExposureMin", [](CSensorBase& s, int* o) { return s.GetRealExposureMin(o); }},
        {"GetRealExposureMax", [](CSensorBase& s, int* o) { return s.GetRealExposureMax(o); }},
        {"GetRealExposureDefault",
         [](CSensorBase& s, int* o) { return s.GetRealExposureDefault(o); }},
        {"SetMirrorV", [](CSensorBase& s, int*) { return s.SetMirrorV(1); }},
        {"GetMirrorV", [](CSensorBase& s, int* o) { return s.GetMirrorV(o); }},
        {"SetMirrorH", [](CSensorBase& s, int*) { return s.SetMirrorH(1); }},
        {"GetMirrorH", [](CSensorBase& s, int* o) { return s.GetMirrorH(o); }},
        {"SetSamplingRate", [](CSensorBase& s, int* o) { return s.SetSamplingRate(0, o, 0); }},
        {"WriteRegister", [](CSensorBase& s, int*) { return s.WriteRegister(0x0404, 1); }},
        {"ReadRegister", [](CSensorBase& s, int* o) { return s.ReadRegister(0x0404, o); }},
        {"WriteRegisterWhenIdle",
         [](CSensorBase& s, int*) { return s.WriteRegisterWhenIdle(0x0404, 1); }},
        {"ReadRegisterWhenIdle",
         [](CSensorBase& s, int* o) { return s.ReadRegisterWhenIdle(0x0404, o); }},
        {"SetExposureSeconds", [](CSensorBase& s, int*) { return s.SetExposureSeconds(0.01); }},
        {"SetBusSpeed", [](CSensorBase& s, int*) { return s.SetBusSpeed(2); }},
        {"HasInternalCorrection",
         [](CSensorBase& s, int*) { return s.HasInternalCorrection(0, 0); }},
        {"HasPeltier", [](CSensorBase& s, int*) { return s.HasPeltier(0, 0); }},
        {"SetPeltier", [](CSensorBase& s, int*) { return s.SetPeltier(1, 0); }},
        {"ReadTemperature", [](CSensorBase& s, int*) { return s.ReadTemperature(0, 0); }},
        {"IsStreaming", [](CSensorBase& s, int*) { return s.IsStreaming(); }},
        {"Reserved6", [](CSensorBase& s, int*) { return s.Reserved6(1, 2, 3); }},
        {"Reserved39", [](CSensorBase& s, int* o) { return s.Reserved39(o, 1, 2); }},
        {"Reserved82", [](CSensorBase& s, int*) { return s.Reserved82(1, 2, 3); }},
        {"Reserved113", [](CSensorBase& s, int*) { return s.Reserved113(nullptr, 0, 0); }},
        {"Reserved140", [](CSensorBase& s, int*) { return s.Reserved140(1, 2, 3); }},
    };
}

// The base answers 0 and writes no output even with a working controller behind it. The listed
// WriteRegister to 0x0404 must leave that register at 0.
TEST(SensorBase, AnswersZeroToEveryParameterOperationEvenWithHardware) {
    test::SensorRig rig;
    CSensorBase sensor(rig.controller(), 0x48);
    for (const auto& op : parameterOperations()) {
        int out = 0x5A5A;
        EXPECT_EQ(op.call(sensor, &out), 0) << op.name;
        EXPECT_EQ(out, 0x5A5A) << op.name << " wrote its output";
    }
    // Nothing reached the sensor either.
    EXPECT_EQ(rig.sensorRegister(0x0404), 0);
}

// A controller is not needed here, since none of these calls reaches hardware.
TEST(SensorBase, AnswersTheStatedValuesWhereZeroIsNotTheAnswer) {
    CSensorBase sensor(nullptr, 0x48);
    EXPECT_EQ(sensor.GetOptionWord(), 15);
    sensor.SetOptionWord(7);
    EXPECT_EQ(sensor.GetOptionWord(), 7);
    EXPECT_EQ(sensor.Reserved131(0, 0, 0), -1);
    EXPECT_EQ(sensor.GetReadoutWidthFactor(), -1);
    EXPECT_EQ(sensor.SupportsGrayOutput(0, 0), 1);
    EXPECT_EQ(sensor.Reserved137(0, 0), 1);
    EXPECT_EQ(sensor.SupportsColorOutput(0, 0), 1);
    // The availability flags of a cleared block say "nothing available".
    int value = -1;
    // Unlike the parameter operations above, these getters do write their output, setting it to
    // zero.
    EXPECT_EQ(sensor.HasOptionA(), 0);
    EXPECT_EQ(sensor.GetOptionAValue3(&value), 0);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(sensor.HasRealExposureTime(), 0);
    double seconds = -1.0;
    EXPECT_EQ(sensor.GetRealExposureSeconds(&seconds), 0);
    EXPECT_EQ(seconds, 0.0);
    sensor.SetVariantCode(12);
    EXPECT_EQ(sensor.variantCode(), 12);
}

// Drivers and the camera core are built against positions, so the declaration order of the
// interface is checked where the ABI shows it: a pointer to a virtual member holds its vtable
// offset plus one, and the virtual destructor fills the first two entries.
template <class Member> std::ptrdiff_t slotOf(Member member) {
    // Under the Itanium C++ ABI a member-function pointer is two words. For a virtual member, the
    // first word is the vtable byte offset plus one.
    static_assert(sizeof(Member) == 2 * sizeof(std::uintptr_t));
    std::uintptr_t words[2];
    std::memcpy(words, &member, sizeof words);
    // On a 64-bit build, SetVariantCode at vtable index 2 has offset 16, so the first word is 17.
    // (17 - 1) / 8 - 1 = 1, which makes the destructor pair count as slot 0.
    return static_cast<std::ptrdiff_t>((words[0] - 1) / sizeof(void*)) - 1;
}

TEST(SensorBase, OperationsKeepTheirPositions) {
    const std::vector<std::pair<std::ptrdiff_t, std::ptrdiff_t>> slots = {
        {slotOf(&CSensorBase::SetVariantCode), 1},
        {slotOf(&CSensorBase::Initialize), 5},
        {slotOf(&CSensorBase::SetWindow), 8},
        {slotOf(&CSensorBase::TriggerControl), 11},
        {slotOf(&CSensorBase::SetBitDepth), 15},
        {slotOf(&CSensorBase::GetColorGainBlue), 27},
        {slotOf(&CSensorBase::GetColorGainDefault), 36},
        {slotOf(&CSensorBase::HasOptionA), 47},
        {slotOf(&CSensorBase::GetOptionZDetail), 55},
        {slotOf(&CSensorBase::GetOptionBValue4), 60},
        {slotOf(&CSensorBase::SetRealExposure), 64},
        {slotOf(&CSensorBase::CanMirrorH), 76},
        {slotOf(&CSensorBase::SetSamplingRate), 77},
        {slotOf(&CSensorBase::ReadRegisterWhenIdle), 81},
        {slotOf(&CSensorBase::SetBusSpeed), 88},
        {slotOf(&CSensorBase::CopyParameters), 92},
        {slotOf(&CSensorBase::HasInternalCorrection), 95},
        {slotOf(&CSensorBase::IsStreaming), 105},
        {slotOf(&CSensorBase::HasRealExposureTime), 119},
        {slotOf(&CSensorBase::SetExposureSeconds), 124},
        {slotOf(&CSensorBase::Reserved131), 131},
        {slotOf(&CSensorBase::GetReadoutWidthFactor), 134},
        {slotOf(&CSensorBase::SupportsColorOutput), 138},
        {slotOf(&CSensorBase::Reserved140), 140},
    };
    // The row index identifies the failing entry, since the pairs carry no names.
    for (size_t i = 0; i < slots.size(); ++i)
        EXPECT_EQ(slots[i].first, slots[i].second) << "row " << i;
}

// A null destination is refused with 0.
TEST(SensorBase, CopyParametersRefusesANullDestination) {
    CSensorIMX250 sensor(nullptr);
    EXPECT_EQ(sensor.CopyParameters(nullptr), 0);
}

// The record is read as raw bytes by the camera core, so the offsets are checked on the bytes
// themselves, with the IMX250's start values as the witnesses.
TEST(SensorBase, CopyParametersHandsOutTheRecordAtItsFixedOffsets) {
    // Everything outside the record keeps the 0xCC fill, so any byte the copy writes can be told
    // apart.
    CSensorIMX250 sensor(nullptr);
    std::vector<uint8_t> bytes(400, 0xCC);
    ASSERT_EQ(sensor.CopyParameters(reinterpret_cast<SensorParameters*>(bytes.data())), 1);
    // memcpy reads each field without assuming the buffer's alignment or type.
    auto at = [&](size_t offset) {
        int32_t v;
        std::memcpy(&v, bytes.data() + offset, 4);
        return v;
    };
    // The witnesses match values the IMX250 tests read back, such as 2448, 2048, 582, 2094, 1582,
    // 480, 0xFFFFF and 20000.
    const std::vector<std::pair<size_t, int32_t>> expected = {
        {0, 2448},     {4, 2048},  {16, 2448},  {20, 2048}, {24, 1},      {28, 1},      {40, 2448},
        {44, 2048},    {48, 582},  {52, 2094},  {56, 0},    {64, 1},      {72, 480},    {84, 1},
        {92, 0xFFFFF}, {96, 1582}, {100, 1582}, {104, 1},   {188, 1},     {192, 20000}, {196, 100},
        {200, 200},    {320, 1},   {332, 1},    {336, 8},   {340, 54000}, {344, 4},     {348, 0},
    };
    for (const auto& [offset, value] : expected)
        EXPECT_EQ(at(offset), value) << "offset " << offset;
    // The first 352 bytes equal the driver's own record, so the copy is the whole record, not just
    // the checked offsets.
    EXPECT_EQ(std::memcmp(bytes.data(), &sensor.parameters(), 352), 0);
    // Not a byte beyond the record.
    for (size_t i = 352; i < bytes.size(); ++i)
        ASSERT_EQ(bytes[i], 0xCC) << "byte " << i;
}

// With no controller, an enabled restart fails. Once restarts are disabled, the call reports
// success without needing hardware.
TEST(SensorBase, RestartFrameOutputWithoutController) {
    CSensorIMX250 sensor(nullptr);
    EXPECT_EQ(sensor.RestartFrameOutput(), 0);
    sensor.setRestartEnabled(false);
    EXPECT_EQ(sensor.RestartFrameOutput(), 1);
}

// One call adds exactly one pulse in the simulator and leaves register 0x6C back at 0. Disabled,
// it reports success with no FPGA write and no pulse.
TEST(SensorBase, RestartFrameOutputPulsesTheRestartRegister) {
    test::SensorRig rig;
    CSensorIMX250 sensor(rig.controller());
    const uint32_t pulses = rig.camera().restart_pulses();
    EXPECT_EQ(sensor.RestartFrameOutput(), 1);
    EXPECT_EQ(rig.camera().restart_pulses(), pulses + 1);
    EXPECT_EQ(rig.fpgaRegister(0x6C), 0);

    sensor.setRestartEnabled(false);
    const int writes = rig.counting().fpgaWrites.load();
    EXPECT_EQ(sensor.RestartFrameOutput(), 1);
    EXPECT_EQ(rig.counting().fpgaWrites.load(), writes);
    EXPECT_EQ(rig.camera().restart_pulses(), pulses + 1);
}

} // namespace
} // namespace korvel
