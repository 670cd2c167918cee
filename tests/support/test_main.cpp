// The main of every test program: each test process gets fresh configuration and runtime
// folders, so the per-user registry and the shared device table of one test never meet
// another's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/TempDir.h"

int main(int argc, char** argv) {
    static korvel::test::TempDir config("config");
    static korvel::test::TempDir runtime("runtime");
    if (std::getenv("KORVEL_TEST_KEEP_ENV") == nullptr) {
        setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
        setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
        // Children started by a test share the parent's folders.
        setenv("KORVEL_TEST_KEEP_ENV", "1", 1);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
