// The room: impulse-response synthesis and the zero-latency partitioned convolution.
#include "convolution_reverb.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <immintrin.h>

#include "maths.hpp"
#include "random.hpp"
#include "subnormal.hpp"
#include "vector_width.hpp"

namespace kantorel {

int64_t impulseResponseLength(float size, double sampleRate) {
    const double s = static_cast<double>(size) * 0.01;
    return static_cast<int64_t>(std::floor((s * 5.3 + 1.2) * sampleRate));
}

// The envelope (W x V) and the filter coefficient k depend only on the sample index, so they are
// evaluated once for both channels; each channel then runs the noise through its filter.
void synthesizeImpulseResponse(float size, double sampleRate, ResponseScratch& scratch) {
    const int64_t length = impulseResponseLength(size, sampleRate);
    const size_t count = static_cast<size_t>(std::max<int64_t>(length, 0));
    std::vector<float>& left = scratch.left;
    std::vector<float>& right = scratch.right;
    std::vector<double>& envelope = scratch.envelope;
    std::vector<double>& coefficient = scratch.coefficient;
    std::vector<uint8_t>& audible = scratch.audible;
    left.assign(count, 0.0f);
    right.assign(count, 0.0f);
    envelope.assign(count, 0.0);
    coefficient.assign(count, 0.0);
    audible.assign(count, 0);
    for (int64_t i = 0; i < length; ++i) {
        const double t = i * (1.0 / sampleRate);
        const double v = maths::pow(1.0 - i * (1.0 / length), 2.2);
        const double w = maths::exp(-1.1 * t);
        const double u = maths::exp(-0.9 * t);
        envelope[static_cast<size_t>(i)] = w * v;
        coefficient[static_cast<size_t>(i)] = u > 0.07272727272727272 ? 0.55 * u : 0.04;
        audible[static_cast<size_t>(i)] = t >= 0.018;  // 18 ms pre-delay
    }
    uint32_t r = 777;  // one generator for both channels: the right continues the left
    std::vector<float>* channels[2] = {&left, &right};
    for (std::vector<float>* channel : channels) {
        float* out = channel->data();
        double y = 0.0;
        for (size_t i = 0; i < count; ++i) {
            const float noise = bipolar(nextRandom(r));
            y = y + (noise - y) * coefficient[i];
            out[i] = audible[i] ? static_cast<float>(envelope[i] * y) : 0.0f;
        }
    }
}

void synthesizeImpulseResponse(float size, double sampleRate, std::vector<float>& left,
                               std::vector<float>& right) {
    ResponseScratch scratch;
    synthesizeImpulseResponse(size, sampleRate, scratch);
    left = std::move(scratch.left);
    right = std::move(scratch.right);
}

namespace {

// Each channel's sums start on a cache line of their own, so that threads summing the two
// channels never write the same line.
constexpr size_t kSumsStride = (kSpectrumDoubles + 7) / 8 * 8;
constexpr size_t kAccumulatorDoubles = 2 * kSumsStride + 8;  // with room to align the start

double* channelSums(ConvolutionReverb& room, int ch) {
    double* data = room.accumulator.data();
    const auto misalignment = reinterpret_cast<uintptr_t>(data) % 64;
    return data + (misalignment == 0 ? 0 : (64 - misalignment) / sizeof(double)) +
           static_cast<size_t>(ch) * kSumsStride;
}

// (p + iq)(u + iv) = (pu + -(qv)) + i(pv + qu): the plain form's products, the subtraction
// written as the addition of the negated product, which is the same operation.
inline __m128d complexProduct(__m128d pq, __m128d uv, __m128d vu, __m128d negateReal) {
    return _mm_add_pd(_mm_mul_pd(_mm_unpacklo_pd(pq, pq), uv),
                      _mm_xor_pd(_mm_mul_pd(_mm_unpackhi_pd(pq, pq), vu), negateReal));
}

// Which channels' sums a pass over the partitions takes: both, which then share each read of an
// input spectrum, or one, for a thread of its own.
enum class Sums { both, left, right };

// Bins fromBin..512 of one partition into the channels' sums, one bin per register.
template <Sums S>
inline void accumulatePartitionBins(const double* input, const double* left, const double* right,
                                    double* sumLeft, double* sumRight, int fromBin) {
    const __m128d negateReal = _mm_set_pd(0.0, -0.0);
    for (int j = 2 * fromBin; j < kSpectrumDoubles; j += 2) {
        const __m128d uv = _mm_loadu_pd(input + j);
        const __m128d vu = _mm_shuffle_pd(uv, uv, 1);
        if (S != Sums::right)
            _mm_storeu_pd(sumLeft + j,
                          _mm_add_pd(_mm_loadu_pd(sumLeft + j),
                                     complexProduct(_mm_loadu_pd(left + j), uv, vu, negateReal)));
        if (S != Sums::left)
            _mm_storeu_pd(sumRight + j,
                          _mm_add_pd(_mm_loadu_pd(sumRight + j),
                                     complexProduct(_mm_loadu_pd(right + j), uv, vu, negateReal)));
    }
}

// Every bin of partitions first..P - 1, one bin per register.
template <Sums S>
void accumulateBins(const ConvolutionReverb& room, int32_t first, double* sumLeft,
                    double* sumRight) {
    const int32_t partitions = room.partitionCount;
    for (int32_t k = first; k < partitions; ++k) {
        const int32_t slot = (room.historyPos + k) % partitions;
        accumulatePartitionBins<S>(
            &room.spectrumHistory[static_cast<size_t>(slot) * kSpectrumDoubles],
            &room.partitionSpectra[0][static_cast<size_t>(k) * kSpectrumDoubles],
            &room.partitionSpectra[1][static_cast<size_t>(k) * kSpectrumDoubles], sumLeft, sumRight,
            0);
    }
}

// (p + iq)(u + iv) for two bins at once, as complexProduct.
__attribute__((target("avx2"))) inline __m256d complexProductWide(__m256d pq, __m256d uv,
                                                                  __m256d vu, __m256d negateReal) {
    return _mm256_add_pd(_mm256_mul_pd(_mm256_unpacklo_pd(pq, pq), uv),
                         _mm256_xor_pd(_mm256_mul_pd(_mm256_unpackhi_pd(pq, pq), vu), negateReal));
}

// The same products, two bins per register. Chosen at run time where the processor has AVX2.
template <Sums S>
__attribute__((target("avx2"))) void accumulateBinsWide(const ConvolutionReverb& room,
                                                        int32_t first, double* sumLeft,
                                                        double* sumRight) {
    const int32_t partitions = room.partitionCount;
    const __m256d negateReal = _mm256_set_pd(0.0, -0.0, 0.0, -0.0);
    constexpr int kWideDoubles =
        2 * kRoomNyquistBin;  // bins 0..511; the Nyquist bin goes one per register
    for (int32_t k = first; k < partitions; ++k) {
        const int32_t slot = (room.historyPos + k) % partitions;
        const double* input = &room.spectrumHistory[static_cast<size_t>(slot) * kSpectrumDoubles];
        const double* left = &room.partitionSpectra[0][static_cast<size_t>(k) * kSpectrumDoubles];
        const double* right = &room.partitionSpectra[1][static_cast<size_t>(k) * kSpectrumDoubles];
        for (int j = 0; j < kWideDoubles; j += 4) {
            const __m256d uv = _mm256_loadu_pd(input + j);
            const __m256d vu = _mm256_permute_pd(uv, 0x5);
            if (S != Sums::right)
                _mm256_storeu_pd(sumLeft + j,
                                 _mm256_add_pd(_mm256_loadu_pd(sumLeft + j),
                                               complexProductWide(_mm256_loadu_pd(left + j), uv, vu,
                                                                  negateReal)));
            if (S != Sums::left)
                _mm256_storeu_pd(sumRight + j,
                                 _mm256_add_pd(_mm256_loadu_pd(sumRight + j),
                                               complexProductWide(_mm256_loadu_pd(right + j), uv,
                                                                  vu, negateReal)));
        }
        accumulatePartitionBins<S>(input, left, right, sumLeft, sumRight, kRoomNyquistBin);
    }
}

// Sums, per bin and channel in partition order, partition k times the input spectrum of k
// blocks ago. The sums start at +0 and stay there through the silent slots at the head of the
// delay line, so those are skipped.
template <Sums S>
void accumulatePartitions(const ConvolutionReverb& room, double* sumLeft, double* sumRight) {
    const int32_t first = room.spectraFinite ? room.silentBlocks : 0;
    if (useWideVectors())
        accumulateBinsWide<S>(room, first, sumLeft, sumRight);
    else
        accumulateBins<S>(room, first, sumLeft, sumRight);
}

// The inverse transform of channel ch's sums into its next output block; re and im are work
// arrays of kRoomFftSize.
void transformBack(ConvolutionReverb& room, int ch, double* re, double* im) {
    const double* accumulator = channelSums(room, ch);
    for (int j = 0; j < kRoomBins; ++j) {
        re[j] = accumulator[2 * j];
        im[j] = accumulator[2 * j + 1];
    }
    for (int j = kRoomBins; j < kRoomFftSize; ++j) {
        re[j] = accumulator[2 * (kRoomFftSize - j)];
        im[j] = -accumulator[2 * (kRoomFftSize - j) + 1];
    }
    transform(room.transform, re, im, true);
    float* out = room.wetOut[ch].data();
    for (int j = 0; j < kRoomBlock; ++j)
        out[j] = flushSubnormal(static_cast<float>(re[kRoomBlock + j] * kInverseTransformScale));
}

// With threads lent, each channel's half of the step (its sums over the partitions, then its
// inverse transform) is a task: a channel's arithmetic is that of the one-thread step, and a
// thread that keeps to a channel keeps that channel's response spectra in its caches.
struct ChannelSteps {
    ConvolutionReverb& room;

