// A WAV file's samples as floats, read with libsndfile, for the tests that compare renders.
#pragma once

#include <sndfile.h>

#include <string>
#include <vector>

namespace kantorel::testing {

struct WavSamples {
    int channels = 0;  // 0 when the file could not be read
    std::vector<float> interleaved;

    std::vector<float> channel(int index) const {
        std::vector<float> samples;
        for (size_t at = static_cast<size_t>(index); at < interleaved.size();
             at += static_cast<size_t>(channels))
            samples.push_back(interleaved[at]);
        return samples;
    }
};

inline WavSamples readWav(const std::string& path) {
    WavSamples wav;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return wav;
    wav.interleaved.resize(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    if (sf_readf_float(file, wav.interleaved.data(), info.frames) == info.frames)
        wav.channels = info.channels;
    else
        wav.interleaved.clear();
    sf_close(file);
    return wav;
}

}  // namespace kantorel::testing
