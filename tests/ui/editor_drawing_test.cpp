// The editor's drawing, read from the canvas's recording of its calls and from pixels of the
// snapshot image.
#include "kantorel_okno.hpp"
#include "kantorel_snapshot.hpp"

#include <cairo.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using kantorel::KantorelOkno;
using kit::CanvasCall;
using kit::Color;

// Size changes reported by the editor.
struct SizeHost : kit::UIHost {
    // Only sizeChanged keeps anything: each reported width and height is appended to sizes in call
    // order, while edits and repaint requests are dropped.
    void editParameter(uint32_t, bool) override {}
    void setParameterValue(uint32_t, float) override {}
    void repaint() override {}
    void sizeChanged(uint32_t width, uint32_t height) override { sizes.push_back({width, height}); }
    std::vector<std::array<uint32_t, 2>> sizes;
};

// host may be null for tests that only read the drawing; factor 1.0 gives the 720 by 340 logical
// layout that the coordinates in these tests are written in.
std::unique_ptr<kit::UI> makeEditor(double scaleFactor = 1.0, kit::UIHost* host = nullptr) {
    return kit::createUIWith(host, scaleFactor);
}

// Paints once into the recording, with nullptr as the cairo context, and detaches the recording
// before returning so that later displays don't append to the vector handed back.
std::vector<CanvasCall> recordDrawing(kit::UI& ui) {
    std::vector<CanvasCall> calls;
    ui.setRecording(&calls);
    ui.display(nullptr);
    ui.setRecording(nullptr);
    return calls;
}

// Arguments are compared one by one with a tolerance of 1e-4, so computed positions such as 69.5 *
// 1.8 still match the recorded floats; a different argument count never matches.
bool sameArgs(const CanvasCall& call, std::initializer_list<float> args) {
    if (call.args.size() != args.size()) return false;
    size_t i = 0;
    for (float expected : args) {
        if (std::fabs(call.args[i++] - expected) > 1e-4f) return false;
    }
    return true;
}

// Index of the first call with op and args, or -1.
int find(const std::vector<CanvasCall>& calls, const std::string& op,
         std::initializer_list<float> args) {
    for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].op == op && sameArgs(calls[i], args)) return static_cast<int>(i);
    }
    return -1;
}

// Index of the last call with op and args, or -1.
int findLast(const std::vector<CanvasCall>& calls, const std::string& op,
             std::initializer_list<float> args) {
    // i-- > 0 tests before it decrements, so the loop visits calls.size() - 1 down to 0 and ends
    // on an empty list without the unsigned index wrapping round.
    for (size_t i = calls.size(); i-- > 0;) {
        if (calls[i].op == op && sameArgs(calls[i], args)) return static_cast<int>(i);
    }
    return -1;
}

// The paint of the first fill after call index `from`.
kit::Paint fillAfter(const std::vector<CanvasCall>& calls, int from) {
    // A -1 from find converts to the largest size_t, so the loop doesn't run and the failure below
    // reports it.
    for (size_t i = static_cast<size_t>(from); i < calls.size(); ++i) {
        if (calls[i].op == "fill") return calls[i].paint;
    }
    // A missing fill fails the test without stopping it; the default Paint is returned so the
    // caller's own comparisons fail too.
    ADD_FAILURE() << "no fill after call " << from;
    return {};
}

// Text is matched by its anchor point, args[0] and args[1]; the tests then read args[2] as the
// font size and args[3] as the alignment. The pointer stays valid only as long as calls.
const CanvasCall* textAt(const std::vector<CanvasCall>& calls, float x, float y) {
    for (const CanvasCall& call : calls) {
        if (call.op == "text" && std::fabs(call.args[0] - x) < 1e-4f &&
            std::fabs(call.args[1] - y) < 1e-4f) {
            return &call;
        }
    }
    return nullptr;
}

TEST(EditorDrawing, ScaleComesFirstAndFollowsTheWidth) {
    struct Case {
        double scaleFactor;
        uint32_t width, height;
        float k;
    };
    // The last case shows a factor below 1 isn't applied: 0.75 keeps the 720 by 340 window and a
    // scale of 1. Otherwise the window is the logical size times the factor, so 1.5 gives 1080 by
    // 510.
    for (const Case& c : {Case{1.0, 720, 340, 1.0f}, Case{2.0, 1440, 680, 2.0f},
                          Case{1.5, 1080, 510, 1.5f}, Case{0.75, 720, 340, 1.0f}}) {
        SizeHost host;
        auto ui = makeEditor(c.scaleFactor, &host);
        EXPECT_EQ(ui->getWidth(), c.width) << c.scaleFactor;
        EXPECT_EQ(ui->getHeight(), c.height) << c.scaleFactor;
        const auto calls = recordDrawing(*ui);
        ASSERT_GE(calls.size(), 2u);
        // The scale must be the second call, so everything recorded after it, the background
        // included, is in logical units; both axes get the same factor.
        EXPECT_EQ(calls[1].op, "scale");
        EXPECT_NEAR(calls[1].args[0], c.k, 1e-6f) << c.scaleFactor;
        EXPECT_EQ(calls[1].args[0], calls[1].args[1]);
    }
}

