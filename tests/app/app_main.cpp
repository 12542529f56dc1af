// GoogleTest inside the editor's own application object, drawing offscreen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/application.h"
#include "test_util.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Recovery snapshots go to a folder of the run's own, never the user's.
    qv::test::TempDir state;
    ::setenv("XDG_STATE_HOME", state.path().c_str(), 1);
    qv::Application app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
