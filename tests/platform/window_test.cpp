/*
 * Checks the per-window message queues. Posts come back in the order they were made. get_message
 * returns 1 for a message, 0 when none arrives within the timeout and -1 for a destroyed window. A
 * null window stands for the calling thread's own queue, and a full queue refuses posts.
 * Device-change broadcasts reach only windows registered for that class Guid.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/Window.h"

namespace korvel::platform {
namespace {

TEST(Window, PostedMessagesArriveInOrderAndUnknownWindowsFail) {
    WindowHandle w = create_message_window();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(post_message(w, 0x8003, 0, 7));
    EXPECT_TRUE(post_message(w, 0x8002, 1, 8));
    Message m;
    ASSERT_EQ(get_message(w, &m, 0), 1);
    EXPECT_EQ(m.message, 0x8003u);
    EXPECT_EQ(m.lparam, 7);
    ASSERT_EQ(get_message(w, &m, 0), 1);
    EXPECT_EQ(m.wparam, 1u);
    // Both messages were taken, so even a 10 ms wait finds nothing and returns 0.
    EXPECT_EQ(get_message(w, &m, 10), 0);

    destroy_window(w);
    // After destroy_window the handle is unknown: posting fails, reading returns -1 and is_window
    // is false.
    EXPECT_FALSE(post_message(w, 1, 0, 0));
    EXPECT_EQ(get_message(w, &m, 0), -1);
    EXPECT_FALSE(is_window(w));
}

TEST(Window, NullWindowPostsToThePostingThreadsOwnQueue) {
    // Posted from the test's own thread, so only a get_message on this same thread can see it.
    ASSERT_TRUE(post_message(nullptr, 0x8003, 0, 4));
    std::thread other([] {
        Message m;
        EXPECT_EQ(get_message(nullptr, &m, 0), 0); // another thread's queue is its own
    });
    other.join();
    Message m;
    ASSERT_EQ(get_message(nullptr, &m, 0), 1);
    EXPECT_EQ(m.hwnd, nullptr);
    EXPECT_EQ(m.lparam, 4);
}

TEST(Window, FullQueueRefusesInsteadOfBlocking) {
    WindowHandle w = create_message_window();
    for (size_t i = 0; i < kMaxQueuedMessages; ++i)
        ASSERT_TRUE(post_message(w, 1, i, 0));
    // The queue holds kMaxQueuedMessages; one more post returns false at once instead of waiting
    // for room.
    EXPECT_FALSE(post_message(w, 1, 0, 0));
    Message m;
    ASSERT_EQ(get_message(w, &m, 0), 1);
    // The oldest post, wparam 0, comes out first, and taking it frees exactly one slot for the
    // next post.
    EXPECT_EQ(m.wparam, 0u);
    EXPECT_TRUE(post_message(w, 1, 0, 0));
    destroy_window(w);
}

TEST(Window, DeviceChangeReachesOnlyWindowsRegisteredForTheClass) {
    const Guid a{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    // Differs from a only in its first field, which is enough to keep the two classes apart.
    const Guid b{9, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    WindowHandle wa = create_message_window();
    WindowHandle wb = create_message_window();
    const auto ta = register_device_notification(wa, a);
    ASSERT_NE(ta, 0u);
    ASSERT_NE(register_device_notification(wb, b), 0u);
    // A handle that is not a created window gets token 0.
    EXPECT_EQ(register_device_notification(reinterpret_cast<WindowHandle>(0x1), a), 0u);

    broadcast_device_change(a, kDbtDeviceArrival);
    Message m;
    ASSERT_EQ(get_message(wa, &m, 0), 1);
    EXPECT_EQ(m.message, kWmDeviceChange);
    EXPECT_EQ(m.wparam, kDbtDeviceArrival);
    EXPECT_EQ(get_message(wb, &m, 0), 0);

    // Once the token is unregistered, wa no longer receives broadcasts for a.
    unregister_device_notification(ta);
    broadcast_device_change(a, kDbtDeviceRemoveComplete);
    EXPECT_EQ(get_message(wa, &m, 0), 0);
    destroy_window(wa);
    destroy_window(wb);
}

} // namespace
} // namespace korvel::platform
