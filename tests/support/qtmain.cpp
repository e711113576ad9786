// GoogleTest entry for tests that need the application object.
#include <gtest/gtest.h>

#include "app/application.h"

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("LANGUAGE", "ru");  // the texts the tests expect, whatever the developer's locale
    ::testing::InitGoogleTest(&argc, argv);
    int qtArgc = 1;
    Application app(qtArgc, argv);
    return RUN_ALL_TESTS();
}
