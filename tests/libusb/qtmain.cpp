// GoogleTest entry for window tests on umockdev-emulated devices.
#include <gtest/gtest.h>

#include "app/application.h"
#include "fakedevice.h"

int main(int argc, char **argv)
{
    fakeusb::EnsurePreloaded(argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    int qtArgc = 1;
    Application app(qtArgc, argv);
    return RUN_ALL_TESTS();
}
