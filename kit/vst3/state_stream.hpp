// The saved-state chunk over the host's IBStream: the component's getState/setState and the
// controller's setComponentState.
#pragma once

#include "state_chunk.hpp"
#include "vst3_base.hpp"

namespace kit::vst3 {

// The chunk's read and write functions over a stream. The stream must outlive them.
StateReadFunction streamReader(IBStream* stream);
StateWriteFunction streamWriter(IBStream* stream);

// A chunk result as the host's result code: kResultOk, the stream's own error, or
// kInternalError for a malformed chunk. [any thread]
tresult resultCode(const StateChunkResult& result) noexcept;

}  // namespace kit::vst3
