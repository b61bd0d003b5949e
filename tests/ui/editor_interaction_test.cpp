// The editor's mouse handling and parameter mirror: what it asks of its host and how its fields
// change, as a table of event sequences.
#include "kantorel_okno.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace kantorel {
// Failures name the drag mode by its number rather than by its bytes.
void PrintTo(KantorelOkno::DragMode mode, std::ostream* out) {
    *out << "drag mode " << static_cast<int>(mode);
}
}  // namespace kantorel

namespace {

using kantorel::KantorelOkno;
using Drag = KantorelOkno::DragMode;

// Every host call as one line of text.
struct LogHost : kit::UIHost {
    // Lines read "begin 16" or "end 16"; values are printed with %g, so 50.0 appears as "set 16
    // 50".
    void editParameter(uint32_t index, bool started) override {
        log.push_back((started ? "begin " : "end ") + std::to_string(index));
    }
    void setParameterValue(uint32_t index, float value) override {
        char line[64];
        std::snprintf(line, sizeof line, "set %u %g", index, value);
        log.push_back(line);
    }
    void repaint() override { log.push_back("repaint"); }
    // Size changes leave no line, so the logs hold only edits, values and repaints.
    void sizeChanged(uint32_t, uint32_t) override {}
    std::vector<std::string> log;
};

// One step: a mouse press/release of a button, a motion, or a value from the host.
struct Step {
    // The helpers below fill the members in declaration order: kind, x, y, index, delivered,
    // button, handled.
    enum Kind { press, release, motion, value } kind;
    double x = 0, y = 0;  // pixels (press, release, motion)
    uint32_t index = 0;   // value
    float delivered = 0;  // value
    uint32_t button = 1;
    // handled is compared only for mouse steps; value steps carry true, which run ignores.
    bool handled = true;  // expected result of a mouse step
};

// button defaults to 1; 3 gives the right-button case.
Step press(double x, double y, bool handled = true, uint32_t button = 1) {
    return {Step::press, x, y, 0, 0, button, handled};
}
Step release(double x, double y, bool handled = true) {
    return {Step::release, x, y, 0, 0, 1, handled};
}
Step motion(double x, double y, bool handled = true) {
    return {Step::motion, x, y, 0, 0, 1, handled};
}
Step value(uint32_t index, float delivered) {
    return {Step::value, 0, 0, index, delivered, 1, true};
}

// The defaults are a fresh editor's state: volume 70, reverb size 33 with the room on, no held
// notes and no drag. Each case lists a full set of fields only when it changes one.
struct Expected {
    float volume = 70;
    float reverbSize = 33;
    bool reverbOn = true;
    int32_t heldNotes = 0;
    Drag dragMode = Drag::none;
};

// stopsOn lists the stops expected on after the steps; a fresh editor has only stop 1 on, hence
// the default.
struct Case {
    const char* name;
    double scaleFactor;
    std::vector<Step> setup;  // run first; its host calls are not checked
    std::vector<Step> steps;
    std::vector<std::string> log;
    Expected fields;
    std::vector<int> stopsOn = {1};
};

// Mouse steps become kit events, and their return value is checked against step.handled; value
// steps call parameterChanged, which returns nothing to check. name labels any failure with its
// case.
void run(kit::UI& ui, const Step& step, const char* name) {
    switch (step.kind) {
    case Step::press:
    case Step::release: {
        kit::MouseEvent event;
        event.button = step.button;
        event.press = step.kind == Step::press;
        event.pos = {step.x, step.y};
        EXPECT_EQ(ui.onMouse(event), step.handled)
            << name << ": " << (event.press ? "press" : "release") << " at " << step.x << ","
            << step.y;
        break;
    }
    case Step::motion: {
        kit::MotionEvent event;
        event.pos = {step.x, step.y};
        EXPECT_EQ(ui.onMotion(event), step.handled) << name << ": motion";
        break;
    }
    case Step::value: ui.parameterChanged(step.index, step.delivered); break;
    }
}

// Volume sends a value on press and on every motion, and release ends the edit without one. The
// reverb size only repaints while dragged, ignores host sizes meanwhile and sends its last value
// once, at release, wherever the release is. Held notes redraw only when the whole count changes,
// and 2.9 becomes 2.
TEST(EditorInteraction, EventsToHostCallsAndFields) {
    using V = std::vector<std::string>;
    // Coordinates are window pixels, equal to layout units at factor 1. Stops sit 85 apart from
    // (60, 112) with an inclusive radius of 35. Both slider tracks lie in a strip from y 288 to
    // 316, borders excluded: volume spans x 110..290, so x 200 gives (200 - 110) / 180 * 100 = 50,
    // and reverb spans 492..662, so x 577 also gives 50. Values outside a track clamp to 0 or 100.
    // At factor 2 every pixel is halved first.
    const std::vector<Case> cases = {
        {"stop 0 knob centre",
         1,
         {},
         {press(60, 112)},
         V{"begin 0", "set 0 1", "end 0", "repaint"},
         {},
         {0, 1}},
        {"stop 0 rim at exactly 35 units",
         1,
         {},
         {press(95, 112)},
         V{"begin 0", "set 0 1", "end 0", "repaint"},
         {},
         {0, 1}},
        {"just beyond the rim", 1, {}, {press(95.01, 112, false)}, V{}, {}, {1}},
        {"stop 1 switches off",
         1,
         {},
         {press(145, 112 + 35)},
         V{"begin 1", "set 1 0", "end 1", "repaint"},
         {},
         {}},
        {"stop 15 in row 1",
         1,
         {},
         {press(655, 222)},
         V{"begin 15", "set 15 1", "end 15", "repaint"},
         {},
         {1, 15}},
        {"strip top border excluded", 1, {}, {press(200, 288, false)}, V{}, {}, {1}},
        {"strip bottom border excluded", 1, {}, {press(200, 316, false)}, V{}, {}, {1}},
        {"volume drag starts inside the strip",
         1,
         {},
         {press(200, 289)},
         V{"begin 16", "set 16 50", "repaint"},
         {50, 33, true, 0, Drag::volume}},
        {"volume clamped at 0 left of the track",
         1,
         {},
         {press(100, 300)},
         V{"begin 16", "set 16 0", "repaint"},
         {0, 33, true, 0, Drag::volume}},
        {"volume clamped at 100 right of the track",
         1,
         {},
         {press(300, 300)},
         V{"begin 16", "set 16 100", "repaint"},
         {100, 33, true, 0, Drag::volume}},
        {"volume drag: motion sends, release ends without a value",
         1,
         {},
         {press(200, 300), motion(290, 900), motion(-40, -40), release(500, 500)},
         V{"begin 16", "set 16 50", "repaint", "set 16 100", "repaint", "set 16 0", "repaint",
           "end 16"},
         {0, 33, true, 0, Drag::none}},
        {"reverb drag sends the size once, at release",
         1,
         {},
         {press(577, 300), motion(662, 10), motion(700, 300), release(0, 0)},
         V{"begin 18", "repaint", "repaint", "repaint", "set 18 100", "end 18"},
         {70, 100, true, 0, Drag::none}},
        {"host reverb sizes are ignored while dragged, then apply again",
         1,
         {},
         {press(577, 300), value(18, 10), release(577, 300), value(18, 20)},
         V{"begin 18", "repaint", "repaint", "set 18 50", "end 18", "repaint"},
         {70, 20, true, 0, Drag::none}},
        {"dimmed reverb slider does nothing",
         1,
         {value(19, 0)},
         {press(577, 300, false)},
         V{},
         {70, 33, false, 0, Drag::none}},
        {"switch turns the room on",
         1,
         {value(19, 0)},
         {press(395, 302)},
         V{"begin 19", "set 19 1", "end 19", "repaint"},
         {}},
        {"switch label turns the room off",
         1,
         {},
         {press(470, 302)},
         V{"begin 19", "set 19 0", "end 19", "repaint"},
         {70, 33, false, 0, Drag::none}},
        {"gap between volume and switch", 1, {}, {press(340, 302, false)}, V{}, {}},
        {"release without a drag", 1, {}, {release(200, 300, false)}, V{}, {}},
        {"motion without a drag", 1, {}, {motion(200, 300, false)}, V{}, {}},
        {"right button on a knob", 1, {}, {press(60, 112, false, 3)}, V{}, {}},
        {"held notes redraw only on change",
         1,
         {},
         {value(17, 3), value(17, 3), value(17, 2.9f)},
         V{"repaint", "repaint"},
         {70, 33, true, 2, Drag::none}},
        {"other values always redraw",
         1,
         {},
         {value(16, 40), value(0, 0.5f), value(19, 0.51f), value(42, 1)},
         V{"repaint", "repaint", "repaint", "repaint"},
         {40, 33, true, 0, Drag::none},
         {1}},
        {"1440 px window: stop 0 centre at pixel (120, 224)",
         2,
         {},
         {press(120, 224)},
         V{"begin 0", "set 0 1", "end 0", "repaint"},
         {},
         {0, 1}},
        {"1440 px window: volume from doubled pixels",
         2,
         {},
         {press(400, 600)},
         V{"begin 16", "set 16 50", "repaint"},
         {50, 33, true, 0, Drag::volume}},
    };
    // Each case gets a new host and editor. Setup steps run first and the log is then cleared, so
    // only the steps' host calls are compared, while all fields are checked at the end.
    for (const Case& c : cases) {
        LogHost host;
        auto ui = kit::createUIWith(&host, c.scaleFactor);
        auto* editor = dynamic_cast<KantorelOkno*>(ui.get());
        ASSERT_NE(editor, nullptr);
        for (const Step& step : c.setup) run(*ui, step, c.name);
        host.log.clear();
        for (const Step& step : c.steps) run(*ui, step, c.name);
        EXPECT_EQ(host.log, c.log) << c.name;
        EXPECT_FLOAT_EQ(editor->volumeValue(), c.fields.volume) << c.name;
        EXPECT_FLOAT_EQ(editor->reverbSizeValue(), c.fields.reverbSize) << c.name;
        EXPECT_EQ(editor->isReverbOn(), c.fields.reverbOn) << c.name;
        EXPECT_EQ(editor->heldNotesValue(), c.fields.heldNotes) << c.name;
        EXPECT_EQ(editor->dragModeValue(), c.fields.dragMode) << c.name;
        // Every stop 0..15 is checked, so a click that flips the wrong stop fails even when the
        // log looks right.
        for (uint32_t stop = 0; stop < 16; ++stop) {
            const bool expected = std::find(c.stopsOn.begin(), c.stopsOn.end(),
                                            static_cast<int>(stop)) != c.stopsOn.end();
            EXPECT_EQ(editor->isStopOn(stop), expected) << c.name << ": stop " << stop;
        }
    }
}

// Drawing and hit testing read one layout: every shape as recorded answers the mouse where it is
// drawn. Each stop's rim at its rightmost point, both ends of each slider's track (0 and 100),
// and the middle of the room's check box.
TEST(EditorInteraction, DrawnShapesAnswerWhereTheyAreDrawn) {
    LogHost host;
    auto ui = kit::createUIWith(&host, 1.0);
    auto* editor = dynamic_cast<KantorelOkno*>(ui.get());
    ASSERT_NE(editor, nullptr);
    // Records one paint as the drawing tests do, detaching the recording before calls is read.
    std::vector<kit::CanvasCall> calls;
    ui->setRecording(&calls);
    ui->display(nullptr);
    ui->setRecording(nullptr);

    std::vector<std::vector<float>> rims, tracksAndFills, boxes;
    for (const kit::CanvasCall& call : calls) {
        // Shapes are picked by size: circles of radius 35 are the stop rims, rounded rectangles 8
        // high are the slider tracks and fills, and those 18 high are the room's check box.
        if (call.op == "circle" && call.args[2] == 35) rims.push_back(call.args);
        if (call.op == "roundedRect" && call.args[3] == 8) tracksAndFills.push_back(call.args);
        if (call.op == "roundedRect" && call.args[3] == 18) boxes.push_back(call.args);
    }
    ASSERT_EQ(rims.size(), 16u);
    ASSERT_EQ(tracksAndFills.size(), 4u);  // each track, then its fill
    ASSERT_EQ(boxes.size(), 1u);

    // Press, then release at the same point; the release is expected handled only if the press
    // started a drag, since a stop or the box leaves none.
    auto click = [&](double x, double y) {
        host.log.clear();
        run(*ui, press(x, y), "drawn shape");
        run(*ui, release(x, y, editor->dragModeValue() != Drag::none), "drawn shape");
        return host.log;
    };
    using V = std::vector<std::string>;
    for (size_t stop = 0; stop < rims.size(); ++stop) {
        // The rightmost rim point, centre x + 35, counts as a hit, so each click must begin an
        // edit of that stop's own index.
        const auto log = click(rims[stop][0] + 35, rims[stop][1]);
        ASSERT_FALSE(log.empty()) << "stop " << stop;
        EXPECT_EQ(log.front(), "begin " + std::to_string(stop));
    }
    const std::vector<float>& volume = tracksAndFills[0];
    // The track's middle row, y + height / 2 = 298 + 4 = 302, serves both sliders.
    const float sliderY = volume[1] + volume[3] / 2;
    EXPECT_EQ(click(volume[0], sliderY), (V{"begin 16", "set 16 0", "repaint", "end 16"}));
    EXPECT_EQ(click(volume[0] + volume[2], sliderY),
              (V{"begin 16", "set 16 100", "repaint", "end 16"}));
    // Index 2 is the reverb track, which follows the volume track and its fill.
    const std::vector<float>& reverb = tracksAndFills[2];
    // The reverb slider logs its repaint first, because it sends its value only at release.
    EXPECT_EQ(click(reverb[0], sliderY), (V{"begin 18", "repaint", "set 18 0", "end 18"}));
    EXPECT_EQ(click(reverb[0] + reverb[2], sliderY),
              (V{"begin 18", "repaint", "set 18 100", "end 18"}));
    const std::vector<float>& box = boxes[0];
    // The room starts on, so a click in the middle of the box turns it off.
    EXPECT_EQ(click(box[0] + box[2] / 2, box[1] + box[3] / 2),
              (V{"begin 19", "set 19 0", "end 19", "repaint"}));
}

}  // namespace
