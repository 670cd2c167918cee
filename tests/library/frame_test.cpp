// The call frame as an application sees it: only the public headers, the shared library.
#include <gtest/gtest.h>

#include "KorvelSdk.h"
#include "KorvelWnd.h"

#include <vector>

namespace {

// The version is a fixed number, available before any handle exists.
TEST(Frame, DllVersionNeedsNoHandle) {
    EXPECT_EQ(Korvel_GetDllVersion(), 34211105);
}

// The first release returns 1 and a second returns 0. The released handle then answers
// GetLastError like an unknown one, with 0.
TEST(Frame, FreshHandleHasNoErrorsAndReleasesOnce) {
    KORVEL_HWND w = KorvelWnd_CreateMessageWindow();
    const int h = Korvel_Initialize(w);
    ASSERT_NE(h, 0);
    EXPECT_EQ(Korvel_GetLastError(h), 0u);
    EXPECT_EQ(Korvel_Release(h), 1);
    EXPECT_EQ(Korvel_Release(h), 0);
    EXPECT_EQ(Korvel_GetLastError(h), 0u);
    KorvelWnd_Destroy(w);
}

// 0, -1 and a number never issued are all refused by Release with 0.
TEST(Frame, UnknownHandlesGiveTheNoHandleValue) {
    for (int h : {0, -1, 12345})
        EXPECT_EQ(Korvel_Release(h), 0);
    EXPECT_EQ(Korvel_GetLastError(0), 0u);
}

// A null window is accepted. Each handle must be found whichever was asked for last, and they are
// released in reverse order.
TEST(Frame, TwoHandlesAreDistinctAndFoundInAnyOrder) {
    const int a = Korvel_Initialize(nullptr);
    const int b = Korvel_Initialize(nullptr);
    ASSERT_NE(a, 0);
    ASSERT_NE(b, 0);
    EXPECT_NE(a, b);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(Korvel_GetLastError(a), 0u);
        EXPECT_EQ(Korvel_GetLastError(b), 0u);
        EXPECT_EQ(Korvel_GetLastError(b), 0u);
    }
    EXPECT_EQ(Korvel_Release(b), 1);
    EXPECT_EQ(Korvel_Release(a), 1);
}

// GetMessage returns -1 for a window never created or already destroyed, 0 when the timeout passes
// with no message, and 1 when it takes one.
TEST(MessageWindow, UnknownWindowAndTimeouts) {
    KORVEL_MSG msg;
    EXPECT_EQ(KorvelWnd_GetMessage(reinterpret_cast<KORVEL_HWND>(0x5), &msg, 0), -1);
    KORVEL_HWND w = KorvelWnd_CreateMessageWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(KorvelWnd_GetMessage(w, &msg, 20), 0);
    KorvelWnd_Destroy(w);
    EXPECT_EQ(KorvelWnd_GetMessage(w, &msg, 0), -1);
    KorvelWnd_Destroy(w); // a second destroy is harmless
}

} // namespace

namespace {

// A timeout of 0 means the loop ends as soon as the queue is empty.
std::vector<KORVEL_MSG> drain_messages(KORVEL_HWND w) {
    std::vector<KORVEL_MSG> messages;
    KORVEL_MSG m;
    while (KorvelWnd_GetMessage(w, &m, 0) == 1)
        messages.push_back(m);
    return messages;
}

// Both the message queue and the error history are emptied first, so only this test's four
// failures are counted.
TEST(Frame, FailuresAreRecordedNewestFirstAndAnnouncedOnTheWindow) {
    KORVEL_HWND w = KorvelWnd_CreateMessageWindow();
    const int h = Korvel_Initialize(w);
    ASSERT_NE(h, 0);
    drain_messages(w);
    // GetLastError removes the newest code on each call and gives 0 once the history is empty.
    while (Korvel_GetLastError(h) != 0) {
    }

    char name[8];
    EXPECT_EQ(Korvel_SetColorMode(h, 7), 0);                     // 9: not a color mode
    EXPECT_EQ(Korvel_GetDeviceName(h, 0, name, sizeof name), 0); // 9: buffer too short
    EXPECT_EQ(Korvel_SetDeviceNumber(h, 40), 0);                 // 2: no such device
    EXPECT_EQ(Korvel_SetAutoIris(h, 3), 0);                      // post-only 9
    // Each of the four failures, the post-only one included, is posted as KORVEL_MSG_ERROR with
    // its code in lParam and wParam 0, in the order they happened.
    const auto messages = drain_messages(w);
    ASSERT_EQ(messages.size(), 4u);
    const intptr_t expected[] = {9, 9, 2, 9};
    for (size_t i = 0; i < messages.size(); ++i) {
        EXPECT_EQ(messages[i].message, KORVEL_MSG_ERROR);
        EXPECT_EQ(messages[i].hwnd, w);
        EXPECT_EQ(messages[i].wParam, 0u);
        EXPECT_EQ(messages[i].lParam, expected[i]) << i;
    }
    // The post-only report left the history alone.
    EXPECT_EQ(Korvel_GetLastError(h), 2u);
    EXPECT_EQ(Korvel_GetLastError(h), 9u);
    EXPECT_EQ(Korvel_GetLastError(h), 9u);
    EXPECT_EQ(Korvel_GetLastError(h), 0u);

    // The history keeps the twenty newest codes.
    for (int i = 0; i < 25; ++i)
        Korvel_SetDeviceNumber(h, i % 2 == 0 ? 40 : -1);
    Korvel_SetColorMode(h, 7);
    int count = 0;
    uint32_t first = Korvel_GetLastError(h);
    EXPECT_EQ(first, 9u);
    while (Korvel_GetLastError(h) != 0)
        ++count;
    // The newest code 9 plus 19 more makes the twenty the history holds; the six oldest were
    // dropped.
    EXPECT_EQ(count, 19);
    EXPECT_EQ(Korvel_Release(h), 1);
    KorvelWnd_Destroy(w);
}

} // namespace