TEST(EditorDrawing, LampAndStatusTextFollowHeldNotes) {
    struct Case {
        float delivered;
        Color lamp;
        const char* text;
    };
    // Zero held notes give the dim lamp and the word cisza; any positive count lights the lamp and
    // prints the count, up to 128 in the last case.
    for (const Case& c : {Case{0, Color::fromRGB(40, 70, 40), "cisza"},
                          Case{1, Color::fromRGB(120, 255, 120), "grają nuty: 1"},
                          Case{128, Color::fromRGB(120, 255, 120), "grają nuty: 128"}}) {
        auto ui = makeEditor();
        ui->parameterChanged(kantorel::kParameterHeldNotes, c.delivered);
        const auto calls = recordDrawing(*ui);
        // The lamp is the radius-8 circle at (570, 34); its colour is the first fill after that
        // circle.
        const int lamp = find(calls, "circle", {570, 34, 8});
        ASSERT_GE(lamp, 0);
        EXPECT_EQ(fillAfter(calls, lamp).innerColor, c.lamp) << c.delivered;
        const CanvasCall* status = textAt(calls, 584, 34);
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(status->text, c.text);
        EXPECT_EQ(status->args[2], 15.0f);
    }
}

TEST(EditorDrawing, VolumeSliderFillKnobAndValue) {
    struct Case {
        float volume;
        float width;
        const char* text;
    };
    // The fill is volume * 1.8 wide, so 100 covers the whole 180-unit track. The printed
    // percentage rounds to nearest, so 69.5 shows 70 and 69.4 shows 69.
    for (const Case& c : {Case{0, 0, "0 %"}, Case{69.5f, 69.5f * 1.8f, "70 %"},
                          Case{69.4f, 69.4f * 1.8f, "69 %"}, Case{100, 180, "100 %"}}) {
        auto ui = makeEditor();
        ui->parameterChanged(kantorel::kParameterVolume, c.volume);
        const auto calls = recordDrawing(*ui);
        // findLast is used because the fill can share its rectangle with the track drawn before
        // it, as at 100, where both are 180 wide.
        const int fill = findLast(calls, "roundedRect", {110, 298, c.width, 8, 4});
        ASSERT_GE(fill, 0) << c.volume;
        EXPECT_EQ(fillAfter(calls, fill).innerColor, Color::fromRGB(201, 160, 92));
        // The knob sits on the fill's right end, x = 110 + width, at y 302, the middle of the
        // 298..306 track.
        const int knob = find(calls, "circle", {110 + c.width, 302, 10});
        ASSERT_GE(knob, 0) << c.volume;
        const kit::Paint knobPaint = fillAfter(calls, knob);
        EXPECT_EQ(knobPaint.kind, kit::Paint::Kind::radial);
        // The radial gradient's first centre is 3 units left of the knob centre (107 against 110).
        EXPECT_EQ(knobPaint.x0, 107 + c.width);
        const CanvasCall* value = textAt(calls, 304, 302);
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->text, c.text);
        // No colour of its own: the knob gradient's inner colour.
        EXPECT_EQ(value->paint.innerColor, Color::fromRGB(255, 248, 225));
    }
}

TEST(EditorDrawing, ReverbSliderIsDimmedNotHiddenWhenTheRoomIsOff) {
    for (const bool on : {true, false}) {
        auto ui = makeEditor();
        // Size 100 makes the reverb fill as wide as its 170-unit track, so in both rounds the knob
        // lands at 492 + 170 = 662.
        ui->parameterChanged(kantorel::kParameterReverbSize, 100);
        ui->parameterChanged(kantorel::kParameterReverbOn, on ? 1.0f : 0.0f);
        const auto calls = recordDrawing(*ui);
        // A lineTo ending at (403, 297) belongs to the check mark, which must be there only while
        // the room is on.
        EXPECT_EQ(find(calls, "lineTo", {403, 297}) >= 0, on) << "check mark";
        // The track and the full-width fill share their rectangle; the fill is the second.
        const int track = find(calls, "roundedRect", {492, 298, 170, 8, 4});
        const int fill = findLast(calls, "roundedRect", {492, 298, 170, 8, 4});
        ASSERT_GT(fill, track);
        EXPECT_EQ(fillAfter(calls, fill).innerColor,
                  on ? Color::fromRGB(201, 160, 92) : Color::fromRGB(90, 75, 55));
        const int knob = find(calls, "circle", {662, 302, 10});
        ASSERT_GE(knob, 0) << "knob at the end of the track";
        const kit::Paint paint = fillAfter(calls, knob);
        EXPECT_EQ(paint.innerColor,
                  on ? Color::fromRGB(255, 248, 225) : Color::fromRGB(150, 140, 120));
        EXPECT_EQ(paint.outerColor,
                  on ? Color::fromRGB(190, 170, 125) : Color::fromRGB(100, 90, 75));
        // The only value text at (304, 302) is the volume's default 70 %, whichever reverb state
        // is set.
        EXPECT_EQ(textAt(calls, 304, 302)->text, "70 %") << "no number for the reverb size";
    }
}

