// Voice start: pitch, ranks, level, stereo placement, random drift, noise and transient filters.
#include "voice_start.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "biquad.hpp"
#include "maths.hpp"
#include "pipe_model.hpp"
#include "voice.hpp"

namespace kantorel {
namespace {

constexpr double kPi = 3.141592653589793;

// Notes are folded by octaves into [compassBottom, compassTop] for the stop's model letter;
// letters A, B and G reach up to 109, and B alone reaches down to 23.
int32_t compassTop(int32_t letter) {
    return (letter == 'A' || letter == 'B' || letter == 'G') ? 109 : 97;
}
int32_t compassBottom(int32_t letter) { return letter == 'B' ? 23 : 35; }

// Band-pass with unit peak gain (the RBJ cookbook form, constant 0 dB peak).
void setBandPass(Biquad& filter, double w0, double alpha) {
    // b1 = 0 and b2 = −b0 give zero gain at DC and at Nyquist, and every coefficient is divided by
    // a0, so the recurrence assumes a leading coefficient of 1.
    const double a0 = 1.0 + alpha;
    filter.b0 = alpha / a0;
    filter.b1 = 0.0;
    filter.b2 = -alpha / a0;
    filter.a1 = -2.0 * maths::cos(w0) / a0;
    filter.a2 = (1.0 - alpha) / a0;
}

// A filter frequency held under 0.45 of the rate. Above Nyquist the band-pass's alpha and the
// high-pass's r turn negative and the filter is unstable: at rates under 20 kHz the 9 kHz chiff
// and the 8 kHz reed transient would make every sample infinite. No frequency reaches the limit
// at 20 kHz and above (the highest is 9 kHz), so the sound there is as it was, bit for bit.
double belowNyquist(double frequencyHz, double sampleRate) {
    // Example: at 16 kHz the limit is 7200 Hz, so a 9 kHz request becomes 7200 Hz.
    return std::min(frequencyHz, 0.45 * sampleRate);
}

int32_t chiffingStopCount(const std::array<bool, kStopCount>& stopEngaged) {
    int32_t count = 0;
    for (int32_t stop = 0; stop < kStopCount; ++stop)
        if (stopEngaged[stop] && modelFor(kStopTable[stop].modelLetter).chiff > 0.0f) ++count;
    return count;
}

}  // namespace

StopPitch stopPitch(int32_t stop, int32_t key) {
    assert(stop >= 0 && stop < kStopCount);
    assert(key >= 0 && key < 128);
    StopPitch pitch;
    const StopSpec& stopRow = kStopTable[static_cast<size_t>(stop) & 15];
    // A nonzero keyLimit silences the keys above it: the pitch is returned before sounds is set.
    if (stopRow.keyLimit != 0 && key > stopRow.keyLimit) return pitch;
    const PipeModel& model = modelFor(stopRow.modelLetter);

    // Example: key 100 with transpose 12 under a top of 97 gives 112, then 100, then 88. Each
    // compass spans more than an octave, so both loops end with the note inside it.
    int32_t note = key + stopRow.transpose;
    const int32_t top = compassTop(stopRow.modelLetter);
    const int32_t bottom = compassBottom(stopRow.modelLetter);
    while (note > top) note -= 12;
    while (note < bottom) note += 12;

    pitch.sounds = true;
    pitch.soundingNote = note;
    pitch.ratioOfA4 = maths::exp2(static_cast<double>(note - 69) / 12.0);
    pitch.frequency = 440.0 * pitch.ratioOfA4;

    if (model.ranks.empty()) {
        pitch.rankCount = 1;
        pitch.rankRatio[0] = 1.0;
        pitch.rankGain[0] = 1.0f;
        return pitch;
    }
    for (const Rank& rank : model.ranks) {
        if (pitch.rankCount == kMaxLayers) break;
        double ratio = rank.ratio;
        // Compound ranks break back by octaves so that none sounds above 4200 Hz.
        while (pitch.frequency * ratio > 4200.0) ratio *= 0.5;
        // Example: a ratio-8 rank on a 1000 Hz note breaks back to ratio 4, sounding at 4000 Hz.
        pitch.rankRatio[pitch.rankCount] = ratio;
        pitch.rankGain[pitch.rankCount] = rank.gain * 0.45f;
        ++pitch.rankCount;
    }
    return pitch;
}

float panOffsetFor(int32_t stop) {
    // The stop's symbol is hashed as h = 31h + c in wrapping unsigned arithmetic; the signed
    // remainder by 9 keeps its sign, so the offset is one of −0.08 to 0.08 in 0.01 steps, fixed
    // per stop.
    uint32_t hash = 7;
    for (const char* c = kStopTable[static_cast<size_t>(stop) & 15].symbol; *c != '\0'; ++c)
        hash = 31u * hash + static_cast<unsigned char>(*c);
    const int32_t signedHash = static_cast<int32_t>(hash);
    return static_cast<float>(signedHash % 9) * 0.01f;
}

void prepareTables(WavetableCache& tables, double sampleRate, int32_t stop, int32_t key) {
    const StopPitch pitch = stopPitch(stop, key);
    if (!pitch.sounds) return;
    const int32_t letter = kStopTable[stop].modelLetter;
    for (int32_t rank = 0; rank < pitch.rankCount; ++rank)
        tableFor(tables, letter, pitch.frequency, pitch.frequency * pitch.rankRatio[rank],
                 sampleRate);
}

void startVoice(const VoiceStartSetting& setting, Voice& voice, int32_t stop, int32_t key) {
    const StopPitch pitch = stopPitch(stop, key);
    // A silent key returns before the reset below, leaving the voice as it was.
    if (!pitch.sounds) return;
    const StopSpec& stopRow = kStopTable[stop];
    const PipeModel& model = modelFor(stopRow.modelLetter);
    const double f = pitch.frequency;
    const double v = pitch.ratioOfA4;

    voice = Voice{};
    // The setting's seed takes a linear congruential step on every start that sounds, so
    // successive voices draw different values; the voice's state is never zero.
    setting.voiceSeed = setting.voiceSeed * 1664525u + 1013904223u;
    voice.randomState = setting.voiceSeed != 0 ? setting.voiceSeed : 1u;

    voice.timeStep = 1.0 / setting.sampleRate;
    voice.key = key;
    voice.stop = stop;
    voice.active = true;
    voice.model = &model;

    // Level follows (f0 / f)^0.18 around middle C, capped at 1.1 toward the bass.
    voice.level =
        static_cast<float>(static_cast<double>(stopRow.loudness) * stopRow.trim *
                           std::min(maths::pow(0.5945454545454546 / v, 0.18), 1.1) * 0.105);

    // Odd and even keys on opposite sides, narrowing toward the treble, plus a per-stop offset.
    const double side = (key % 2 != 0) ? 1.0 : -1.0;
    // Spread is 0.6 up to key 36, falls linearly to 0.2 at key 96 and stays there; key 66 gives
    // 0.6 − 0.4 × 0.5 = 0.4.
    double spread;
    if (key <= 36)
        spread = 0.6;
    else if (key < 96)
        spread = 0.6 - 0.4 * ((key - 36) * 0.016666666666666666);
    else
        spread = 0.6 - 0.4;
    const float offset = panOffsetFor(stop);
    const double placement = std::clamp(side * spread + offset, -1.0, 1.0);
    // Placement −1..1 maps to an angle 0..π/2, and cos² + sin² = 1 keeps the power constant;
    // placement 0 gives about 0.707 on each side.
    const double angle = (placement + 1.0) * kPi / 4.0;
    voice.panLeft = static_cast<float>(maths::cos(angle));
    voice.panRight = static_cast<float>(maths::sin(angle));

    voice.directGain = 1.0f + 0.25f * model.directness;
    voice.sendGain = 1.0f - 0.7f * model.directness;

    voice.layerCount = 0;
    for (int32_t rank = 0; rank < pitch.rankCount; ++rank) {
        VoiceLayer& layer = voice.layers[rank];
        voice.layerCount = rank + 1;
        const double ratio = pitch.rankRatio[rank];
        layer.table =
            tableFor(setting.tables, stopRow.modelLetter, f, f * ratio, setting.sampleRate);
        layer.frequency = f * ratio;
        layer.gain = pitch.rankGain[rank];
        // The draws come in a fixed order (detuneStart, detuneEnd only with a bend, wobbleRate,
        // phase), and changing it changes every later random value of the voice. Without a bend,
        // detuneEnd equals detuneStart.
        layer.detuneStart = bipolar(nextRandom(voice.randomState)) * 1.5f;
        layer.detuneEnd = model.onsetBend != 0.0f ? bipolar(nextRandom(voice.randomState)) * 1.5f
                                                  : layer.detuneStart;
        layer.wobbleRate = static_cast<double>(unipolar(nextRandom(voice.randomState))) * 1.2 + 3.3;
        layer.phase = unipolar(nextRandom(voice.randomState));
    }

    // Chiff: softer the more chiffing stops are drawn.
    const float c = model.chiff;
    voice.chiffOn = c > 0.0f;
    if (voice.chiffOn) {
        // The chiff scales as count^−0.6, with the count held at least 1; four chiffing stops give
        // 2^−1.2 ≈ 0.44.
        const float p = static_cast<float>(maths::pow(
            static_cast<double>(std::max(chiffingStopCount(setting.stopEngaged), 1)), -0.6));
        double fc;
        double alpha;
        double w0;
        if (model.breathy) {
            fc = belowNyquist(v < 5.113636363636363 ? 4.0 * f : 9000.0, setting.sampleRate);
            w0 = kTwoPi * fc / setting.sampleRate;
            alpha = maths::sin(w0) / 1.4;  // Q = 0.7
            // The added 0.0001 keeps peak and sustain above zero, so their ratio for powBase is
            // defined.
            voice.chiffPeak = 0.5f * (p * c) + 0.0001f;
            voice.chiffSustain = 0.12f * (p * c) + 0.0001f;
        } else {
            // Zero model fields fall back to defaults: a centre at 3 × f, a Q of 2.5 and a sustain
            // noise of 0.25 × chiff.
            const double multiple = model.chiffPitch != 0.0f ? model.chiffPitch : 3.0f;
            const double q = model.chiffQ != 0.0f ? model.chiffQ : 2.5f;
            fc = belowNyquist(std::min(multiple * f, 9000.0), setting.sampleRate);
            w0 = kTwoPi * fc / setting.sampleRate;
            alpha = 0.5 * maths::sin(w0) / q;
            voice.chiffPeak = 6.0f * c * p + 0.0001f;
            const float noise = model.noiseLevel != 0.0f ? model.noiseLevel : 0.25f * c;
            voice.chiffSustain = p * noise + 0.0001f;
        }
        setBandPass(voice.chiffFilter, w0, alpha);
        // The base is reduced once here; chiffGain then raises it to the decay exponent.
        voice.chiffDecayBase =
            maths::powBase(static_cast<double>(voice.chiffSustain / voice.chiffPeak));
    }

    // Reed attack transient: a high-passed noise burst.
    voice.transientOn = model.onsetBend > 0.0f;
    if (voice.transientOn) {
        const double fc =
            belowNyquist(v < 3.0303030303030303 ? 6.0 * f : 8000.0, setting.sampleRate);
        const double w0 = kTwoPi * fc / setting.sampleRate;
        const double r = 0.4456254690668728 * maths::sin(w0);
        const double cosW0 = maths::cos(w0);
        Biquad& filter = voice.transientFilter;
        // High-pass form: b0 = b2 and b1 = −2·b0 give zero gain at DC, and all terms are divided
        // by 1 + r.
        filter.b0 = 0.5 * (1.0 + cosW0) / (1.0 + r);
        filter.b2 = filter.b0;
        filter.b1 = -(1.0 + cosW0) / (1.0 + r);
        filter.a1 = -2.0 * cosW0 / (1.0 + r);
        filter.a2 = (1.0 - r) / (1.0 + r);
    }

    if (model.drive != 0.0f) {
        // With driveNorm = 1 / tanh(drive), an input of 1 leaves the saturation at 1; without
        // drive, both fields keep their Voice{} defaults.
        voice.drive = 4.0f * model.drive + 1.0f;
        voice.driveNorm = 1.0f / maths::tanh(voice.drive);
    }
}

}  // namespace kantorel
