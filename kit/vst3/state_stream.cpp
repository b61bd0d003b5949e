// The saved-state chunk over IBStream (see state_stream.hpp).
#include "state_stream.hpp"

namespace kit::vst3 {

static_assert(kResultOk == 0, "the chunk code reads 0 as success");

StateReadFunction streamReader(IBStream* stream) {
    return [stream](uint8_t* buffer, int32_t capacity, int32_t* bytesRead) -> int32_t {
        *bytesRead = 0;
        // kResultOk is 0, the chunk code's success; anything else is the stream's error.
        return stream->read(buffer, capacity, bytesRead);
    };
}

StateWriteFunction streamWriter(IBStream* stream) {
    return [stream](const uint8_t* data, int32_t size, int32_t* bytesWritten) -> int32_t {
        *bytesWritten = 0;
        return stream->write(const_cast<uint8_t*>(data), size, bytesWritten);
    };
}

tresult resultCode(const StateChunkResult& result) noexcept {
    switch (result.error) {
    case StateChunkError::none: return kResultOk;
    case StateChunkError::stream: return result.streamCode;
    case StateChunkError::malformed: return kInternalError;
    }
    return kInternalError;
}

}  // namespace kit::vst3
