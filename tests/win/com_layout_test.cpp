// Windows only: our declarations against Windows' own. An interface id in the COM-compatible
// layout must be the very bytes of the GUID that Windows' headers build for it (IUnknown is
// FUnknown's id), and the result codes must be the HRESULTs that Windows hosts test for.
#include <windows.h>
#include <unknwn.h>

#include <gtest/gtest.h>

#include <cstring>

#include "vst3_controller.hpp"
#include "view_interfaces.hpp"

using namespace kit::vst3;

namespace {

bool sameBytes(const InterfaceId& ours, const GUID& windows) {
    return std::memcmp(ours.bytes, &windows, 16) == 0;
}

}  // namespace

TEST(ComLayout, InterfaceIdsAreTheGuidsWindowsBuilds) {
    EXPECT_TRUE(sameBytes(FUnknown::iid, IID_IUnknown));
    struct Case {
        const char* name;
        const InterfaceId& ours;
        GUID windows;
    };
    // The GUIDs as Windows writes them: Data1, Data2, Data3, then eight bytes in order.
    const Case cases[] = {
        {"IPluginFactory",
         IPluginFactory::iid,
         {0x7A4D811C, 0x5211, 0x4A1F, {0xAE, 0xD9, 0xD2, 0xEE, 0x0B, 0x43, 0xBF, 0x9F}}},
        {"IPluginFactory3",
         IPluginFactory3::iid,
         {0x4555A2AB, 0xC123, 0x4E57, {0x9B, 0x12, 0x29, 0x10, 0x36, 0x87, 0x89, 0x31}}},
        {"IBStream",
         IBStream::iid,
         {0xC3BF6EA2, 0x3099, 0x4752, {0x9B, 0x6B, 0xF9, 0x90, 0x1E, 0xE3, 0x3E, 0x9B}}},
        {"IPlugView",
         IPlugView::iid,
         {0x5BC32507, 0xD060, 0x49EA, {0xA6, 0x15, 0x1B, 0x52, 0x2B, 0x75, 0x5B, 0x29}}},
    };
    for (const Case& entry : cases) EXPECT_TRUE(sameBytes(entry.ours, entry.windows)) << entry.name;
}

TEST(ComLayout, ResultCodesAreHresults) {
    EXPECT_EQ(kResultOk, S_OK);
    EXPECT_EQ(kResultFalse, S_FALSE);
    EXPECT_EQ(kNoInterface, static_cast<tresult>(E_NOINTERFACE));
    EXPECT_EQ(kInvalidArgument, static_cast<tresult>(E_INVALIDARG));
    EXPECT_EQ(kNotImplemented, static_cast<tresult>(E_NOTIMPL));
    EXPECT_EQ(kInternalError, static_cast<tresult>(E_FAIL));
    EXPECT_EQ(kNotInitialized, static_cast<tresult>(E_UNEXPECTED));
    EXPECT_EQ(kOutOfMemory, static_cast<tresult>(E_OUTOFMEMORY));
}
