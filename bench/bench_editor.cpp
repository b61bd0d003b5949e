// One paint of the editor into an image, at scale 1 (720 x 340) and 2 (1440 x 680): the whole
// picture is drawn on every paint, so this is the cost of each repaint while a slider moves.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include "ui.hpp"

namespace {

void paintEditor(benchmark::State& state) {
    const double scale = static_cast<double>(state.range(0));
    auto ui = kit::createUIWith(nullptr, scale);
    cairo_surface_t* surface = cairo_image_surface_create(
        CAIRO_FORMAT_RGB24, static_cast<int>(ui->getWidth()), static_cast<int>(ui->getHeight()));
    cairo_t* context = cairo_create(surface);
    int notes = 0;
    for (auto _ : state) {
        ui->parameterChanged(17, static_cast<float>(notes++ & 7));  // a changing counter
        ui->display(context);
        cairo_surface_flush(surface);
    }
    cairo_destroy(context);
    cairo_surface_destroy(surface);
}
BENCHMARK(paintEditor)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
