// KantorelOkno: the organ's editor window, its parameter mirror, drawing and mouse handling.
// [UI thread] for every entry point.
#pragma once

#include "okno_layout.hpp"
#include "parameters.hpp"
#include "kantorel_identity.hpp"
#include "ui.hpp"

#include <array>
#include <cstdint>

namespace kantorel {

class KantorelOkno : public kit::UI {
public:
    // The size at scale 1, as the plug-in's identity tells the host.
    static constexpr uint32_t kWidth = kIdentity.editorWidth;
    static constexpr uint32_t kHeight = kIdentity.editorHeight;

    // Slider being dragged; the values are those the editor has always kept in its field.
    enum class DragMode : int32_t { none = 0, volume = 1, reverb = 2 };

    KantorelOkno();
    ~KantorelOkno() override;

    bool onMouse(const kit::MouseEvent& event) override;
    bool onMotion(const kit::MotionEvent& event) override;
    void onNanoDisplay() override;
    void parameterChanged(uint32_t index, float value) override;

    // Read access to the mirror, for the programs and tests that show or check it.
    bool isStopOn(uint32_t stop) const noexcept { return stop < stopOn_.size() && stopOn_[stop]; }
    float volumeValue() const noexcept { return volume_; }
    float reverbSizeValue() const noexcept { return reverbSize_; }
    bool isReverbOn() const noexcept { return reverbOn_; }
    int32_t heldNotesValue() const noexcept { return heldNotes_; }
    DragMode dragModeValue() const noexcept { return dragMode_; }

private:
    LogicalPoint toLogical(const kit::Point& pixels) const noexcept;
    // One complete edit gesture carrying a switch's new state.
    void sendSwitch(uint32_t index, bool on);

    // The mirror starts where a new plug-in starts: at the parameters' defaults (the stops' are
    // set by the constructor).
    std::array<bool, kStopCount> stopOn_{};
    float volume_ = kParameterTable[kParameterVolume].defaultValue;          // percent, 0..100
    float reverbSize_ = kParameterTable[kParameterReverbSize].defaultValue;  // percent, 0..100
    bool reverbOn_ = kParameterTable[kParameterReverbOn].defaultValue > 0.5f;
    int32_t heldNotes_ = 0;
    DragMode dragMode_ = DragMode::none;
};

}  // namespace kantorel
