// Interface ids in both byte layouts: the one this platform uses (most significant byte first
// per word) and the COM-compatible one a Windows build switches to (a GUID in memory).
#include <gtest/gtest.h>

#include <string>

#include "vst3_controller.hpp"

using namespace kit::vst3;
using namespace std::string_literals;

namespace {

std::string bytesOf(const InterfaceId& id) { return std::string(id.bytes, 16); }

}  // namespace

TEST(InterfaceId, BothLayouts) {
    struct Case {
        const char* name;
        uint32 words[4];
        std::string plain;
        std::string com;  // {E831FF31-F2D5-4301-928E-BBEE25697802} as a GUID lies in memory
    };
    const Case cases[] = {
        {"FUnknown",
         {0x00000000, 0x00000000, 0xC0000000, 0x00000046},
         "\x00\x00\x00\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46"s,
         "\x00\x00\x00\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46"s},
        {"IComponent",
         {0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802},
         "\xE8\x31\xFF\x31\xF2\xD5\x43\x01\x92\x8E\xBB\xEE\x25\x69\x78\x02"s,
         "\x31\xFF\x31\xE8\xD5\xF2\x01\x43\x92\x8E\xBB\xEE\x25\x69\x78\x02"s},
    };
    for (const Case& c : cases) {
        const auto& w = c.words;
        EXPECT_EQ(bytesOf(makeInterfaceIdIn(false, w[0], w[1], w[2], w[3])), c.plain) << c.name;
        EXPECT_EQ(bytesOf(makeInterfaceIdIn(true, w[0], w[1], w[2], w[3])), c.com) << c.name;
    }
    // This platform's declarations use its own layout.
    EXPECT_EQ(bytesOf(IComponent::iid), KIT_VST3_COM_COMPATIBLE ? cases[1].com : cases[1].plain);
}