TEST(EditorDrawing, StopLabelsCountBytesForTheirSizeAndFollowTheSwitch) {
    // One recording of the default state, in which stop 1 is the only stop switched on.
    auto ui = makeEditor();
    const auto calls = recordDrawing(*ui);
    struct Case {
        int stop;
        const char* name;
        float size;
        const char* footage;
    };
    for (const Case& c : {Case{1, "Pryncypał", 11.5f, "8'"}, Case{3, "Salicjonał", 9.5f, "8'"},
                          Case{6, "Kwinta", 11.5f, "2⅔'"}, Case{7, "Superoktawa", 9.5f, "2'"},
                          Case{14, "Sesquialtera", 9.5f, "II"}, Case{15, "Flet", 11.5f, "2'"}}) {
        // Stops 0..7 form the row at y 112 and 8..15 the row at y 222, spaced 85 apart from x 60;
        // stop 14, for example, is at 60 + 85 * 6 = 570, 222.
        const float cx = static_cast<float>(60 + 85 * (c.stop % 8));
        const float cy = c.stop < 8 ? 112.0f : 222.0f;
        // The name is drawn 6 units above the stop's centre and the footage 9 below it.
        const CanvasCall* name = textAt(calls, cx, cy - 6);
        const CanvasCall* footage = textAt(calls, cx, cy + 9);
        ASSERT_NE(name, nullptr);
        ASSERT_NE(footage, nullptr);
        EXPECT_EQ(name->text, c.name);
        // The table splits the sizes between 10 and 11 bytes: Pryncypał is 10 bytes and gets 11.5,
        // while Salicjonał has only 10 letters but is 11 bytes, because ł takes two, and gets 9.5.
        EXPECT_EQ(name->args[2], c.size) << c.name;
        EXPECT_EQ(footage->text, c.footage);
        EXPECT_EQ(footage->args[2], 12.0f);
        const bool on = c.stop == 1;
        EXPECT_EQ(name->paint.innerColor,
                  on ? Color::fromRGB(60, 30, 10) : Color::fromRGB(200, 180, 150));
        // The face is the radius-30 circle at the stop's centre; if it is missing, find returns -1
        // and fillAfter reports the failure.
        const kit::Paint face = fillAfter(calls, find(calls, "circle", {cx, cy, 30}));
        EXPECT_EQ(face.innerColor,
                  on ? Color::fromRGB(255, 250, 232) : Color::fromRGB(110, 92, 70));
        // The face gradient starts 8 units left of centre and ends at radius 36, beyond the
        // 30-unit face.
        EXPECT_EQ(face.x0, cx - 8);
        EXPECT_EQ(face.r1, 36.0f);
    }
}

TEST(EditorDrawing, DrawingOrderAndExtentStayInsideTheLogicalSpace) {
    auto ui = makeEditor();
    // The background rectangle must be call 3, after the setup calls that include the scale at
    // index 1.
    const auto calls = recordDrawing(*ui);
    // Background first, scale labels last.
    EXPECT_EQ(find(calls, "rect", {0, 0, 720, 340}), 3);
    ASSERT_GE(calls.size(), 2u);
    // The label is second to last; the final call isn't checked.
    const CanvasCall& last = calls[calls.size() - 2];
    EXPECT_EQ(last.op, "text");
    EXPECT_EQ(last.text, "katedra");
    // args[3] carries the alignment flags, OR-ed together.
    EXPECT_EQ(static_cast<int>(last.args[3]), kit::Canvas::ALIGN_RIGHT | kit::Canvas::ALIGN_TOP);
    int grain = 0;
    // Each grain curve is exactly one bezierTo, so this counts curves.
    for (const CanvasCall& call : calls) grain += call.op == "bezierTo";
    EXPECT_EQ(grain, 14);
    // The last grain curve: i = 13, h = 312.
    EXPECT_GE(find(calls, "bezierTo", {216, 312 + 4 + 6, 432, 312 + 12, 720, 322}), 0);
}

