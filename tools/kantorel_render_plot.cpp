// The render's picture: collection while the blocks run, then one drawing after the render.
#include "kantorel_render_plot.hpp"

#include <cairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "canvas.hpp"
#include "decibels.hpp"
#include "text_wrap.hpp"

namespace kantorel::render {

// ---- collection --------------------------------------------------------------------------------

namespace {

// About 80 ms per transform: 4096 points at 44.1 and 48 kHz, so the lowest octave still has a
// few bins per third.
size_t spectrumSize(double sampleRate) {
    // Starts at 256 and doubles until the size reaches 80 ms of audio. At 48 kHz the target is
    // 3840 frames, giving 4096; at 96 kHz it gives 8192; at 8 kHz it gives 1024.
    size_t size = 256;
    while (static_cast<double>(size) < sampleRate * 0.08) size *= 2;
    return size;
}

}  // namespace

PlotRecorder::PlotRecorder(double sampleRate, uint64_t expectedFrames) {
    buildTransformTables(transform_, static_cast<int32_t>(spectrumSize(sampleRate)));
    data_.sampleRate = sampleRate;
    // The level windows are 20 ms long and never shorter than one frame. At 48 kHz that is 960
    // frames.
    data_.windowFrames =
        static_cast<uint32_t>(std::max<long long>(1, std::llround(sampleRate * 0.02)));
    // Reserving one window more than the expected count covers a partial last window, so the
    // vectors normally never grow during the render.
    const size_t windows = static_cast<size_t>(expectedFrames / data_.windowFrames + 1);
    for (int channel = 0; channel < 2; ++channel) {
        data_.peak[channel].reserve(windows);
        data_.rms[channel].reserve(windows);
    }
    const auto size = static_cast<size_t>(transform_.size);
    hann_.resize(size);
    const double pi = 3.14159265358979323846;
    for (size_t index = 0; index < size; ++index) {
        // The window is the periodic Hann (divided by size, not size - 1). Its sum, hannSum_, is
        // what finish uses to scale the spectrum to full-scale-sine units.
        hann_[index] =
            static_cast<float>(0.5 - 0.5 * std::cos(2.0 * pi * static_cast<double>(index) /
                                                    static_cast<double>(size)));
        hannSum_ += hann_[index];
    }
    frame_[0].assign(size, 0.0f);
    frame_[1].assign(size, 0.0f);
    workRe_.resize(size);
    workIm_.resize(size);
    // One bin per frequency from 0 to Nyquist, size / 2 + 1 in all. With 4096 points at 48 kHz,
    // each bin is about 11.7 Hz wide.
    data_.spectrumPower.assign(size / 2 + 1, 0.0);
    data_.binHz = sampleRate / static_cast<double>(size);
}

void PlotRecorder::closeWindow() {
    for (int channel = 0; channel < 2; ++channel) {
        data_.peak[channel].push_back(static_cast<float>(windowPeak_[channel]));
        // The RMS divides by windowFill_, so a partial last window is averaged over the frames it
        // holds. Both callers only reach here with windowFill_ above zero.
        data_.rms[channel].push_back(
            static_cast<float>(std::sqrt(windowSquares_[channel] / windowFill_)));
        windowPeak_[channel] = 0.0;
        windowSquares_[channel] = 0.0;
    }
    windowFill_ = 0;
}

// One Hann-windowed frame of both channels through one complex transform (left as the real part,
// right as the imaginary part): |L[k]|^2 + |R[k]|^2 = (|Z[k]|^2 + |Z[N-k]|^2) / 2.
void PlotRecorder::transformFrame() {
    const auto size = static_cast<size_t>(transform_.size);
    for (size_t index = 0; index < size; ++index) {
        // Left goes into the real part and right into the imaginary part, so one transform serves
        // both channels.
        workRe_[index] = static_cast<double>(frame_[0][index] * hann_[index]);
        workIm_[index] = static_cast<double>(frame_[1][index] * hann_[index]);
    }
    transform(transform_, workRe_.data(), workIm_.data(), false);
    for (size_t bin = 0; bin <= size / 2; ++bin) {
        // Bins 0 and size / 2 are their own mirror. Every other bin pairs with size - bin, which
        // the identity in the comment above needs to separate the two channels' power.
        const size_t mirror = (size - bin) % size;
        data_.spectrumPower[bin] +=
            0.5 * (workRe_[bin] * workRe_[bin] + workIm_[bin] * workIm_[bin] +
                   workRe_[mirror] * workRe_[mirror] + workIm_[mirror] * workIm_[mirror]);
    }
    // Frames do not overlap. The next frame starts filling from index 0 with the audio that
    // follows this one.
    ++transformedFrames_;
    frameFill_ = 0;
}

void PlotRecorder::addAudio(const float* left, const float* right, uint32_t frames) {
    const float* channels[2] = {left, right};
    uint32_t done = 0;
    while (done < frames) {
        // The first pass fills the 20 ms level windows and carries a partial window across calls,
        // so block size does not matter. With 960-frame windows and 512-frame blocks, the first
        // call fills 512, and the second fills 448, closes the window and starts the next with 64.
        const uint32_t span = std::min(frames - done, data_.windowFrames - windowFill_);
        for (int channel = 0; channel < 2; ++channel) {
            double peak = windowPeak_[channel];
            double squares = windowSquares_[channel];
            for (uint32_t frame = done; frame < done + span; ++frame) {
                const double sample = channels[channel][frame];
                peak = std::max(peak, std::fabs(sample));
                squares += sample * sample;
            }
            windowPeak_[channel] = peak;
            windowSquares_[channel] = squares;
        }
        windowFill_ += span;
        done += span;
        if (windowFill_ == data_.windowFrames) closeWindow();
    }
    const auto size = static_cast<uint32_t>(transform_.size);
    done = 0;
    while (done < frames) {
        // The second pass walks the same block again for the spectrum frames, which have their own
        // fill count and close at transform_.size.
        const uint32_t span = std::min(frames - done, size - frameFill_);
        for (int channel = 0; channel < 2; ++channel)
            std::copy_n(channels[channel] + done, span, frame_[channel].begin() + frameFill_);
        frameFill_ += span;
        done += span;
        if (frameFill_ == size) transformFrame();
    }
    // data_.frames counts every frame passed in, including those still in an unfinished window or
    // frame. durationOf uses it for the picture's time axis.
    data_.frames += frames;
}

void PlotRecorder::addReduction(int stage, double seconds, double reductionDb) {
    // Readings are kept in call order. drawReduction walks each stage's list once from the start,
    // so readings are expected in rising time.
    data_.reduction[stage].push_back({seconds, static_cast<float>(reductionDb)});
}

const PlotData& PlotRecorder::finish() {
    // Closes a partial last level window so the end of the render still gets a level point.
    if (windowFill_ > 0) closeWindow();
    // A render shorter than one transform still gets its spectrum, from a zero-padded frame.
    if (transformedFrames_ == 0 && frameFill_ > 0) {
        std::fill(frame_[0].begin() + frameFill_, frame_[0].end(), 0.0f);
        std::fill(frame_[1].begin() + frameFill_, frame_[1].end(), 0.0f);
        transformFrame();
    }
    // A full-scale sine on a bin gives |X| = sum(w) / 2 per channel: scale that to 1, and
    // average the frames and the two channels.
    const double scale =
        transformedFrames_ == 0
            ? 0.0
            : 4.0 / (hannSum_ * hannSum_ * 2.0 * static_cast<double>(transformedFrames_));
    // Worked through: a full-scale sine gives power hannSum² / 4 in each channel. The pair adds
    // two such terms, giving hannSum² / 2 per frame. Multiplying by 4 / (hannSum² · 2 · frames)
    // brings the frame and channel average to 1. With no frames transformed, the scale is 0 and
    // every bin stays 0.
    for (double& power : data_.spectrumPower) power *= scale;
    return data_;
}

std::vector<PlotNote> notesOfEvents(const std::vector<TimedEvent>& events, double endSeconds) {
    std::vector<PlotNote> notes;
    // Each key keeps a queue of indices into notes, so repeated note-ons of one key are closed
    // first in, first out.
    std::array<std::vector<size_t>, 128> sounding;  // open notes of each key, oldest first
    auto endNote = [&](uint8_t key, double seconds) {
        if (sounding[key].empty()) return;
        notes[sounding[key].front()].endSeconds = seconds;
        sounding[key].erase(sounding[key].begin());
    };
    for (const TimedEvent& event : events) {
        // Events shorter than three bytes carry no key and velocity and are skipped. The channel
        // nibble is masked off, so every channel's notes land in one roll.
        if (event.bytes.size() < 3) continue;
        const uint8_t kind = event.bytes[0] & 0xF0;
        const uint8_t key = event.bytes[1] & 0x7F;
        // A note-on with velocity 0 counts as a note-off, as MIDI allows. A note is given
        // endSeconds at first, so a note never released lasts to the end.
        if (kind == 0x90 && event.bytes[2] != 0) {
            sounding[key].push_back(notes.size());
            notes.push_back({event.seconds, endSeconds, key});
        } else if (kind == 0x80 || kind == 0x90) {
            endNote(key, event.seconds);
        } else if (kind == 0xB0 && (event.bytes[1] == 120 || event.bytes[1] == 123)) {
            for (int each = 0; each < 128; ++each)
                while (!sounding[each].empty()) endNote(static_cast<uint8_t>(each), event.seconds);
        }
    }
    return notes;
}

// ---- drawing -----------------------------------------------------------------------------------

namespace {

using kit::Canvas;
using kit::Color;

// The picture is laid out in units, a pixel each in a picture 1200 pixels wide. A wider picture
// scales the units up; a narrower one scales them down only as far as keeps the smallest text
// (labels of 12 units) 11 pixels high, and below that the layout narrows: the panels shorten, and
// the title, headings and legends that no longer fit on a line take more lines.
constexpr double kFullWidth = 1200.0;
// The floor on pixelsPerUnit: 11 / 12 ≈ 0.917.
constexpr double kSmallestTextPixels = 11.0;
constexpr float kLabelSize = 12.0f;
constexpr float kHeadingSize = 15.0f;
constexpr float kTitleSize = 15.0f;
constexpr double kLeft = 74.0;         // the panels' left edge, after the dB labels
constexpr double kRightMargin = 24.0;  // from the panels' right edge to the picture's
constexpr double kTitleTextX = 140.0;  // after "Kantorel"
constexpr double kTitleLineStep = 20.0;
constexpr double kRowStep = 18.0;  // one more line of a heading's legend
// The level panel spans 0 dBFS at its top down to this value at its bottom.
constexpr double kLevelPanelBottomDb = -60.0;

// The editor's palette.
const Color kPanelFill = Color::fromRGB(25, 12, 5);
const Color kBrass = Color::fromRGB(201, 160, 92);
const Color kBrassEdge = Color::fromRGBA(201, 160, 92, 160);
const Color kCream = Color::fromRGB(240, 222, 180);
const Color kLabel = Color::fromRGB(200, 180, 150);
const Color kLamp = Color::fromRGB(120, 255, 120);
const Color kGrid = Color::fromRGBA(240, 222, 180, 30);
const Color kKnobFace = Color::fromRGB(255, 248, 225);

Color withAlpha(Color color, int alpha) {
    color.alpha = static_cast<float>(alpha) / 255.0f;
    return color;
}

float f(double value) { return static_cast<float>(value); }

double levelY(const PlotRect& panel, double db) {
    const double clamped = std::clamp(db, kLevelPanelBottomDb, 0.0);
    // Clamped to 0..-60 dB, so -30 dB lands halfway down and anything quieter sits on the bottom
    // edge.
    return panel.y + panel.height * (clamped / kLevelPanelBottomDb);
}

std::string formatSeconds(double seconds, double step) {
    char text[32];
    // Minutes take over when the step is a minute or more, or from ten minutes on, so 754 s reads
    // "12:34". Steps under a second get one decimal.
    if (step >= 60.0 || seconds >= 600.0)
        std::snprintf(text, sizeof text, "%d:%02d", static_cast<int>(seconds) / 60,
                      static_cast<int>(seconds) % 60);
    else if (step < 1.0)
        std::snprintf(text, sizeof text, "%.1f s", seconds);
    else
        std::snprintf(text, sizeof text, "%.0f s", seconds);
    return text;
}

// The width of a text at a size, in units.
float measure(Canvas& canvas, float size, std::string_view text) {
    canvas.fontSize(size);
    return canvas.textBounds(0, 0, text.data(), text.data() + text.size());
}

// The step between time labels: at most 14 labels, each with room for the widest of them.
double timeStep(Canvas& canvas, double duration, double panelWidth) {
    for (double step :
         {0.1, 0.2, 0.5, 1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0}) {
        // The steps are tried from finest to coarsest. The first that gives at most 14 intervals
        // and leaves the widest label 16 units to spare wins. For 60 s across 1102 units, steps up
        // to 2 s give too many labels; 5 s gives 12 intervals about 92 units apart.
        if (duration / step > 14.0) continue;
        // The last label is the largest multiple of the step within the duration. The epsilon
        // keeps 60 / 0.1 from rounding down to 599.
        const double last = std::floor(duration / step + 1e-9) * step;
        const double widest = measure(canvas, kLabelSize, formatSeconds(last, step));
        if (panelWidth * step / duration >= widest + 16.0) return step;
    }
    // 1200 s is the fallback when no listed step fits. A render shorter than that then shows only
    // the label at 0.
    return 1200.0;
}

struct LegendEntry {
    const char* label;
    Color color;
    bool area;  // a filled swatch; else a line
};

// A legend entry placed: the right end of its label, and the bottom of its line.
struct PlacedEntry {
    LegendEntry entry;
    float right;
    float bottom;
};

// A panel's heading and its legend, placed above it.
struct Heading {
    const char* text = "";
    float x = 0, bottom = 0;
    std::vector<PlacedEntry> legend;
};

// Everything's place, in units.
struct Arrangement {
    double pixelsPerUnit = 1.0;
    double width = kFullWidth;
    double height = 880.0;
    double titleHeight = 40.0;
    std::vector<std::string> titleLines;
    PlotRect level, roll, reduction, spectrum;
    Heading levelHeading, reductionHeading, spectrumHeading;
    double timeStep = 1.0;  // seconds between the time labels of both time panels
};

constexpr double kSwatchWidth = 16.0;
constexpr double kSwatchGap = 8.0;    // between a swatch and its label
constexpr double kEntryGap = 22.0;    // between two entries
constexpr double kHeadingGap = 20.0;  // between a heading and the legend on its line

// Places the legend right to left from the panel's right edge, on the heading's line when all of
// it fits there, else on lines of its own between the heading and the panel. Returns how many
// lines were added.
int placeLegend(Canvas& canvas, const PlotRect& panel, const std::vector<LegendEntry>& entries,
                Heading& heading) {
    const double right = panel.x + panel.width;
    std::vector<double> widths;
    double total = 0.0;
    for (const LegendEntry& entry : entries) {
        // Each entry's width is its label, the gap and the swatch. Entries are placed right to
        // left, so the first entry in a list ends at the panel's right edge.
        widths.push_back(measure(canvas, kLabelSize, entry.label) + kSwatchGap + kSwatchWidth);
        total += widths.back() + (widths.size() > 1 ? kEntryGap : 0.0);
    }
    const double headingRight = heading.x + measure(canvas, kHeadingSize, heading.text);
    // Sharing is decided on the total width of all entries. Since the heading starts at the
    // panel's left edge less 4, a legend that shares the line also fits on one line.
    const bool sharesLine = right - total >= headingRight + kHeadingGap;
    // Lines from the panel upwards: line 0 is just above the panel.
    std::vector<std::vector<size_t>> lines(1);
    double x = right;
    for (size_t index = 0; index < entries.size(); ++index) {
        // A new line starts only when the line already has an entry, so an entry wider than the
        // panel still gets a line of its own.
        if (!lines.back().empty() && x - widths[index] < panel.x - 4) {
            lines.emplace_back();
            x = right;
        }
        lines.back().push_back(index);
        x -= widths[index] + kEntryGap;
    }
    const int added = sharesLine ? 0 : static_cast<int>(lines.size());
    const float lowest = f(panel.y - 10);
    heading.bottom = f(lowest - kRowStep * added);
    heading.legend.clear();
    for (size_t line = 0; line < lines.size(); ++line) {
        const float bottom =
            sharesLine ? heading.bottom : f(lowest - kRowStep * (lines.size() - 1 - line));
        double entryRight = right;
        for (size_t index : lines[line]) {
            heading.legend.push_back({entries[index], f(entryRight), bottom});
            entryRight -= widths[index] + kEntryGap;
        }
    }
    return added;
}

const std::vector<LegendEntry>& levelLegend() {
    // Listed right to left as drawn, so "right RMS" is rightmost and "left peak" leftmost.
    static const std::vector<LegendEntry> entries = {{"right RMS", withAlpha(kLamp, 110), true},
                                                     {"right peak", kLamp, false},
                                                     {"left RMS", withAlpha(kBrass, 170), true},
                                                     {"left peak", kBrass, false}};
    return entries;
}

const std::vector<LegendEntry>& reductionLegend() {
    static const std::vector<LegendEntry> entries = {{"limiter (stage 2)", kLamp, false},
                                                     {"compressor (stage 1)", kBrass, false}};
    return entries;
}

Arrangement arrange(uint32_t width, const std::string& title, double duration) {
    Canvas canvas;
    canvas.loadSharedResources();
    Arrangement a;
    // Width in units is 1200 from a 1200-pixel picture up. Below that the 11 / 12 floor takes
    // over: 600 pixels gives about 0.917 pixels per unit and a layout about 655 units wide, with
    // panels narrower than at full width.
    a.pixelsPerUnit = std::max(width / kFullWidth, kSmallestTextPixels / kLabelSize);
    a.width = width / a.pixelsPerUnit;
    const double panelWidth = a.width - kRightMargin - kLeft;
    canvas.fontSize(kTitleSize);
    a.titleLines = kit::wrapText(canvas, title, a.width - 30.0 - kTitleTextX);
    // 40 units for one title line, plus 20 for each wrapped line after it.
    a.titleHeight = 40.0 + kTitleLineStep * static_cast<double>(a.titleLines.size() - 1);

    // Each panel below the one before, lower by the lines its heading took.
    double y = 12.0 + a.titleHeight + 28.0;
    a.levelHeading = {"Level  ·  peak and RMS per 20 ms, dBFS", f(kLeft - 4), 0, {}};
    a.level = {kLeft, y, panelWidth, 250.0};
    if (const int added = placeLegend(canvas, a.level, levelLegend(), a.levelHeading)) {
        // The first call only learns how many lines the legend takes. The panel is then moved down
        // by that many rows, and the second call places heading and legend against the moved
        // panel.
        a.level.y += kRowStep * added;
        placeLegend(canvas, a.level, levelLegend(), a.levelHeading);
    }
    // The roll sits 4 units under the level panel with no heading of its own. The level panel's
    // time labels go below the roll.
    a.roll = {kLeft, a.level.y + 254.0, panelWidth, 38.0};
    a.reductionHeading = {"Gain reduction  ·  dB, by each dynamics stage", f(kLeft - 4), 0, {}};
    a.reduction = {kLeft, a.roll.y + a.roll.height + 68.0, panelWidth, 140.0};
    if (const int added = placeLegend(canvas, a.reduction, reductionLegend(), a.reductionHeading)) {
        a.reduction.y += kRowStep * added;
        placeLegend(canvas, a.reduction, reductionLegend(), a.reductionHeading);
    }
    a.spectrumHeading = {
        "Spectrum  ·  long-term average, dB (full-scale sine = 0 dB)", f(kLeft - 4), 0, {}};
    a.spectrum = {kLeft, a.reduction.y + a.reduction.height + 72.0, panelWidth, 180.0};
    // A heading too long for its line keeps it (it runs over the legend-free right side).
    placeLegend(canvas, a.spectrum, {}, a.spectrumHeading);
    a.height = a.spectrum.y + a.spectrum.height + 48.0;
    // One step serves both time panels, measured on the shared panel width.
    a.timeStep = timeStep(canvas, duration, panelWidth);
    return a;
}

void drawBackground(Canvas& canvas, const Arrangement& a) {
    canvas.beginPath();
    canvas.rect(0, 0, f(a.width), f(a.height));
    canvas.fillPaint(canvas.linearGradient(0, 0, 0, f(a.height), Color::fromRGB(92, 52, 26),
                                           Color::fromRGB(52, 28, 14)));
    canvas.fill();
    // The editor's grain, carried down the taller picture.
    for (int line = 0; line * 24 < a.height; ++line) {
        const float h = 24.0f * static_cast<float>(line);
        canvas.beginPath();
        canvas.moveTo(0, h + 12);
        canvas.bezierTo(f(a.width * 0.3), h + 4 + 6 * static_cast<float>(line % 3),
                        f(a.width * 0.6), h + 20 - 8 * static_cast<float>(line % 2), f(a.width),
                        h + 10);
        canvas.strokeColor(Color::fromRGBA(0, 0, 0, 28));
        canvas.strokeWidth(2);
        canvas.stroke();
    }
}

void drawPanel(Canvas& canvas, const PlotRect& panel) {
    canvas.beginPath();
    // The panel's frame reaches 4 units beyond the plot rectangle on each side.
    canvas.roundedRect(f(panel.x - 4), f(panel.y - 4), f(panel.width + 8), f(panel.height + 8), 6);
    canvas.fillColor(kPanelFill);
    canvas.fill();
    canvas.strokeColor(kBrassEdge);
    canvas.strokeWidth(1.5f);
    canvas.stroke();
}

void horizontalLine(Canvas& canvas, const PlotRect& panel, double y) {
    canvas.beginPath();
    canvas.moveTo(f(panel.x), f(y));
    canvas.lineTo(f(panel.x + panel.width), f(y));
    canvas.strokeColor(kGrid);
    canvas.strokeWidth(1);
    canvas.stroke();
}

void verticalLine(Canvas& canvas, const PlotRect& panel, double x) {
    canvas.beginPath();
    canvas.moveTo(f(x), f(panel.y));
    canvas.lineTo(f(x), f(panel.y + panel.height));
    canvas.strokeColor(kGrid);
    canvas.strokeWidth(1);
    canvas.stroke();
}

void drawHeading(Canvas& canvas, const Heading& heading) {
    canvas.fontSize(kHeadingSize);
    canvas.fillColor(kCream);
    canvas.textAlign(Canvas::ALIGN_LEFT | Canvas::ALIGN_BOTTOM);
    canvas.text(heading.x, heading.bottom, heading.text);
    for (const PlacedEntry& placed : heading.legend) {
        canvas.fontSize(kLabelSize);
        canvas.fillColor(kLabel);
        canvas.textAlign(Canvas::ALIGN_RIGHT | Canvas::ALIGN_BOTTOM);
        const float y = placed.bottom;
        // The swatch's left edge is found by measuring the label again at label size, the same way
        // placeLegend measured it, so swatch and label meet at the gap.
        const float swatch = placed.right - canvas.textBounds(0, 0, placed.entry.label) -
                             f(kSwatchGap + kSwatchWidth);
        canvas.text(placed.right, y, placed.entry.label);
        canvas.beginPath();
        if (placed.entry.area) {
            canvas.rect(swatch, y - 12, f(kSwatchWidth), 9);
            canvas.fillColor(placed.entry.color);
            canvas.fill();
        } else {
            canvas.moveTo(swatch, y - 7.5f);
            canvas.lineTo(swatch + f(kSwatchWidth), y - 7.5f);
            canvas.strokeColor(placed.entry.color);
            canvas.strokeWidth(2);
            canvas.stroke();
        }
    }
}

void timeAxis(Canvas& canvas, const PlotRect& panel, double duration, double step, double labelY) {
    canvas.fontSize(kLabelSize);
    canvas.fillColor(kLabel);
    canvas.textAlign(Canvas::ALIGN_CENTER | Canvas::ALIGN_TOP);
    // Ticks sit at whole multiples of the step from 0 up to the duration. Each tick draws a grid
    // line in the panel and a label at labelY.
    for (int tick = 0; tick * step <= duration + 1e-9; ++tick) {
        const double seconds = tick * step;
        const double x = panel.x + panel.width * seconds / duration;
        verticalLine(canvas, panel, x);
        canvas.fillColor(kLabel);
        canvas.text(f(x), f(labelY), formatSeconds(seconds, step).c_str());
    }
}

void dbAxis(Canvas& canvas, const PlotRect& panel, double top, double bottom, double step,
            const char* unit) {
    canvas.fontSize(kLabelSize);
    canvas.textAlign(Canvas::ALIGN_RIGHT | Canvas::ALIGN_MIDDLE);
    // Lines start at the first multiple of the step at or above the lower value. For a spectrum
    // from -20 to -120 with a step of 20, that is -120 to -20.
    const double first = std::ceil(std::min(top, bottom) / step) * step;
    for (double value = first; value <= std::max(top, bottom) + 1e-9; value += step) {
        // top maps to the panel's top edge and bottom to its bottom edge, whichever is numerically
        // larger.
        const double y = panel.y + panel.height * (value - top) / (bottom - top);
        horizontalLine(canvas, panel, y);
        char text[32];
        // Writing -0.0 as 0.0 keeps a "-0" label off the axis.
        std::snprintf(text, sizeof text, "%g%s", value == 0.0 ? 0.0 : value, unit);
        canvas.fillColor(kLabel);
        canvas.text(f(panel.x - 10), f(y), text);
    }
}

// Per pixel column of a panel: the first and one-past-last index of the items whose time span
// meets the column, for items of a fixed length in seconds.
struct ColumnSpan {
    size_t first, last;
};
ColumnSpan windowsOfColumn(int column, int columns, double duration, double itemSeconds,
                           size_t count) {
    // Worked through: 10 s across 1102 columns with 20 ms items gives column 0 the span 0..0.0091
    // s, first 0 and last ceil(0.45) = 1.
    const double start = duration * column / columns;
    const double end = duration * (column + 1) / columns;
    size_t first = static_cast<size_t>(start / itemSeconds);
    size_t last = static_cast<size_t>(std::ceil(end / itemSeconds));
    first = std::min(first, count);
    // A column narrower than an item still gets the item it falls in. Past the last item, first
    // equals count and the span is empty.
    last = std::clamp(last, std::min(first + 1, count), count);
    return {first, last};
}

// A closed area under (or, for reduction, above) a trace, and the trace itself.
void drawTrace(Canvas& canvas, const std::vector<std::pair<double, double>>& points, double baseY,
               const Color& fill, const Color& line, float lineWidth) {
    if (points.empty()) return;
    // A zero alpha skips that part, so one call draws only a fill, only a line, or both.
    if (fill.alpha > 0.0f) {
        canvas.beginPath();
        // The fill runs from baseY up to the trace and back down. With baseY at the panel's top,
        // as in drawReduction, the area hangs from the top edge.
        canvas.moveTo(f(points.front().first), f(baseY));
        for (const auto& [x, y] : points) canvas.lineTo(f(x), f(y));
        canvas.lineTo(f(points.back().first), f(baseY));
        canvas.fillColor(fill);
        canvas.fill();
    }
    if (line.alpha > 0.0f) {
        canvas.beginPath();
        canvas.moveTo(f(points.front().first), f(points.front().second));
        for (const auto& [x, y] : points) canvas.lineTo(f(x), f(y));
        canvas.strokeColor(line);
        canvas.strokeWidth(lineWidth);
        canvas.stroke();
    }
}

struct Drawing {
    Canvas& canvas;
    const PlotData& data;
    const Arrangement& arrangement;
    double duration;  // seconds across the time panels
    // The panel width in device pixels, so each point of a trace stands for one pixel column.
    int columns;      // device pixels across a panel
    double scale;     // device pixels per unit
};

void drawLevel(const Drawing& d) {
    const PlotRect& panel = d.arrangement.level;
    const PlotRect& roll = d.arrangement.roll;
    drawPanel(d.canvas, panel);
    drawHeading(d.canvas, d.arrangement.levelHeading);
    dbAxis(d.canvas, panel, 0.0, kLevelPanelBottomDb, 10.0, "");
    timeAxis(d.canvas, panel, d.duration, d.arrangement.timeStep, roll.y + roll.height + 8);
    const double windowSeconds = d.data.windowFrames / d.data.sampleRate;
    const Color colors[2] = {kBrass, kLamp};
    // The right channel first, so the left one's brass lies on top and green shows where the
    // right channel is the louder.
    for (int channel = 1; channel >= 0; --channel) {
        const std::vector<float>& peaks = d.data.peak[channel];
        const std::vector<float>& rms = d.data.rms[channel];
        std::vector<std::pair<double, double>> peakPoints, rmsPoints;
        // Within a column, the peak is the largest window peak, and the RMS is the square root of
        // the mean of the windows' squared RMS. That holds because all windows but the last have
        // the same length.
        for (int column = 0; column < d.columns && !peaks.empty(); ++column) {
            const ColumnSpan span =
                windowsOfColumn(column, d.columns, d.duration, windowSeconds, peaks.size());
            // A column past the last window ends the trace, so a short render does not draw a flat
            // run to the right edge.
            if (span.first >= span.last) break;
            double peak = 0.0, squares = 0.0;
            for (size_t index = span.first; index < span.last; ++index) {
                peak = std::max(peak, static_cast<double>(peaks[index]));
                squares += static_cast<double>(rms[index]) * rms[index];
            }
            // Points are placed at the centre of their pixel column, converted back to units.
            const double x = panel.x + (column + 0.5) / d.scale;
            peakPoints.emplace_back(x, levelY(panel, levelDb(peak)));
            rmsPoints.emplace_back(
                x, levelY(panel, levelDb(std::sqrt(squares /
                                                   static_cast<double>(span.last - span.first)))));
        }
        const double base = panel.y + panel.height;
        // Three layers per channel: a faint peak area, a stronger RMS area (stronger for the left
        // channel), then the peak line on top.
        drawTrace(d.canvas, peakPoints, base, withAlpha(colors[channel], 46), Color{0, 0, 0, 0}, 0);
        drawTrace(d.canvas, rmsPoints, base, withAlpha(colors[channel], channel == 0 ? 170 : 110),
                  Color{0, 0, 0, 0}, 0);
        drawTrace(d.canvas, peakPoints, base, Color{0, 0, 0, 0}, withAlpha(colors[channel], 230),
                  1.2f);
    }
}

void drawRoll(const Drawing& d, const std::vector<PlotNote>& notes) {
    const PlotRect& panel = d.arrangement.roll;
    d.canvas.beginPath();
    d.canvas.rect(f(panel.x), f(panel.y), f(panel.width), f(panel.height));
    d.canvas.fillColor(Color::fromRGBA(25, 12, 5, 200));
    d.canvas.fill();
    if (notes.empty()) return;
    // Rows cover only the keys that occur, from lowest to highest, with the highest at the top. A
    // single key fills the whole roll.
    int lowest = 127, highest = 0;
    for (const PlotNote& note : notes) {
        lowest = std::min<int>(lowest, note.key);
        highest = std::max<int>(highest, note.key);
    }
    const double row = panel.height / (highest - lowest + 1);
    const double minimumWidth = 1.5 / d.scale;
    d.canvas.fillColor(kCream);
    for (const PlotNote& note : notes) {
        const double start = std::min(note.startSeconds, d.duration);
        const double end = std::min(note.endSeconds, d.duration);
        const double x = panel.x + panel.width * start / d.duration;
        // Notes are cut at the duration and drawn at least 1.5 device pixels wide, so a very short
        // note still shows.
        const double width = std::max(minimumWidth, panel.width * (end - start) / d.duration);
        const double y = panel.y + panel.height - (note.key - lowest + 1) * row;
        d.canvas.beginPath();
        d.canvas.rect(f(x), f(y), f(std::min(width, panel.x + panel.width - x)),
                      f(std::max(row - 0.4, 1.0 / d.scale)));
        d.canvas.fill();
    }
}

void drawReduction(const Drawing& d, double rangeDb) {
    const PlotRect& panel = d.arrangement.reduction;
    drawPanel(d.canvas, panel);
    drawHeading(d.canvas, d.arrangement.reductionHeading);
    // The grid step follows the range: 6 dB gives 1, 12 gives 2, 24 gives 5 and 48 gives 10.
    const double step = rangeDb <= 6.0 ? 1.0 : rangeDb <= 12.0 ? 2.0 : rangeDb <= 30.0 ? 5.0 : 10.0;
    dbAxis(d.canvas, panel, 0.0, -rangeDb, step, "");
    timeAxis(d.canvas, panel, d.duration, d.arrangement.timeStep, panel.y + panel.height + 8);
    const Color colors[2] = {kBrass, kLamp};
    for (int stage = 0; stage < 2; ++stage) {
        const std::vector<PlotData::Reading>& readings = d.data.reduction[stage];
        std::vector<std::pair<double, double>> points;
        size_t next = 0;
        double held = 0.0;
        for (int column = 0; column < d.columns; ++column) {
            const double end = d.duration * (column + 1) / d.columns;
            // The deepest reading of the column, or the last one before it when blocks are longer
            // than a column.
            bool any = false;
            double deepest = 0.0;
            // Readings are consumed in order with next. Each is used by the first column that ends
            // after its time.
            while (next < readings.size() && readings[next].seconds < end) {
                deepest = any ? std::max(deepest, static_cast<double>(readings[next].reductionDb))
                              : readings[next].reductionDb;
                any = true;
                ++next;
            }
            // A column with no reading keeps the previous column's value. Before the first
            // reading, that value is 0 dB.
            if (any) held = deepest;
            const double x = panel.x + (column + 0.5) / d.scale;
            // Reduction is drawn downward from the top edge in proportion to the range, and values
            // beyond the range are clamped to the bottom.
            points.emplace_back(x, panel.y + panel.height * std::min(held, rangeDb) / rangeDb);
        }
        drawTrace(d.canvas, points, panel.y, withAlpha(colors[stage], stage == 0 ? 120 : 90),
                  withAlpha(colors[stage], 240), 1.2f);
    }
}

void drawSpectrum(const Drawing& d) {
    const PlotRect& panel = d.arrangement.spectrum;
    drawPanel(d.canvas, panel);
    drawHeading(d.canvas, d.arrangement.spectrumHeading);
    const double nyquist = d.data.sampleRate / 2.0;
    const double lowHz = 20.0;
    // The frequency axis is logarithmic from 20 Hz to Nyquist. At 48 kHz, span = ln(1200), about
    // 7.09.
    const double span = std::log(nyquist / lowHz);
    const std::vector<double>& power = d.data.spectrumPower;
    double loudest = kLevelFloorDb;
    // Bin 0 and bins below 20 Hz are left out of the loudest-level search, so DC does not set the
    // scale.
    for (size_t bin = 1; bin < power.size(); ++bin)
        if (bin * d.data.binHz >= lowHz)
            loudest = std::max(loudest, 10.0 * std::log10(power[bin] + 1e-30));
    // The top is the loudest level rounded up to a multiple of 10 dB, kept between -150 and 0. For
    // example, -23.4 dB gives a top of -20 and a bottom of -120.
    const double top = std::min(0.0, std::max(-150.0, std::ceil(loudest / 10.0) * 10.0));
    const double bottom = top - 100.0;
    dbAxis(d.canvas, panel, top, bottom, 20.0, "");

    d.canvas.fontSize(kLabelSize);
    d.canvas.textAlign(Canvas::ALIGN_CENTER | Canvas::ALIGN_TOP);
    // A label that would touch the one before it (in a narrow picture) is left out; its grid
    // line stays.
    float labelsEnd = -1e9f;
    for (double hz : {20.0, 50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0, 20000.0,
                      50000.0, 100000.0}) {
        // Only frequencies up to Nyquist get a grid line, so at 48 kHz the list stops after 20k.
        if (hz > nyquist) break;
        const double x = panel.x + panel.width * std::log(hz / lowHz) / span;
        verticalLine(d.canvas, panel, x);
        char text[16];
        if (hz >= 1000.0)
            std::snprintf(text, sizeof text, "%gk", hz / 1000.0);
        else
            std::snprintf(text, sizeof text, "%g", hz);
        float box[4];
        d.canvas.textBounds(f(x), f(panel.y + panel.height + 8), text, nullptr, box);
        // The label box is measured before drawing. A label starting within 8 units of the last
        // one drawn is skipped, and only drawn labels advance labelsEnd.
        if (box[0] < labelsEnd + 8.0f) continue;
        labelsEnd = box[2];
        d.canvas.fillColor(kLabel);
        d.canvas.text(f(x), f(panel.y + panel.height + 8), text);
    }
    d.canvas.textAlign(Canvas::ALIGN_RIGHT | Canvas::ALIGN_TOP);
    d.canvas.text(f(panel.x + panel.width), f(panel.y + panel.height + 24), "Hz");

    // Per column: the mean power of the bins inside it, or the power between the two nearest
    // bins where the bins are wider than a column.
    std::vector<std::pair<double, double>> points;
    // The power.size() > 2 guard keeps power.size() - 2 below from wrapping.
    for (int column = 0; column < d.columns && power.size() > 2; ++column) {
        const double fromHz = lowHz * std::exp(span * column / d.columns);
        const double toHz = lowHz * std::exp(span * (column + 1) / d.columns);
        const double from = fromHz / d.data.binHz;
        const double to = toHz / d.data.binHz;
        double value = 0.0;
        const size_t firstBin = static_cast<size_t>(std::ceil(from));
        const size_t lastBin = std::min(static_cast<size_t>(std::floor(to)), power.size() - 1);
        // The mean is used only when the column covers at least one whole bin width and holds a
        // bin. Otherwise the value is interpolated in bin index at the middle of the column. At 48
        // kHz, column 0 spans about 1.71 to 1.72 bins, so it is interpolated between bins 1 and 2.
        if (firstBin <= lastBin && to - from >= 1.0) {
            for (size_t bin = firstBin; bin <= lastBin; ++bin) value += power[bin];
            value /= static_cast<double>(lastBin - firstBin + 1);
        } else {
            const double at = std::min(0.5 * (from + to), static_cast<double>(power.size() - 1));
            const size_t below = std::min(static_cast<size_t>(at), power.size() - 2);
            const double fraction = at - static_cast<double>(below);
            value = power[below] * (1.0 - fraction) + power[below + 1] * fraction;
        }
        // The 1e-30 keeps log10 finite for silent bins, and the value is clamped into the panel's
        // 100 dB range.
        const double db = std::clamp(10.0 * std::log10(value + 1e-30), bottom, top);
        points.emplace_back(panel.x + (column + 0.5) / d.scale,
                            panel.y + panel.height * (db - top) / (bottom - top));
    }
    drawTrace(d.canvas, points, panel.y + panel.height, withAlpha(kBrass, 110),
              withAlpha(kKnobFace, 235), 1.2f);
}

void drawTitle(Canvas& canvas, const Arrangement& a) {
    canvas.beginPath();
    // The title bar is 14 units in from each side and 12 from the top, and grows with the number
    // of wrapped title lines.
    canvas.roundedRect(14, 12, f(a.width - 28), f(a.titleHeight), 6);
    canvas.fillPaint(canvas.linearGradient(
        0, 12, 0, f(12 + a.titleHeight), Color::fromRGB(120, 74, 38), Color::fromRGB(78, 44, 20)));
    canvas.fill();
    canvas.strokeColor(kBrassEdge);
    canvas.strokeWidth(1.5f);
    canvas.stroke();
    canvas.fontSize(22);
    canvas.fillColor(kCream);
    canvas.textAlign(Canvas::ALIGN_LEFT | Canvas::ALIGN_MIDDLE);
    canvas.text(30, 32, "Kantorel");
    canvas.fontSize(kTitleSize);
    canvas.fillColor(Color::fromRGB(230, 210, 170));
    // Wrapped title lines start at the line of the "Kantorel" name and step down 20 units each.
    for (size_t line = 0; line < a.titleLines.size(); ++line)
        canvas.text(f(kTitleTextX), f(32 + kTitleLineStep * static_cast<double>(line)),
                    a.titleLines[line].c_str());
}

double reductionRange(const PlotData& data) {
    double deepest = 0.0;
    for (const auto& readings : data.reduction)
        for (const PlotData::Reading& reading : readings)
            deepest = std::max(deepest, static_cast<double>(reading.reductionDb));
    double range = 6.0;
    // The smallest of 6, 12, 24 and 48 dB that covers the deepest reading is chosen. Anything
    // deeper than 48 leaves the range at 48, and drawReduction clamps the trace there.
    for (double candidate : {6.0, 12.0, 24.0, 48.0})
        if ((range = candidate) >= deepest) break;
    return range;
}

PlotRect scaled(const PlotRect& rect, double scale) {
    // Converts a rectangle in units to device pixels.
    return {rect.x * scale, rect.y * scale, rect.width * scale, rect.height * scale};
}

double durationOf(const PlotData& data) {
    const double seconds = static_cast<double>(data.frames) / data.sampleRate;
    // A render with no frames is given 1 s, so the time mappings never divide by zero.
    return seconds > 0.0 ? seconds : 1.0;
}

}  // namespace

PlotLayout plotLayout(uint32_t width, const PlotData& data, const std::string& title) {
    // Uses the same arrange call as drawRenderPlot with the same width, title and duration, so
    // these rectangles match the drawn picture in device pixels.
    const Arrangement a = arrange(width, title, durationOf(data));
    PlotLayout layout;
    layout.width = static_cast<int>(width);
    // The height in pixels is rounded from units the same way as in drawRenderPlot.
    layout.height = static_cast<int>(std::lround(a.height * a.pixelsPerUnit));
    layout.pixelsPerUnit = a.pixelsPerUnit;
    layout.level = scaled(a.level, a.pixelsPerUnit);
    layout.roll = scaled(a.roll, a.pixelsPerUnit);
    layout.reduction = scaled(a.reduction, a.pixelsPerUnit);
    layout.spectrum = scaled(a.spectrum, a.pixelsPerUnit);
    layout.reductionRangeDb = reductionRange(data);
    return layout;
}

cairo_surface_t* drawRenderPlot(const PlotData& data, const std::vector<PlotNote>& notes,
                                const std::string& title, uint32_t width,
                                std::vector<kit::CanvasCall>* recording) {
    const double duration = durationOf(data);
    const Arrangement a = arrange(width, title, duration);
    const int height = static_cast<int>(std::lround(a.height * a.pixelsPerUnit));
    // The surface is returned to the caller, who holds its reference. Only the drawing context is
    // destroyed here.
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), height);
    cairo_t* context = cairo_create(surface);
    Canvas canvas;
    canvas.setRecording(recording);
    canvas.beginFrame(context);
    canvas.loadSharedResources();
    // After this scale, every drawing call works in units, while Drawing.columns and scale convert
    // to device pixels where a trace needs one point per pixel.
    canvas.scale(f(a.pixelsPerUnit), f(a.pixelsPerUnit));
    const Drawing drawing{canvas,
                          data,
                          a,
                          duration,
                          static_cast<int>(std::lround(a.level.width * a.pixelsPerUnit)),
                          a.pixelsPerUnit};
    // Painting order matters: the background first, then the title and panels over it. Within
    // drawLevel and drawReduction, the panel and grid are drawn before the traces.
    drawBackground(canvas, a);
    drawTitle(canvas, a);
    drawLevel(drawing);
    drawRoll(drawing, notes);
    drawReduction(drawing, reductionRange(data));
    drawSpectrum(drawing);
    canvas.endFrame();
    cairo_destroy(context);
    // Flushed so pending drawing reaches the image data before the caller reads or writes it.
    cairo_surface_flush(surface);
    return surface;
}

}  // namespace kantorel::render