    static void run(void* context, int ch, int) {
        ConvolutionReverb& room = static_cast<ChannelSteps*>(context)->room;
        if (ch == 0)
            accumulatePartitions<Sums::left>(room, channelSums(room, 0), channelSums(room, 1));
        else
            accumulatePartitions<Sums::right>(room, channelSums(room, 0), channelSums(room, 1));
        transformBack(room, ch, room.workRe.data() + ch * kRoomFftSize,
                      room.workIm.data() + ch * kRoomFftSize);
    }
};

// The mix bus's gains for a room switched on at its size.
void setGains(ConvolutionReverb& room) {
    const double s = static_cast<double>(room.size) * 0.01;
    room.dryGain = static_cast<float>(0.85 - 0.35 * s);
    room.wetGain = static_cast<float>(0.9 + 1.6 * s);
}

// Clears what the room has heard: the head's ring, the delay line of input spectra, the input and
// output blocks. The response stays.
void clearHistory(ConvolutionReverb& room) {
    room.headHistory.assign(kRoomBlock, 0.0f);
    room.headIndex = 0;
    room.spectrumHistory.assign(static_cast<size_t>(room.partitionCount) * kSpectrumDoubles, 0.0);
    room.silentBlocks = room.partitionCount;
    room.historyPos = 0;
    room.inputBuffer.assign(kRoomFftSize, 0.0);
    room.wetOut[0].assign(kRoomBlock, 0.0f);
    room.wetOut[1].assign(kRoomBlock, 0.0f);
    room.blockPos = 0;
}

}  // namespace

void loadImpulseResponse(ConvolutionReverb& room, const float* const channels[2], int64_t length,
                         float gain) {
    finishPartitionStep(room);
    double energy = 0.0;
    for (int ch = 0; ch < 2; ++ch)
        for (int64_t i = 0; i < length; ++i) {
            const double sample = channels[ch][i];
            energy += sample * sample;
        }
    double invRms = 8000.0;
    if (length >= 1) {
        const double meanSquare = energy * 0.5 / static_cast<double>(length);
        if (!(meanSquare < 1.5625e-8)) invRms = 1.0 / std::sqrt(meanSquare);
    }
    constexpr double kResponseRms = 0.0012589254117941662;  // 10^(-58/20): -58 dB at 44100 Hz
    const double scale = (44100.0 / room.sampleRate) * gain * (invRms * kResponseRms);

    room.headActive = false;
    for (int ch = 0; ch < 2; ++ch) {
        room.headTaps[ch].assign(kRoomBlock, 0.0f);
        const int64_t headLength = std::min<int64_t>(length, kRoomBlock);
        for (int64_t i = 0; i < headLength; ++i) {
            const float tap = static_cast<float>(channels[ch][i] * scale);
            room.headTaps[ch][static_cast<size_t>(i)] = tap;
            if (tap != 0.0f && !std::isnan(tap)) room.headActive = true;
        }
    }

    // The 512-sample blocks that cover samples 512 .. length - 1, after the head; at least one.
    const int32_t partitions =
        length <= 2 * kRoomBlock ? 1 : static_cast<int32_t>((length - 1) / kRoomBlock);
    std::vector<double> re(kRoomFftSize), im(kRoomFftSize);
    for (int ch = 0; ch < 2; ++ch) {
        std::vector<double>& spectra = room.partitionSpectra[ch];
        spectra.assign(static_cast<size_t>(partitions) * kSpectrumDoubles, 0.0);
        for (int32_t k = 0; k < partitions; ++k) {
            for (int n = 0; n < kRoomFftSize; ++n) {
                const int64_t index = int64_t{kRoomBlock} * (k + 1) + n;
                re[n] = (n < kRoomBlock && index < length) ? channels[ch][index] * scale : 0.0;
                im[n] = 0.0;
            }
            transform(room.transform, re.data(), im.data(), false);
            double* slot = &spectra[static_cast<size_t>(k) * kSpectrumDoubles];
            for (int j = 0; j < kRoomBins; ++j) {
                slot[2 * j] = re[j];
                slot[2 * j + 1] = im[j];
            }
        }
    }
    room.partitionCount = partitions;
    room.spectraFinite = true;
    for (const std::vector<double>& spectra : room.partitionSpectra)
        for (const double value : spectra)
            if (!std::isfinite(value)) room.spectraFinite = false;
    clearHistory(room);
}

void rebuildRoom(ConvolutionReverb& room, bool enabled, float size, double sampleRate) {
    ResponseScratch scratch;
    rebuildRoom(room, enabled, size, sampleRate, scratch);
}

void rebuildRoom(ConvolutionReverb& room, bool enabled, float size, double sampleRate,
                 ResponseScratch& scratch) {
    finishPartitionStep(room);
    room.enabled = enabled;
    room.size = roomSizeInRange(size);
    room.sampleRate = sampleRate;
    if (!enabled) {
        room.dryGain = 1.0f;
        room.wetGain = 0.0f;
        return;
    }
    setGains(room);
    if (!hasTransformTables(room.transform)) buildTransformTables(room.transform, kRoomFftSize);
    synthesizeImpulseResponse(room.size, sampleRate, scratch);
    const float* channels[2] = {scratch.left.data(), scratch.right.data()};
    loadImpulseResponse(room, channels, static_cast<int64_t>(scratch.left.size()), 1.0f);
    room.builtSize = room.size;
    room.builtSampleRate = sampleRate;
}

void restartRoom(ConvolutionReverb& room, double sampleRate) {
    finishPartitionStep(room);
    if (room.enabled && hasImpulseResponse(room) && room.builtSize == room.size &&
        room.builtSampleRate == sampleRate) {
        room.sampleRate = sampleRate;
        setGains(room);  // switched off since, perhaps
        clearHistory(room);
        return;
    }
    rebuildRoom(room, room.enabled, room.size, sampleRate);
}

namespace {

void runPartitionStep(void* context, int, int) {
    processPartition(*static_cast<ConvolutionReverb*>(context), nullptr);
}

}  // namespace

void finishPartitionStep(ConvolutionReverb& room) {
    if (room.stepInBackground == nullptr) return;
    room.stepInBackground->waitForBackground();
    room.stepInBackground = nullptr;
}

WetPair processSample(ConvolutionReverb& room, float send, RenderWorkers* workers,
                      bool inBackground) {
    const float x = send * room.wetGain;
    room.inputBuffer[static_cast<size_t>(kRoomBlock + room.blockPos)] = x;
    WetPair wet{room.wetOut[0][static_cast<size_t>(room.blockPos)],
                room.wetOut[1][static_cast<size_t>(room.blockPos)]};
    if (room.headActive) {
        room.headHistory[static_cast<size_t>(room.headIndex)] = x;
        float sumLeft = 0.0f;
        float sumRight = 0.0f;
        const float* history = room.headHistory.data();
        const float* tapsLeft = room.headTaps[0].data();
        const float* tapsRight = room.headTaps[1].data();
        for (int k = 0; k < kRoomBlock; ++k) {
            const float past = history[(room.headIndex - k) & (kRoomBlock - 1)];
            sumLeft += tapsLeft[k] * past;
            sumRight += tapsRight[k] * past;
        }
        room.headIndex = (room.headIndex + 1) & (kRoomBlock - 1);
        wet.left += sumLeft;
        wet.right += sumRight;
    }
    if (room.blockPos == kRoomBlock - 1) {
        room.blockPos = 0;
        if (inBackground && workers != nullptr) {
            room.stepInBackground = workers;
            workers->startInBackground(runPartitionStep, &room);
        } else {
            processPartition(room, workers);
        }
    } else {
        ++room.blockPos;
    }
    return wet;
}

void prepareWorkArrays(ConvolutionReverb& room) {
    if (room.workRe.size() != 2 * kRoomFftSize) {
        room.workRe.assign(2 * kRoomFftSize, 0.0);
        room.workIm.assign(2 * kRoomFftSize, 0.0);
    }
    if (room.accumulator.size() != kAccumulatorDoubles)
        room.accumulator.assign(kAccumulatorDoubles, 0.0);
}

void processPartition(ConvolutionReverb& room, RenderWorkers* workers) {
    // Sized once, at the first partition step unless done before; afterwards nothing here
    // allocates.
    prepareWorkArrays(room);
    double* re = room.workRe.data();
    double* im = room.workIm.data();
    const bool silent = std::all_of(room.inputBuffer.begin(), room.inputBuffer.end(),
                                    [](double x) { return x == 0.0; });
    std::copy(room.inputBuffer.begin(), room.inputBuffer.end(), re);
    std::fill(im, im + kRoomFftSize, 0.0);
    std::copy(room.inputBuffer.begin() + kRoomBlock, room.inputBuffer.end(),
              room.inputBuffer.begin());
    transform(room.transform, re, im, false);

    const int32_t partitions = room.partitionCount;
    room.historyPos = (room.historyPos + partitions - 1) % partitions;
    double* newest = &room.spectrumHistory[static_cast<size_t>(room.historyPos) * kSpectrumDoubles];
    for (int j = 0; j < kRoomBins; ++j) {
        newest[2 * j] = re[j];
        newest[2 * j + 1] = im[j];
    }
    // The transform of zeros is zeros (of either sign).
    room.silentBlocks = silent ? std::min(room.silentBlocks + 1, partitions) : 0;

    for (int ch = 0; ch < 2; ++ch)
        std::fill(channelSums(room, ch), channelSums(room, ch) + kSpectrumDoubles, 0.0);
    if (workers != nullptr && workers->threadCount() > 1) {
        ChannelSteps steps{room};
        forEachTask(workers, 2, ChannelSteps::run, &steps);
        return;
    }
    accumulatePartitions<Sums::both>(room, channelSums(room, 0), channelSums(room, 1));
    for (int ch = 0; ch < 2; ++ch) transformBack(room, ch, re, im);
}

}  // namespace kantorel