TEST(EditorDrawing, HostileValuesDrawInsideTheSlidersAndTable) {
    auto ui = makeEditor();
    const float nan = std::nanf("");
    // Indices 0..19 are the ones the other tests drive; 20, 99 and the largest uint32_t lie beyond
    // them. Each index gets every bad value in turn, so infinity is the last one delivered.
    for (uint32_t index : {0u, 15u, 16u, 17u, 18u, 19u, 20u, 99u, 0xFFFFFFFFu}) {
        for (float value : {nan, 1e30f, -1e30f, -5.0f, INFINITY})
            ui->parameterChanged(index, value);
    }
    const auto calls = recordDrawing(*ui);
    for (const CanvasCall& call : calls) {
        // No NaN or infinity may reach any recorded position or size.
        for (float arg : call.args) EXPECT_TRUE(std::isfinite(arg)) << call.op;
    }
    auto* editor = dynamic_cast<KantorelOkno*>(ui.get());
    ASSERT_NE(editor, nullptr);
    // The mirrored fields must stay inside their ranges: 0..100 for both sliders and 0..128 held
    // notes.
    EXPECT_GE(editor->volumeValue(), 0.0f);
    EXPECT_LE(editor->volumeValue(), 100.0f);
    EXPECT_GE(editor->reverbSizeValue(), 0.0f);
    EXPECT_LE(editor->reverbSizeValue(), 100.0f);
    EXPECT_GE(editor->heldNotesValue(), 0);
    EXPECT_LE(editor->heldNotesValue(), 128);
    // And on pixels, through cairo.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 720, 340);
    cairo_t* context = cairo_create(surface);
    // A real cairo paint of the same hostile state must leave the context without an error status.
    ui->display(context);
    EXPECT_EQ(cairo_status(context), CAIRO_STATUS_SUCCESS);
    cairo_destroy(context);
    cairo_surface_destroy(surface);
}

// Pixel probes of the snapshot image.
std::array<int, 3> pixelOf(cairo_surface_t* surface, int x, int y) {
    // ARGB32 stores each pixel as one native 32-bit word, copied out with memcpy; rows are stepped
    // by the stride, red is bits 16..23, green 8..15, blue 0..7, and alpha is dropped.
    const unsigned char* data = cairo_image_surface_get_data(surface);
    uint32_t argb;
    std::memcpy(&argb, data + y * cairo_image_surface_get_stride(surface) + x * 4, 4);
    return {static_cast<int>((argb >> 16) & 0xFF), static_cast<int>((argb >> 8) & 0xFF),
            static_cast<int>(argb & 0xFF)};
}

TEST(EditorDrawing, SnapshotPixelsShowLampFillsAndTheDoubledWindow) {
    using Values = std::vector<std::pair<uint32_t, float>>;
    struct Case {
        double scale;
        Values values;
        int x, y;
        std::array<int, 3> expected;
        const char* what;
    };
    // Points at k = 2 are the k = 1 points doubled, so the lamp at (570, 34) becomes (1140, 68).
    // The rim probe, 33 units above stop 0's centre, lies between the 30-unit face and the 35-unit
    // rim.
    const std::vector<Case> cases = {
        {1.0, {}, 570, 34, {40, 70, 40}, "dim lamp"},
        {1.0, {{17, 2}}, 570, 34, {120, 255, 120}, "lit lamp"},
        {2.0, {{17, 2}}, 1140, 68, {120, 255, 120}, "lit lamp at k = 2"},
        {1.0, {{16, 100}}, 250, 302, {201, 160, 92}, "volume fill near its end"},
        {1.0, {{16, 0}}, 140, 302, {25, 12, 5}, "empty volume track"},
        {1.0, {{18, 100}}, 530, 302, {201, 160, 92}, "reverb fill, room on"},
        {1.0, {{18, 100}, {19, 0}}, 530, 302, {90, 75, 55}, "reverb fill, room off"},
        {2.0, {{18, 100}, {19, 0}}, 1060, 604, {90, 75, 55}, "reverb fill, room off, k = 2"},
        {1.0, {}, 60, 112 - 33, {28, 14, 6}, "knob rim"},
    };
    for (const Case& c : cases) {
        // Each image is drawn at the case's scale with its values applied; the loop destroys it
        // after probing.
        cairo_surface_t* image = kantorel::snapshot::drawEditor(c.scale, c.values);
        const auto actual = pixelOf(image, c.x, c.y);
        for (int channel = 0; channel < 3; ++channel) {
            // Each channel may differ from the expected colour by at most 2.
            EXPECT_NEAR(actual[channel], c.expected[channel], 2) << c.what;
        }
        cairo_surface_destroy(image);
    }
}

}  // namespace
