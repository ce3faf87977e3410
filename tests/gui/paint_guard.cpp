// Linked into every GUI test program: a Qt warning about painting fails the running test. Such
// warnings show on a real display server (xcb) what the offscreen platform lets pass: drawing
// outside a paint event, a repaint from inside one.
#include <gtest/gtest.h>

#include "platform/gui/testing.h"

namespace {

const bool kInstalled = [] {
    gui::testing::OnPaintWarning(
        [](const std::string& message) { ADD_FAILURE() << "Qt paint warning: " << message; });
    return true;
}();

}  // namespace
