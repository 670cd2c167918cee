// Frame acquisition: the capture thread, the ring of frame buffers and the consumers' side.
//
// The capture thread reads each payload into the staging buffer and hands it to a ring slot by
// exchanging the two buffers under the ring lock; a consumer holds the slot it copies from for
// the length of its copy, and the hand-over never picks a held slot. So a copy always sees one
// whole frame, the thread never waits for a copy, and no frame is copied twice on its way in.
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "camera/FrameCopy.h"
#include "camera/KorvelD3A2Base.h"
#include "platform/Log.h"
#include "platform/Time.h"
#include "sensor/SensorBase.h"
#include "usb/COruCy3Cam.h"

namespace korvel {

namespace {

constexpr uint8_t kBulkInEndpoint = 0x81;
constexpr uint8_t kRegFrameCounter = 0x08;
constexpr uint8_t kRegFrameHeightLow = 0x40;
constexpr uint8_t kRegFrameHeightHigh = 0x41;
constexpr uint8_t kRegFrameWidthLow = 0x44;
constexpr uint8_t kRegFrameWidthHigh = 0x45;
constexpr uint8_t kRegGeometryA = 0x48;
constexpr uint8_t kRegGeometryB = 0x4C;
constexpr uint16_t kFirmwareWithPipeReset = 0x1100;
constexpr int kMaxConsecutiveFailures = 5;
constexpr uint32_t kStagingMargin = 128;
constexpr uint32_t kStagingAlign = 8192;
constexpr uint32_t kSingleFramePayloadTimeoutMs = 3000;
constexpr uint32_t kSingleFrameGiveUpMs = 9999;
constexpr int kSingleFrameMaxAttempts = 11;

uint32_t ReadLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

std::unique_ptr<uint8_t[]> AllocateBuffer(size_t size) {
    try {
        return std::make_unique_for_overwrite<uint8_t[]>(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

} // namespace

// ---- events and thread ---------------------------------------------------------------------

void CKorvelD3A2Base::OpenFrameEvent() {
    if (!frameEventOpen_.exchange(true))
        frameEvent_.reset();
}

// A waiter still in WaitFrame wakes through the final signal; later waits see the event gone.
void CKorvelD3A2Base::CloseFrameEvent() {
    if (frameEventOpen_.exchange(false))
        frameEvent_.set();
}

void CKorvelD3A2Base::EndCaptureThread(uint32_t waitMs, bool abortFirst) {
    if (!threadStarted_)
        return;
    if (loopActive_.load()) {
        if (abortFirst) {
            // Give a loop between transfers the chance to notice the cleared flag by itself.
            loopEnded_.wait(100);
            if (transport_ && loopActive_.load())
                transport_->AbortReadPipe();
        } else {
            loopEnded_.wait(waitMs);
        }
        // A transfer issued after an abort blocks again: keep aborting until the loop is out.
        while (loopActive_.load() && !loopEnded_.wait(50)) {
            if (transport_)
                transport_->AbortReadPipe();
        }
    }
    captureThread_.join();
    threadStarted_ = false;
}

void CKorvelD3A2Base::CaptureThreadMain() {
    // This product's loop, called directly: the object may be in its destructor (which ends
    // this thread) while the call is made, so it must not go through the virtual table.
    CKorvelD3A2Base::CaptureLoop();
    // Whatever way the loop ended, a stopper waiting for it must see it end.
    running_ = 0;
    threadEndEvent_.set();
    loopActive_ = false;
    loopEnded_.set();
}

// ---- start, stop, mode ----------------------------------------------------------------------

int CKorvelD3A2Base::StartCapture(int mode) {
    if (running_.load() && threadStarted_) {
        platform::begin_timer_period(1);
        const bool ended = threadEndEvent_.wait(5);
        platform::end_timer_period(1);
        if (!ended)
            StopCapture(1);
    }
    OpenFrameEvent();
    if (!SetCaptureMode(mode))
        return 0;
    // The old loop must be gone before its buffers may be rebuilt.
    EndCaptureThread(3000, false);
    if (reconfigureNeeded_.load())
        ConfigureFrameBuffers();
    threadEndEvent_.reset();
    // Cleared here, not only in the loop: a consumer waiting right after the start must not
    // see the previous capture's failure.
    frameFailed_ = false;
    running_ = 1;
    loopActive_ = true;
    loopEnded_.reset();
    threadStarted_ = captureThread_.start([this] { CaptureThreadMain(); },
                                          platform::ThreadPriority::TimeCritical);
    if (!threadStarted_) {
        running_ = 0;
        loopActive_ = false;
        loopEnded_.set();
        return 0;
    }
    if (sensor_ && !sensor_->IsStreaming())
        sensor_->StartStreaming();
    return 1;
}

int CKorvelD3A2Base::StopCapture(int abort) {
    if (sensor_)
        sensor_->StopStreaming();
    const bool wasRunning = running_.exchange(0) != 0;
    EndCaptureThread(3000, wasRunning && abort != 0);
    platform::sleep_ms(1);
    threadEndEvent_.reset();
    CloseFrameEvent();
    ResetTransfer();
    platform::sleep_ms(5);
    captureMode_ = 0;
    return 1;
}

int CKorvelD3A2Base::SetCaptureMode(int mode) {
    if (!transport_)
        return 0;
    if (mode != captureMode_.load()) {
        StopCapture(0);
        OpenFrameEvent();
        if (mode == kCaptureSinglePaced) {
            writeIndex_ = readIndex_.load();
            readSeq_ = frameSeq_.load();
        }
    }
    captureMode_ = mode;
    return 1;
}

int CKorvelD3A2Base::ResetTransfer() {
    if (!transport_)
        return 0;
    if (FirmwareVersionOf(firmwareInfo_.data()) >= kFirmwareWithPipeReset)
        transport_->ResetPipe(kBulkInEndpoint);
    transport_->SendEndRequest();
    return 1;
}

// ---- buffers --------------------------------------------------------------------------------

void CKorvelD3A2Base::WaitRingIdle(std::unique_lock<std::mutex>& lock) {
    ringIdle_.wait(lock, [this] {
        return std::all_of(holds_.begin(), holds_.end(), [](int h) { return h == 0; });
    });
}

void CKorvelD3A2Base::FreeBuffers() {
    std::unique_lock lock(ringMutex_);
    WaitRingIdle(lock);
    stagingBuffer_.reset();
    stagingSize_ = 0;
    for (int i = 0; i < kMaxRingBuffers; ++i) {
        ringBuffers_[i].reset();
        frameNumbers_[i] = -1;
        for (auto& words : frameWords_)
            words[i] = 0xFFFF;
    }
    frameBytes_ = 0;
    frameWidth_ = frameHeight_ = 0;
}

int CKorvelD3A2Base::ConfigureFrameBuffers() {
    // Never rebuild under a running loop: the rebuild waits for the next start.
    if (loopActive_.load()) {
        reconfigureNeeded_ = true;
        return 0;
    }
    {
        std::unique_lock lock(ringMutex_);
        WaitRingIdle(lock);
        stagingBuffer_.reset();
        stagingSize_ = 0;
    }
    if (!sensor_)
        return 0;

    int x = 0, y = 0, width = 0, height = 0, mode = 0;
    sensor_->GetWindow(&x, &width, &y, &height, &mode);
    if (sensor_->GetReadoutWidthFactor() == 2)
        width *= 2;
    const int bps = (bitMode_ == 1 || bitMode_ == 2) ? 2 : 1;
    if (width <= 0 || height <= 0)
        return 0;
    const uint64_t margin = (static_cast<uint64_t>(height) + kStagingMargin) *
                            (static_cast<uint64_t>(width) + kStagingMargin) * bps;
    const uint64_t staging = (margin + kStagingAlign - 1) / kStagingAlign * kStagingAlign;
    if (staging > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
        return 0;

    {
        std::unique_lock lock(ringMutex_);
        WaitRingIdle(lock);
        stagingBuffer_ = AllocateBuffer(staging);
        if (!stagingBuffer_) {
            lock.unlock();
            FreeBuffers();
            return 0;
        }
        stagingSize_ = static_cast<uint32_t>(staging);
        frameBytes_ = static_cast<uint32_t>(width) * static_cast<uint32_t>(height) * bps;
        for (int i = 0; i < bufferCount_; ++i) {
            ringBuffers_[i].reset();
            ringBuffers_[i] = AllocateBuffer(staging);
            frameNumbers_[i] = -1;
            for (auto& words : frameWords_)
                words[i] = 0xFFFF;
            // Slots of one size only: a partly rebuilt ring would hand the loop a short buffer.
            if (!ringBuffers_[i]) {
                lock.unlock();
                FreeBuffers();
                return 0;
            }
        }
        frameWidth_ = width;
        frameHeight_ = height;
        frameBps_ = bps;
        frameOrientation_ = sensor_->parameters().orientationCode;
    }

    WriteFpgaRegister(kRegFrameWidthLow, width & 0xFF);
    WriteFpgaRegister(kRegFrameWidthHigh, (width >> 8) & 0xFF);
    WriteFpgaRegister(kRegFrameHeightLow, height & 0xFF);
    WriteFpgaRegister(kRegFrameHeightHigh, (height >> 8) & 0xFF);
    WriteFpgaRegister(kRegGeometryA, 11);
    WriteFpgaRegister(kRegGeometryA + 1, 0);
    WriteFpgaRegister(kRegGeometryB, 0);
    WriteFpgaRegister(kRegGeometryB + 1, 0);
    reconfigureNeeded_ = false;
    return 1;
}

// ---- the capture thread ---------------------------------------------------------------------

void CKorvelD3A2Base::HeaderWords(const FrameTransfer& transfer, uint32_t (&words)[4]) {
    words[0] = ReadLe32(transfer.header + 28);
    words[1] = ReadLe32(transfer.header + kHeaderFrameNumber);
    words[2] = ReadLe32(transfer.header + 40);
    words[3] = ReadLe32(transfer.header + 44);
}

bool CKorvelD3A2Base::HeaderAnnouncesFrame(const FrameTransfer& transfer) const {
    return ReadLe32(transfer.header + kHeaderPayloadLength) == frameBytes_.load();
}

bool CKorvelD3A2Base::HandOverFrame(FrameTransfer& transfer, int slot, int frameNumber,
                                    bool advance) {
    uint32_t words[4];
    HeaderWords(transfer, words);
    std::unique_lock lock(ringMutex_);
    // Without advancing, the slot is fixed (the single frame's slot 0): wait out its copy.
    if (!advance)
        ringIdle_.wait(lock, [this, slot] { return holds_[slot] == 0; });
    int target = slot;
    for (int tried = 0; holds_[target] != 0; ++tried) {
        if (tried + 1 >= bufferCount_)
            return false; // every slot is being copied out: this frame is dropped
        target = (target + 1) % bufferCount_;
    }
    std::swap(ringBuffers_[target], stagingBuffer_);
    transfer.buffer = stagingBuffer_.get();
    frameNumbers_[target] = frameNumber;
    for (int w = 0; w < 4; ++w)
        frameWords_[w][target] = words[w];
    slotSeq_[target] = frameSeq_.load() + 1;
    if (advance)
        writeIndex_ = (target + 1) % bufferCount_;
    frameSeq_.fetch_add(1);
    return true;
}

int CKorvelD3A2Base::CaptureLoop() {
    if (!transport_ || !stagingBuffer_)
        return 0;
    FrameTransfer transfer{};
    transfer.buffer = stagingBuffer_.get();
    transfer.capacity = stagingSize_;
    frameFailed_ = false;

    if (!transport_->OpenStreamHandle()) {
        // A camera that cannot even be opened delivers nothing: tell the waiting consumer.
        frameFailed_ = true;
        frameEvent_.set();
    } else {
        int failures = 0;
        while (running_.load()) {
            if (triggerMode_.load() == 1) {
                uint8_t counter = 0;
                if (!transport_->FpgaRead(kRegFrameCounter, &counter)) {
                    platform::sleep_ms(1); // an unplugged camera must not spin the loop
                    continue;
                }
                if (counter == lastFrameNumber_.load()) {
                    platform::sleep_ms(1);
                    continue;
                }
                lastFrameNumber_ = counter;
            }

            const int mode = captureMode_.load();
            bool ok = transport_->ReadFrameHeader(&transfer) != 0;
            if (ok) {
                const int frameNumber =
                    static_cast<int>(ReadLe32(transfer.header + kHeaderFrameNumber));
                if (mode == kCaptureHeaderOnly) {
                    uint32_t words[4];
                    HeaderWords(transfer, words);
                    {
                        std::lock_guard lock(ringMutex_);
                        const int slot = writeIndex_.load();
                        for (int w = 0; w < 4; ++w)
                            frameWords_[w][slot] = words[w];
                    }
                    lastFrameNumber_ = frameNumber;
                    break;
                }
                if (mode != kCaptureSinglePaced)
                    lastFrameNumber_ = frameNumber;
                ok = HeaderAnnouncesFrame(transfer) &&
                     transport_->ReadFramePayload(&transfer, frameTimeoutMs_.load()) != 0;
            }

            if (ok) {
                failures = 0;
                frameFailed_ = false;
                HandOverFrame(transfer, writeIndex_.load(), lastFrameNumber_.load(), true);
                frameEvent_.set();
                if (mode == kCaptureSingle || mode == kCaptureSinglePaced)
                    break;
                continue;
            }

            transport_->CloseStreamHandle();
            if (++failures >= kMaxConsecutiveFailures) {
                platform::log(platform::Category::Camera, "capture: %d failed transfers, ending",
                              failures);
                frameFailed_ = true;
                frameEvent_.set();
                break;
            }
            if (!running_.load())
                break; // stopped: the failure was the abort
            transport_->ResetPipe(kBulkInEndpoint);
            if (sensor_)
                sensor_->RestartFrameOutput();
            transport_->OpenStreamHandle();
        }
    }

    transport_->CloseStreamHandle();
    threadEndEvent_.set();
    if (frameFailed_.load())
        frameEvent_.set();
    running_ = 0;
    return 1;
}

int CKorvelD3A2Base::CombinedCaptureLoop() {
    return 0;
}

int CKorvelD3A2Base::AlternateCaptureLoop() {
    return 0;
}

int CKorvelD3A2Base::ReadSingleFrame() {
    if (!transport_ || loopActive_.load())
        return 2; // a running capture owns the staging buffer
    if (reconfigureNeeded_.load())
        ConfigureFrameBuffers();
    if (!stagingBuffer_)
        return 2;
    FrameTransfer transfer{};
    transfer.buffer = stagingBuffer_.get();
    transfer.capacity = stagingSize_;
    frameFailed_ = false;
    const uint32_t start = platform::tick_ms();

    bool read = false;
    if (transport_->OpenStreamHandle()) {
        for (int attempt = 1;; ++attempt) {
            if (transport_->ReadFrameHeader(&transfer) && HeaderAnnouncesFrame(transfer) &&
                transport_->ReadFramePayload(&transfer, kSingleFramePayloadTimeoutMs)) {
                const int frameNumber =
                    static_cast<int>(ReadLe32(transfer.header + kHeaderFrameNumber));
                read = HandOverFrame(transfer, 0, frameNumber, false);
                break;
            }
            if (platform::tick_ms() - start > kSingleFrameGiveUpMs ||
                attempt >= kSingleFrameMaxAttempts)
                break;
        }
    }
    // A stream that never opened read nothing: that is a failure, not a frame.
    frameFailed_ = !read;
    transport_->CloseStreamHandle();
    threadEndEvent_.set();
    running_ = 0;
    return frameFailed_.load() ? 1 : 0;
}

int CKorvelD3A2Base::LatchFrameCounter() {
    if (!transport_)
        return 0;
    uint8_t counter = 0;
    if (!transport_->FpgaRead(kRegFrameCounter, &counter))
        return 0;
    lastFrameNumber_ = counter;
    return 1;
}

// ---- consumers ------------------------------------------------------------------------------

int CKorvelD3A2Base::WaitFrame(uint32_t milliseconds) {
    if (frameFailed_.load())
        return kWaitFailed;
    const uint32_t start = platform::tick_ms();
    for (;;) {
        const uint32_t elapsed = platform::tick_ms() - start;
        const uint32_t left = milliseconds == platform::kInfinite ? platform::kInfinite
                              : elapsed >= milliseconds           ? 0
                                                                  : milliseconds - elapsed;
        if (!frameEventOpen_.load() || !frameEvent_.wait(left))
            return kWaitNoFrame;
        // Woken by the loop's failure signal: that is the news, not a frame left from before.
        if (frameFailed_.load())
            return kWaitFailed;
        if (frameSeq_.load() != readSeq_.load())
            return kWaitFrameReady;
        // A signal left over from a frame that was already copied out (the event is set once
        // per frame, the copy takes the newest): keep waiting for a frame for the time that is
        // left, rather than report "no frame" to a caller that is about to get one.
        if (left == 0)
            return kWaitNoFrame;
    }
}

int CKorvelD3A2Base::CopyFrameFrom(uint8_t* destination, uint32_t destinationSize, int* frameNumber,
                                   int* word0, int* word1, int* word2, int* word3,
                                   int fromFirstSlot, int bottomUp, uint64_t* seqCopied) {
    std::unique_lock lock(ringMutex_);
    const uint32_t bytes = frameBytes_.load();
    if (destinationSize < bytes)
        return 0;
    const int slot = fromFirstSlot ? 0 : (writeIndex_.load() + bufferCount_ - 1) % bufferCount_;
    const uint8_t* source = ringBuffers_[slot].get();
    if (source == nullptr)
        return 0;
    if (frameNumber)
        *frameNumber = frameNumbers_[slot];
    int* outputs[4] = {word0, word1, word2, word3};
    for (int w = 0; w < 4; ++w) {
        if (outputs[w])
            *outputs[w] = static_cast<int>(frameWords_[w][slot]);
    }
    if (seqCopied)
        *seqCopied = slotSeq_[slot];
    if (destination == nullptr)
        return 1;
    const int width = frameWidth_, height = frameHeight_, bps = frameBps_;
    const camera::Orientation orientation = camera::OrientationFor(frameOrientation_, bottomUp);
    ++holds_[slot];
    lock.unlock();

    camera::CopyOriented(destination, source, width, height, bps, orientation);

    lock.lock();
    if (--holds_[slot] == 0)
        ringIdle_.notify_all();
    return 1;
}

int CKorvelD3A2Base::CopyFrame(uint8_t* destination, uint32_t destinationSize, int* frameNumber,
                               int* word0, int* word1, int* word2, int* word3, int fromFirstSlot,
                               int bottomUp) {
    return CopyFrameFrom(destination, destinationSize, frameNumber, word0, word1, word2, word3,
                         fromFirstSlot, bottomUp, nullptr);
}

int CKorvelD3A2Base::CopyLatestFrameWithStatus(uint8_t* destination, int* frameNumber, int* word0,
                                               int* word1, int* word2, int* word3, int bottomUp) {
    uint64_t seq = 0;
    const int writeIndex = writeIndex_.load();
    if (CopyFrameFrom(destination, frameBytes_.load(), frameNumber, word0, word1, word2, word3, 0,
                      bottomUp, &seq)) {
        // Only the frame actually copied counts as read; a newer one stays pending.
        readSeq_ = seq;
    }
    readIndex_ = writeIndex;
    return 0;
}

int CKorvelD3A2Base::CopyLatestFrame(uint8_t* destination, int bottomUp) {
    return CopyLatestFrameWithStatus(destination, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     bottomUp);
}

int CKorvelD3A2Base::CopyLatestFrameEx(uint8_t* destination, int64_t* value64, int* value32,
                                       int /*flag*/) {
    if (value64)
        *value64 = 0;
    if (value32)
        *value32 = 0;
    return CopyLatestFrame(destination, 1);
}

int CKorvelD3A2Base::CopyFirstFrame(uint8_t* destination, int bottomUp) {
    if (destination == nullptr)
        return -2;
    CopyFrame(destination, frameBytes_.load(), nullptr, nullptr, nullptr, nullptr, nullptr, 1,
              bottomUp);
    return 0;
}

} // namespace korvel
