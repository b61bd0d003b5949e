// The editor's line to the controller: what the editor receives when it opens and at its idle
// ticks, how its edits reach the host, a restored state while it is open, and a controller that
// goes away first. In-process, with the real plug-in; the view is a stand-in that only keeps the
// link it is given.
#include <gtest/gtest.h>

#include <map>

#include "controller.hpp"
#include "message.hpp"
#include "vst3/host/vst3_test_host.hpp"

using namespace vst3_test;
using namespace std::string_literals;

namespace {

EditorLink* givenLink = nullptr;
int viewToken = 0;

}  // namespace

// The editor's hook: keeps the link as a view would.
IPlugView* kit::vst3::createEditorView(EditorLink* link) {
    link->addRef();
    givenLink = link;
    return reinterpret_cast<IPlugView*>(&viewToken);
}

namespace {

class EditorLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        givenLink = nullptr;
        controller = new Controller();
        controller->initialize(host);
        controller->setComponentHandler(handler);
        ASSERT_EQ(controller->createView("editor"), reinterpret_cast<IPlugView*>(&viewToken));
        ASSERT_NE(givenLink, nullptr);
        link = givenLink;
    }
    void TearDown() override {
        if (controller != nullptr) {
            controller->terminate();
            controller->release();
        }
        link->release();
        handler->release();
        host->release();
    }

    void open() {
        link->open([this](uint32_t index, float value) { received.emplace_back(index, value); });
    }

    HostApplication* host = new HostApplication();
    ComponentHandler* handler = new ComponentHandler();
    Controller* controller = nullptr;
    EditorLink* link = nullptr;
    std::vector<std::pair<uint32_t, float>> received;
};

}  // namespace

TEST_F(EditorLinkTest, OpeningDeliversEveryValueAndIdleOnlyChanges) {
    open();
    ASSERT_EQ(received.size(), 20u);
    std::map<uint32_t, float> values(received.begin(), received.end());
    EXPECT_EQ(values.size(), 20u);
    EXPECT_EQ(values[1], 1.0f);
    EXPECT_EQ(values[0], 0.0f);
    EXPECT_EQ(values[16], 70.0f);
    EXPECT_EQ(values[17], 0.0f);
    EXPECT_EQ(values[18], 33.0f);
    EXPECT_EQ(values[19], 1.0f);
    EXPECT_EQ(link->sampleRate(), 44100.0);

    received.clear();
    link->idle();
    EXPECT_TRUE(received.empty());

    // The host reports the held-notes output and automates the volume.
    controller->setParamNormalized(20, 3.0 / 128.0);
    controller->setParamNormalized(19, 0.25);
    EXPECT_TRUE(received.empty());  // nothing until the editor's next idle
    link->idle();
    EXPECT_EQ(received, (std::vector<std::pair<uint32_t, float>>{{16, 25.0f}, {17, 3.0f}}));
    received.clear();
    link->idle();
    EXPECT_TRUE(received.empty());

    // The sample rate the component reports reaches the editor with its next opening.
    kit::vst3::Message* rate = new kit::vst3::Message();
    rate->setMessageID("sample-rate");
    rate->getAttributes()->setInt("__dpf_msg_target__", kTargetController);
    rate->getAttributes()->setFloat("value", 96000.0);
    EXPECT_EQ(controller->notify(rate), kResultOk);
    rate->release();
    link->close();
    open();
    EXPECT_EQ(link->sampleRate(), 96000.0);
}

TEST_F(EditorLinkTest, EditsReachTheHostNormalisedOnIdPlusThree) {
    open();
    received.clear();
    link->beginEdit(16);
    link->setValue(16, 50.0f);
    link->endEdit(16);
    link->setValue(18, 150.0f);  // outside the range: clamped on its way to the host
    link->setValue(19, 0.0f);
    link->setValue(17, 5.0f);  // the output is not the editor's to set
    using Call = ComponentHandler::Call;
    EXPECT_EQ(handler->calls,
              (std::vector<Call>{
                  {'b', 19, 0.0}, {'p', 19, 0.5}, {'e', 19, 0.0}, {'p', 21, 1.0}, {'p', 22, 0.0}}));
    EXPECT_DOUBLE_EQ(controller->getParamNormalized(19), 0.5);
    EXPECT_DOUBLE_EQ(controller->getParamNormalized(21), 1.0);
    EXPECT_DOUBLE_EQ(controller->getParamNormalized(22), 0.0);
    link->idle();
    EXPECT_TRUE(received.empty()) << "the editor's own edits come back as echoes";
}

TEST_F(EditorLinkTest, RestoredStateReachesAnOpenEditorAtOnce) {
    open();
    received.clear();
    const std::string chunk =
        "__dpf_parameters_begin__\0poglos\0"s + "12\0"s + "__dpf_parameters_end__\0\xFE\0"s;
    MemoryStream* stream = new MemoryStream(chunk);
    ASSERT_EQ(controller->setComponentState(stream), kResultOk);
    stream->release();
    ASSERT_EQ(received.size(), 19u);  // every saved parameter; the output is not saved
    for (const auto& [index, value] : received) EXPECT_NE(index, 17u);
    const std::map<uint32_t, float> values(received.begin(), received.end());
    EXPECT_EQ(values.at(18), 12.0f);
    received.clear();
    link->idle();
    EXPECT_TRUE(received.empty());
}

TEST_F(EditorLinkTest, ClosedEditorAndVanishedControllerGetNothing) {
    open();
    link->close();
    received.clear();
    controller->setParamNormalized(19, 0.1);
    link->idle();
    EXPECT_TRUE(received.empty());

    open();
    controller->terminate();
    controller->release();
    controller = nullptr;
    EXPECT_FALSE(link->isConnected());
    received.clear();
    handler->calls.clear();
    link->idle();
    link->beginEdit(3);
    link->setValue(3, 1.0f);
    link->close();
    EXPECT_TRUE(received.empty());
    EXPECT_TRUE(handler->calls.empty());
}
