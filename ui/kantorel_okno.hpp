// KantorelOkno: the organ's editor window, its parameter mirror, drawing and mouse handling.
// [UI thread] for every entry point.
#pragma once

#include "ui.hpp"

#include <array>
#include <cstdint>

namespace kantorel {

class KantorelOkno : public kit::UI {
public:
    static constexpr uint32_t kWidth = 720;
    static constexpr uint32_t kHeight = 340;

    // Parameter indices this editor shows (0..15 are the stops).
    static constexpr uint32_t kVolumeIndex = 16;
    static constexpr uint32_t kHeldNotesIndex = 17;
    static constexpr uint32_t kReverbSizeIndex = 18;
    static constexpr uint32_t kReverbOnIndex = 19;

    // Slider being dragged.
    static constexpr int32_t kDragNone = 0;
    static constexpr int32_t kDragVolume = 1;
    static constexpr int32_t kDragReverb = 2;

    KantorelOkno();
    ~KantorelOkno() override;

    bool onMouse(const kit::MouseEvent& event) override;
    bool onMotion(const kit::MotionEvent& event) override;
    void onNanoDisplay() override;
    void parameterChanged(uint32_t index, float value) override;

    // Read access to the mirror, for the programs and tests that show or check it.
    bool isStopOn(uint32_t stop) const noexcept { return stop < stopOn.size() && stopOn[stop]; }
    float volumeValue() const noexcept { return volume; }
    float reverbSizeValue() const noexcept { return reverbSize; }
    bool isReverbOn() const noexcept { return reverbOn; }
    int32_t heldNotesValue() const noexcept { return heldNotes; }
    int32_t dragModeValue() const noexcept { return dragMode; }

private:
    struct LogicalPoint {
        float x;
        float y;
    };
    LogicalPoint toLogical(const kit::Point& pixels) const noexcept;

    std::array<bool, 16> stopOn{};
    float volume = 70.0f;       // percent, 0..100
    float reverbSize = 33.0f;   // percent, 0..100
    bool reverbOn = true;
    int32_t heldNotes = 0;
    int32_t dragMode = kDragNone;
};

}  // namespace kantorel
