// Voice rendering on the audio thread.
#include "voice.hpp"

namespace kantorel {

void renderVoice(Voice& voice, float* left, float* right, float* send, int n) {
    renderVoiceReference(voice, left, right, send, n);
}

}  // namespace kantorel
