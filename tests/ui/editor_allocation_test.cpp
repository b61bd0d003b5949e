// The editor's paint and event paths take no memory of their own: both formatted texts go
// through a buffer on the stack. (Its own program: it replaces the global operator new. cairo
// allocates with malloc, which this does not count.)
#include <gtest/gtest.h>

#include <cairo.h>
#include <memory>

#include "kantorel_okno.hpp"

#include "counting_allocator.hpp"

namespace {

TEST(EditorAllocation, PaintsAndEventsTakeNoMemory) {
    auto ui = kit::createUIWith(nullptr, 2.0);
    cairo_surface_t* surface = cairo_image_surface_create(
        CAIRO_FORMAT_ARGB32, static_cast<int>(ui->getWidth()), static_cast<int>(ui->getHeight()));
    cairo_t* context = cairo_create(surface);
    ui->display(context);  // the font's first use may set up caches

    const long before = kantorel::testing::allocationCount.load();
    for (float notes : {0.0f, 7.0f, 128.0f}) {
        ui->parameterChanged(17, notes);
        ui->parameterChanged(16, notes / 1.28f);
        ui->display(context);
    }
    kit::MouseEvent press;
    press.button = 1;
    press.press = true;
    press.pos = {400, 600};
    ui->onMouse(press);
    kit::MotionEvent motion;
    motion.pos = {500, 600};
    ui->onMotion(motion);
    kit::MouseEvent release = press;
    release.press = false;
    ui->onMouse(release);
    ui->display(context);
    EXPECT_EQ(kantorel::testing::allocationCount.load() - before, 0);

    cairo_destroy(context);
    cairo_surface_destroy(surface);
}

}  // namespace
