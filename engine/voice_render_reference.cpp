// The voice, rendered one sample at a time exactly as described: the slow, obvious form that
// the optimised renderVoice is checked against bit for bit.
#include <algorithm>
#include <cmath>

#include "voice.hpp"

namespace kantorel {

void renderVoiceReference(Voice& voice, float* left, float* right, float* send, int n) {
    if (n <= 0) return;
    const PipeModel& model = *voice.model;
    // The three flags are read once, so the envelope branch and both noise sources stay fixed for
    // the whole call.
    const bool chiffOn = voice.chiffOn;
    const bool transientOn = voice.transientOn;
    const bool releasing = voice.releasing;

    for (int j = 0; j < n; ++j) {
        const double t = voice.time;
        // Control work runs on every tick that is a multiple of 16, counted before the increment;
        // the unsigned add wraps, and because 2^32 is a multiple of 16 the rhythm survives the
        // wrap.
        const uint32_t k = static_cast<uint32_t>(voice.tick);
        voice.tick = static_cast<int32_t>(k + 1u);
        const bool control = (k & 15u) == 0u;

        if (control) {
            for (int32_t l = 0; l < voice.layerCount; ++l) {
                VoiceLayer& layer = voice.layers[l];
                float d = layer.detuneStart;
                // With an onset bend the detune holds at detuneStart plus the bend until 0.004 s,
                // then glides exponentially toward detuneEnd; the exponential is 1 at 0.004 s, so
                // the glide starts without a jump.
                if (model.onsetBend != 0.0f) {
                    d = layer.detuneStart + model.onsetBend;
                    if (t >= 0.004)
                        d = static_cast<float>((d - layer.detuneEnd) *
                                                   std::exp((0.004 - t) * 83.33333333333333) +
                                               layer.detuneEnd);
                }
                float c = static_cast<float>(std::sin(layer.wobblePhase)) * 0.9f + d;
                if (model.vibratoDepth != 0.0f)
                    c = static_cast<float>(std::sin(layer.vibratoPhase)) * model.vibratoDepth + c;
                layer.phaseStep = std::exp2(c * 0.0008333333333333334) * layer.frequency * voice.timeStep;
                // Wobble and vibrato phases are read only on control samples, so each update
                // advances them by the whole 16-sample interval.
                layer.wobblePhase = layer.wobblePhase + layer.wobbleRate * 100.53096491487338 * voice.timeStep;
                if (model.vibratoDepth != 0.0f) {
                    const double rate = model.vibratoRate != 0.0f
                                            ? static_cast<double>(model.vibratoRate) * 6.283185307179586
                                            : 28.274333882308138;
                    layer.vibratoPhase = layer.vibratoPhase + rate * 16 * voice.timeStep;
                }
            }
        }

        float tone = 0.0f;
        for (int32_t l = 0; l < voice.layerCount; ++l) {
            VoiceLayer& layer = voice.layers[l];
            // Masking with 4095 wraps i + 1 to entry 0, so the last entry interpolates toward the
            // first.
            const int32_t i = static_cast<int32_t>(layer.phase * 4096.0);
            const float s0 = layer.table->samples[static_cast<uint32_t>(i) & 4095u];
            const float s1 = layer.table->samples[static_cast<uint32_t>(i + 1) & 4095u];
            const float fraction = static_cast<float>(layer.phase * 4096.0 - i);
            const float y = ((s1 - s0) * fraction + s0) * layer.gain;
            layer.phase = layer.phase + layer.phaseStep;
            // A single subtraction keeps phase in [0, 1) only while phaseStep stays below 1.
            if (layer.phase >= 1.0) layer.phase = layer.phase - 1.0;
            tone = tone + y;
        }

        if (model.tremoloDepth != 0.0f) {
            // The tremolo gain changes on control samples and holds for the 15 samples between
            // them.
            if (control) {
                voice.tremoloGain =
                    1.0f + static_cast<float>(std::sin(voice.tremoloPhase)) * (model.tremoloDepth * 0.01f);
                voice.tremoloPhase = voice.tremoloPhase + 261.3805087786708 * voice.timeStep;
            }
            tone = tone * voice.tremoloGain;
        }

        // Chiff and transient noise share randomState, with the chiff drawing first; swapping the
        // two blocks changes every noise sample.
        if (chiffOn) {
            const float peak = voice.chiffPeak;
            const float sustain = voice.chiffSustain;
            float g;
            if (model.breathy) {
                if (t < 0.03)
                    g = static_cast<float>((33.333333333333336 * t) * peak);
                else if (t < 0.25)
                    g = static_cast<float>(std::pow(static_cast<double>(sustain / peak),
                                                    (t - 0.03) * 4.545454545454546)) * peak;
                else
                    g = sustain;
            } else {
                // The three phases meet without jumps: 83.33 × 0.012 = 1 brings the ramp to peak,
                // and the decay exponent runs from 0 to 1 between 0.012 s and 0.09 s, ending at
                // peak × sustain / peak = sustain.
                if (t < 0.012)
                    g = static_cast<float>((83.33333333333333 * t) * peak);
                else if (t < 0.09)
                    g = static_cast<float>(std::pow(static_cast<double>(sustain / peak),
                                                    (t - 0.012) * 12.820512820512821)) * peak;
                else
                    g = sustain;
            }
            const double u = bipolar(nextRandom(voice.randomState));
            const double y = processBiquad(voice.chiffFilter, u);
            tone = tone + static_cast<float>(y) * g;
        }

        if (transientOn && t < 0.05) {
            float g;
            // The burst rises linearly to 0.35 by 0.003 s, falls exponentially until 0.035 s, then
            // holds a small floor; from 0.05 s on no noise is drawn for it.
            if (t < 0.003)
                g = static_cast<float>((333.3333333333333 * t) * 0.35);
            else if (t < 0.035)
                g = static_cast<float>(std::exp((t - 0.003) * 31.25 * -8.160518247477505) * 0.35);
            else
                g = 0.0001f;
            const double u = bipolar(nextRandom(voice.randomState));
            const double y = processBiquad(voice.transientFilter, u);
            tone = tone + static_cast<float>(y) * g;
        }

        float e;
        if (releasing) {
            const double r = t - voice.releaseStartTime;
            // The release falls linearly to zero over 0.07 s (14.29 × 0.07 = 1); after that the
            // voice deactivates and returns without writing this sample or advancing time.
            if (r >= 0.07) {
                voice.active = false;
                return;
            }
            e = static_cast<float>((1.0 - 14.285714285714285 * r) * voice.releaseStartLevel);
        } else {
            const float attack = model.attack;
            const float level = voice.level;
            if (model.breathy) {
                e = static_cast<float>(level * (1.0 - std::exp(-3.0 * t / attack)));
            } else {
                const float peakRatio = model.overshoot != 0.0f ? model.overshoot : 1.12f;
                const float settle = model.overshootTime != 0.0f ? model.overshootTime : 0.09f;
                // The envelope overshoots linearly to peakRatio × level at attack, then slides
                // back to level over settle; with the defaults 1.12 and 0.09 s it is 1.06 × level
                // halfway through the settle.
                if (t < attack)
                    e = static_cast<float>((peakRatio * level) * t / attack);
                else if (t < attack + settle)
                    e = static_cast<float>((t - attack) / settle * ((1.0f - peakRatio) * level) +
                                           peakRatio * level);
                else
                    e = level;
            }
        }
        voice.envelopeLevel = e;

        float o = e * tone;
        // Because startVoice sets driveNorm to 1 / tanh(drive), a clamped full-scale sample comes
        // out at about ±1.
        if (model.drive != 0.0f) o = std::tanh(std::min(std::max(o, -1.0f), 1.0f) * voice.drive) * voice.driveNorm;

        // The send takes the output before directGain is applied; only the direct part is split by
        // the pan gains.
        send[j] = send[j] + o * voice.sendGain;
        o = o * voice.directGain;
        left[j] = left[j] + voice.panLeft * o;
        right[j] = right[j] + o * voice.panRight;

        voice.time = t + voice.timeStep;
    }
}

}  // namespace kantorel
