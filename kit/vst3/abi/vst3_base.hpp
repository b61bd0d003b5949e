// The VST3 binary interface, part 1: basic types, result codes, interface ids, FUnknown, the byte
// stream, the plug-in base, the factory, and the host-side messaging (host application, attribute
// lists, messages, connection points).
//
// Written here from the published facts of the interface (ids, method order, struct layouts,
// constants). Interfaces are abstract structs whose pure virtual methods sit in vtable order;
// they have no virtual destructor, because a destructor would add vtable slots the other side
// does not have. Structs keep natural alignment, as the host's declarations do on this platform.
#pragma once

#include <cstdint>
#include <cstring>

// Calling convention and id layout of the platform. A Windows build uses __stdcall and the
// COM-compatible id layout; everything else follows from these two switches.
#if defined(_WIN32)
#define KIT_VST3_API __stdcall
#define KIT_VST3_COM_COMPATIBLE 1
#else
#define KIT_VST3_API
#define KIT_VST3_COM_COMPATIBLE 0
#endif

namespace kit::vst3 {

using int8 = char;
using uint8 = uint8_t;
using int16 = int16_t;
using uint16 = uint16_t;
using int32 = int32_t;
using uint32 = uint32_t;
using int64 = int64_t;
using uint64 = uint64_t;
using TBool = uint8_t;
using char8 = char;
using char16 = char16_t;
using TChar = char16_t;
using String128 = TChar[128];
using FIDString = const char8*;
using TUID = int8[16];
using tresult = int32;

// Result codes. Off Windows they are small integers; the COM-compatible build uses HRESULTs.
#if KIT_VST3_COM_COMPATIBLE
inline constexpr tresult kNoInterface = static_cast<tresult>(0x80004002L);
inline constexpr tresult kResultOk = 0;
inline constexpr tresult kResultFalse = 1;
inline constexpr tresult kInvalidArgument = static_cast<tresult>(0x80070057L);
inline constexpr tresult kNotImplemented = static_cast<tresult>(0x80004001L);
inline constexpr tresult kInternalError = static_cast<tresult>(0x80004005L);
inline constexpr tresult kNotInitialized = static_cast<tresult>(0x8000FFFFL);
inline constexpr tresult kOutOfMemory = static_cast<tresult>(0x8007000EL);
#else
inline constexpr tresult kNoInterface = -1;
inline constexpr tresult kResultOk = 0;
inline constexpr tresult kResultFalse = 1;
inline constexpr tresult kInvalidArgument = 2;
inline constexpr tresult kNotImplemented = 3;
inline constexpr tresult kInternalError = 4;
inline constexpr tresult kNotInitialized = 5;
inline constexpr tresult kOutOfMemory = 6;
#endif
inline constexpr tresult kResultTrue = kResultOk;

// An interface or class id: 16 bytes.
struct InterfaceId {
    int8 bytes[16];
};

// The one place that knows how the four 32-bit words of an interface id become bytes. Off
// Windows each word is stored most significant byte first. The COM-compatible layout stores the
// first word and the two halves of the second least significant byte first (a GUID's Data1,
// Data2 and Data3), and the rest in order.
constexpr InterfaceId makeInterfaceIdIn(bool comCompatible, uint32 word0, uint32 word1,
                                        uint32 word2, uint32 word3) {
    InterfaceId id{};
    const uint32 words[4] = {word0, word1, word2, word3};
    for (int word = 0; word < 4; ++word)
        for (int byte = 0; byte < 4; ++byte)
            id.bytes[word * 4 + byte] = static_cast<int8>((words[word] >> (24 - 8 * byte)) & 0xFF);
    if (comCompatible) {
        for (int byte = 0; byte < 4; ++byte)
            id.bytes[byte] = static_cast<int8>((word0 >> (8 * byte)) & 0xFF);
        id.bytes[4] = static_cast<int8>((word1 >> 16) & 0xFF);
        id.bytes[5] = static_cast<int8>((word1 >> 24) & 0xFF);
        id.bytes[6] = static_cast<int8>(word1 & 0xFF);
        id.bytes[7] = static_cast<int8>((word1 >> 8) & 0xFF);
    }
    return id;
}

// An interface id in this platform's layout.
constexpr InterfaceId makeInterfaceId(uint32 word0, uint32 word1, uint32 word2, uint32 word3) {
    return makeInterfaceIdIn(KIT_VST3_COM_COMPATIBLE != 0, word0, word1, word2, word3);
}

// Compares a 16-byte id from the other side with one of ours. A null id matches nothing.
inline bool sameId(const int8* other, const InterfaceId& ours) {
    return other != nullptr && std::memcmp(other, ours.bytes, 16) == 0;
}

// --- FUnknown -----------------------------------------------------------------------------------

struct FUnknown {
    virtual tresult KIT_VST3_API queryInterface(const TUID iid, void** object) = 0;
    virtual uint32 KIT_VST3_API addRef() = 0;
    virtual uint32 KIT_VST3_API release() = 0;
    static constexpr InterfaceId iid =
        makeInterfaceId(0x00000000, 0x00000000, 0xC0000000, 0x00000046);
};

// --- Byte stream --------------------------------------------------------------------------------

struct IBStream : FUnknown {
    enum SeekMode : int32 { kIBSeekSet = 0, kIBSeekCur = 1, kIBSeekEnd = 2 };
    virtual tresult KIT_VST3_API read(void* buffer, int32 numBytes, int32* numBytesRead) = 0;
    virtual tresult KIT_VST3_API write(void* buffer, int32 numBytes, int32* numBytesWritten) = 0;
    virtual tresult KIT_VST3_API seek(int64 position, int32 mode, int64* result) = 0;
    virtual tresult KIT_VST3_API tell(int64* position) = 0;
    static constexpr InterfaceId iid =
        makeInterfaceId(0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B);
};

// --- Plug-in base -------------------------------------------------------------------------------

struct IPluginBase : FUnknown {
    virtual tresult KIT_VST3_API initialize(FUnknown* context) = 0;
    virtual tresult KIT_VST3_API terminate() = 0;
    static constexpr InterfaceId iid =
        makeInterfaceId(0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625);
};

// --- Factory ------------------------------------------------------------------------------------

struct PFactoryInfo {
    enum FactoryFlags : int32 {
        kNoFlags = 0,
        kClassesDiscardable = 1 << 0,
        kLicenseCheck = 1 << 1,
        kComponentNonDiscardable = 1 << 3,
        kUnicode = 1 << 4,
    };
    char8 vendor[64];
    char8 url[256];
    char8 email[128];
    int32 flags;
};
static_assert(sizeof(PFactoryInfo) == 452);

inline constexpr int32 kManyInstances = 0x7FFFFFFF;

struct PClassInfo {
    TUID cid;
    int32 cardinality;
    char8 category[32];
    char8 name[64];
};
static_assert(sizeof(PClassInfo) == 116);

struct PClassInfo2 {
    TUID cid;
    int32 cardinality;
    char8 category[32];
    char8 name[64];
    uint32 classFlags;
    char8 subCategories[128];
    char8 vendor[64];
    char8 version[64];
    char8 sdkVersion[64];
};
static_assert(sizeof(PClassInfo2) == 440);

struct PClassInfoW {
    TUID cid;
    int32 cardinality;
    char8 category[32];
    char16 name[64];
    uint32 classFlags;
    char8 subCategories[128];
    char16 vendor[64];
    char16 version[64];
    char16 sdkVersion[64];
};
static_assert(sizeof(PClassInfoW) == 696);

inline constexpr uint32 kClassDistributable = 1 << 0;

struct IPluginFactory : FUnknown {
    virtual tresult KIT_VST3_API getFactoryInfo(PFactoryInfo* info) = 0;
    virtual int32 KIT_VST3_API countClasses() = 0;
    virtual tresult KIT_VST3_API getClassInfo(int32 index, PClassInfo* info) = 0;
    virtual tresult KIT_VST3_API createInstance(FIDString cid, FIDString iid, void** object) = 0;
    static constexpr InterfaceId iid =
        makeInterfaceId(0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F);
};

struct IPluginFactory2 : IPluginFactory {
    virtual tresult KIT_VST3_API getClassInfo2(int32 index, PClassInfo2* info) = 0;
    static constexpr InterfaceId iid =
        makeInterfaceId(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);
};

struct IPluginFactory3 : IPluginFactory2 {
    virtual tresult KIT_VST3_API getClassInfoUnicode(int32 index, PClassInfoW* info) = 0;
    virtual tresult KIT_VST3_API setHostContext(FUnknown* context) = 0;
    static constexpr InterfaceId iid =
        makeInterfaceId(0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931);
};

// --- Messaging ----------------------------------------------------------------------------------

using AttrID = const char*;

struct IAttributeList : FUnknown {
    virtual tresult KIT_VST3_API setInt(AttrID id, int64 value) = 0;
    virtual tresult KIT_VST3_API getInt(AttrID id, int64& value) = 0;
    virtual tresult KIT_VST3_API setFloat(AttrID id, double value) = 0;
    virtual tresult KIT_VST3_API getFloat(AttrID id, double& value) = 0;
    virtual tresult KIT_VST3_API setString(AttrID id, const TChar* string) = 0;
    virtual tresult KIT_VST3_API getString(AttrID id, TChar* string, uint32 sizeInBytes) = 0;
    virtual tresult KIT_VST3_API setBinary(AttrID id, const void* data, uint32 sizeInBytes) = 0;
    virtual tresult KIT_VST3_API getBinary(AttrID id, const void*& data, uint32& sizeInBytes) = 0;
    static constexpr InterfaceId iid =
        makeInterfaceId(0x1E5F0AEB, 0xCC7F4533, 0xA2544011, 0x38AD5EE4);
};

struct IMessage : FUnknown {
    virtual FIDString KIT_VST3_API getMessageID() = 0;
    virtual void KIT_VST3_API setMessageID(FIDString id) = 0;
    virtual IAttributeList* KIT_VST3_API getAttributes() = 0;
    static constexpr InterfaceId iid =
        makeInterfaceId(0x936F033B, 0xC6C047DB, 0xBB0882F8, 0x13C1E613);
};

struct IConnectionPoint : FUnknown {
    virtual tresult KIT_VST3_API connect(IConnectionPoint* other) = 0;
    virtual tresult KIT_VST3_API disconnect(IConnectionPoint* other) = 0;
    virtual tresult KIT_VST3_API notify(IMessage* message) = 0;
    static constexpr InterfaceId iid =
        makeInterfaceId(0x70A4156F, 0x6E6E4026, 0x989148BF, 0xAA60D8D1);
};

struct IHostApplication : FUnknown {
    virtual tresult KIT_VST3_API getName(String128 name) = 0;
    virtual tresult KIT_VST3_API createInstance(TUID cid, TUID iid, void** object) = 0;
    static constexpr InterfaceId iid =
        makeInterfaceId(0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5);
};

}  // namespace kit::vst3
