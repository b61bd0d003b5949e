// One connection to the X server for a whole test program: an X server that loses its last
// client resets, and refuses connections while it does. Included once per test program.
#pragma once

#include <X11/Xlib.h>
#include <gtest/gtest.h>

class KeepDisplayOpen : public ::testing::Environment {
public:
    void SetUp() override { display_ = XOpenDisplay(nullptr); }
    void TearDown() override {
        if (display_ != nullptr) XCloseDisplay(display_);
    }

private:
    Display* display_ = nullptr;
};

inline const auto* const keepDisplayOpen =
    ::testing::AddGlobalTestEnvironment(new KeepDisplayOpen());
