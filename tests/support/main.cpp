// SPDX-License-Identifier: MIT
// Installs the capturing logger before any test opens a port, then runs the tests.
#include "CaptureLogger.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    CaptureLogger::Installed();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
