// kantorel-render's picture of a render: level over time with the notes under it, the dynamics
// stages' gain reduction over time, and the long-term average spectrum, drawn with the kit's
// canvas in the editor's colours.
//
// Allocation: PlotRecorder sizes its buffers in its constructor (and grows its per-window lists
// past the expected length only if the render runs longer); drawing allocates freely.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kantorel_render.hpp"
#include "room_transform.hpp"

typedef struct _cairo_surface cairo_surface_t;

namespace kit {
struct CanvasCall;
}

namespace kantorel::render {

// What the picture shows, collected while rendering.
struct PlotData {
    double sampleRate = 48000.0;
    uint64_t frames = 0;          // frames of the file
    uint32_t windowFrames = 960;  // 20 ms
    // Per 20 ms window of the file, linear: peak magnitude and RMS of each channel.
    std::vector<float> peak[2];
    std::vector<float> rms[2];
    // Each stage's gain reduction in dB, read from the stage after each block, at the file time
    // its gain reaches the output.
    struct Reading {
        double seconds;
        float reductionDb;
    };
    std::vector<Reading> reduction[2];
    // Mean power per FFT bin of both channels, scaled so that a full-scale sine reads 1.
    std::vector<double> spectrumPower;
    double binHz = 0.0;
};

class PlotRecorder {
public:
    PlotRecorder(double sampleRate, uint64_t expectedFrames);

    // The file's audio, in order. [render loop]
    void addAudio(const float* left, const float* right, uint32_t frames);
    void addReduction(int stage, double seconds, double reductionDb);
    // Closes the last window and spectrum frame; call once, after the last addAudio.
    const PlotData& finish();

private:
    void closeWindow();
    void transformFrame();

    PlotData data_;
    uint32_t windowFill_ = 0;
    double windowPeak_[2] = {0.0, 0.0};
    double windowSquares_[2] = {0.0, 0.0};
    RoomTransform transform_;  // the engine's transform, at the spectrum's size
    std::vector<float> hann_;
    double hannSum_ = 0.0;
    std::vector<float> frame_[2];
    uint32_t frameFill_ = 0;
    uint64_t transformedFrames_ = 0;
    std::vector<double> workRe_, workIm_;
};

// A note as the piano roll shows it, in seconds of the file.
struct PlotNote {
    double startSeconds = 0.0;
    double endSeconds = 0.0;
    uint8_t key = 0;
};

// Pairs each note-on with the next note-off of its key (every channel plays the one keyboard;
// controllers 120 and 123 end every note); a note still held at the end lasts to endSeconds.
std::vector<PlotNote> notesOfEvents(const std::vector<TimedEvent>& events, double endSeconds);

// Where the panels are, in pixels, for a picture of a width and a title; the height follows from
// them. Down to about 1100 pixels the picture is the 1200-pixel one scaled; a narrower one keeps
// its text at a readable size and narrows its panels instead, giving the title, headings and
// legends that no longer fit on a line more lines (a title that fits on one line leaves the
// layout as it is without one).
struct PlotRect {
    double x = 0.0, y = 0.0, width = 0.0, height = 0.0;
};
struct PlotLayout {
    int width = 0;
    int height = 0;
    double pixelsPerUnit = 1.0;  // the drawing's scale: a label's size of 12 units times this
    PlotRect level;              // -60..0 dBFS, bottom to top
    PlotRect roll;               // the notes, under the level panel's time axis
    PlotRect reduction;          // 0 dB at the top, more reduction further down
    PlotRect spectrum;
    double reductionRangeDb = 6.0;  // the depth of the reduction panel (depends on the data)
};
PlotLayout plotLayout(uint32_t width, const PlotData& data, const std::string& title = {});

// The picture on a new image surface, which the caller destroys. With a recording, every canvas
// call is appended to it as well.
cairo_surface_t* drawRenderPlot(const PlotData& data, const std::vector<PlotNote>& notes,
                                const std::string& title, uint32_t width,
                                std::vector<kit::CanvasCall>* recording = nullptr);

}  // namespace kantorel::render
