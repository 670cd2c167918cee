// The call frame as an application sees it: only the public headers, the shared library.
#include <gtest/gtest.h>

#include "KorvelSdk.h"
#include "KorvelWnd.h"

namespace {

TEST(Frame, DllVersionNeedsNoHandle) {
    EXPECT_EQ(Korvel_GetDllVersion(), 34211105);
}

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

TEST(Frame, UnknownHandlesGiveTheNoHandleValue) {
    for (int h : {0, -1, 12345})
        EXPECT_EQ(Korvel_Release(h), 0);
    EXPECT_EQ(Korvel_GetLastError(0), 0u);
}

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
