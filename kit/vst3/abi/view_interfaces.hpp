// The VST3 binary interface, editor part: the plug-in view, the host's frame around it, content
// scaling, and the Linux run loop through which a view gets its events and timers on the host's
// UI thread. (Declarations only, written from the interface's published ids and method order;
// see vst3_base.hpp for the conventions.)
#pragma once

#include "vst3_base.hpp"

namespace kit::vst3 {

// Window platform types a host may offer to attached().
inline constexpr const char* kPlatformTypeHWND = "HWND";
inline constexpr const char* kPlatformTypeX11EmbedWindowID = "X11EmbedWindowID";

struct ViewRect {
    int32 left = 0;
    int32 top = 0;
    int32 right = 0;
    int32 bottom = 0;
    int32 getWidth() const noexcept { return right - left; }
    int32 getHeight() const noexcept { return bottom - top; }
};
static_assert(sizeof(ViewRect) == 16);

struct IPlugFrame;

struct IPlugView : FUnknown {
    virtual tresult KIT_VST3_API isPlatformTypeSupported(FIDString type) = 0;
    virtual tresult KIT_VST3_API attached(void* parent, FIDString type) = 0;
    virtual tresult KIT_VST3_API removed() = 0;
    virtual tresult KIT_VST3_API onWheel(float distance) = 0;
    virtual tresult KIT_VST3_API onKeyDown(char16 key, int16 keyCode, int16 modifiers) = 0;
    virtual tresult KIT_VST3_API onKeyUp(char16 key, int16 keyCode, int16 modifiers) = 0;
    virtual tresult KIT_VST3_API getSize(ViewRect* size) = 0;
    virtual tresult KIT_VST3_API onSize(ViewRect* newSize) = 0;
    virtual tresult KIT_VST3_API onFocus(TBool state) = 0;
    virtual tresult KIT_VST3_API setFrame(IPlugFrame* frame) = 0;
    virtual tresult KIT_VST3_API canResize() = 0;
    virtual tresult KIT_VST3_API checkSizeConstraint(ViewRect* rect) = 0;
    static constexpr InterfaceId iid =
        makeInterfaceId(0x5BC32507, 0xD06049EA, 0xA6151B52, 0x2B755B29);
};

struct IPlugFrame : FUnknown {
    virtual tresult KIT_VST3_API resizeView(IPlugView* view, ViewRect* newSize) = 0;
    static constexpr InterfaceId iid =
        makeInterfaceId(0x367FAF01, 0xAFA94693, 0x8D4DA2A0, 0xED0882A3);
};

struct IPlugViewContentScaleSupport : FUnknown {
    using ScaleFactor = float;
    virtual tresult KIT_VST3_API setContentScaleFactor(ScaleFactor factor) = 0;
    static constexpr InterfaceId iid =
        makeInterfaceId(0x65ED9690, 0x8AC44525, 0x8AADEF7A, 0x72EA703F);
};

namespace linux_ui {

using FileDescriptor = int;
using TimerInterval = uint64;

struct IEventHandler : FUnknown {
    virtual void KIT_VST3_API onFDIsSet(FileDescriptor fd) = 0;
    static constexpr InterfaceId iid =
        makeInterfaceId(0x561E65C9, 0x13A0496F, 0x813A2C35, 0x654D7983);
};

struct ITimerHandler : FUnknown {
    virtual void KIT_VST3_API onTimer() = 0;
    static constexpr InterfaceId iid =
        makeInterfaceId(0x10BDD94F, 0x41424774, 0x821FAD8F, 0xECA72CA9);
};

// Offered by the host's IPlugFrame (queryInterface) on Linux.
struct IRunLoop : FUnknown {
    virtual tresult KIT_VST3_API registerEventHandler(IEventHandler* handler,
                                                      FileDescriptor fd) = 0;
    virtual tresult KIT_VST3_API unregisterEventHandler(IEventHandler* handler) = 0;
    virtual tresult KIT_VST3_API registerTimer(ITimerHandler* handler,
                                               TimerInterval milliseconds) = 0;
    virtual tresult KIT_VST3_API unregisterTimer(ITimerHandler* handler) = 0;
    static constexpr InterfaceId iid =
        makeInterfaceId(0x18C35366, 0x97764F1A, 0x9C5B8385, 0x7A871389);
};

}  // namespace linux_ui

}  // namespace kit::vst3
