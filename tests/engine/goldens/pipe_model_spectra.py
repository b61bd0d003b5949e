#!/usr/bin/env python3
"""Golden full-spectrum tables of the nine pipe models, for PipeModel.SpectrumTablesAsListed.

Written from the recipe tables and the table-building rules as documented, independently of the
engine's C++: the amplitudes are typed here from the documented recipes, and every table is built
by the plain rule (double sums of sines in harmonic order, stored as floats, scaled by the float
reciprocal of the full spectrum's peak). Python's float is a double and its math functions are
the C library's, so on the machine that runs the tests the numbers agree to the bit.

Each model is built at one key: note and rank at 220 Hz, 48000 Hz sample rate, where every
model keeps all its harmonics. Prints one C++ table row per model: letter, harmonic count, two
samples and the FNV-1a hash of the table's float bit patterns (as bitsHash in
engine_test_support.hpp computes it).

Run: python3 tests/engine/goldens/pipe_model_spectra.py
"""
import math
import struct

NOTE_HZ = 220.0
SAMPLE_RATE = 48000.0
TABLE_SIZE = 4096
ANGLE_STEP = 0.0015339807878856412  # 2 pi / 4096 in double


def f32(x):
    """Round a double to the nearest single-precision float (returned as a double)."""
    return struct.unpack("<f", struct.pack("<f", x))[0]


def f32_bits(x):
    return struct.unpack("<I", struct.pack("<f", x))[0]


# The spectrum lists, harmonic 1 first, as single-precision floats.
HARMONICS = {
    "A": [1, 0.62, 0.42, 0.3, 0.2, 0.15, 0.1, 0.08, 0.06, 0.045, 0.035, 0.025],
    "B": [1, 0.1, 0.05, 0.015],
    "C": [1, 0.35, 0.18],
    "D": [1, 0.59, 0.44, 0.35, 0.3, 0.26, 0.23, 0.21, 0.19, 0.18, 0.17, 0.16, 0.15, 0.14, 0.13,
          0.12],
    "G": [1, 0.292, 0.087, 0.165, 0.037, 0.014, 0.007, 0.004, 0.004, 0.003],
    "J": [1, 0.04, 0.06, 0.02, 0.1],
}

# Formant models: centre (Hz), width (Hz), formantHarmonics, oddBoost.
FORMANTS = {
    "E": (1500.0, 900.0, 30, 0.0),
    "F": (1100.0, 450.0, 22, 1.3),
    "H": (2800.0, 2200.0, 40, 0.0),
}


def formant_amplitudes(center, width, count, odd_boost, note_hz):
    center, width, odd_boost = f32(center), f32(width), f32(odd_boost)
    amplitudes = []
    for i in range(1, count):
        c = (i * note_hz - center) / width
        a = (math.exp(-c * c) + 0.25) * math.pow(float(i), -0.35)
        if odd_boost != 0.0:
            a *= odd_boost if i % 2 == 1 else 0.8
        amplitudes.append(f32(a))
    return amplitudes


def amplitudes_for(letter):
    if letter in FORMANTS:
        return formant_amplitudes(*FORMANTS[letter], NOTE_HZ)
    return [f32(a) for a in HARMONICS[letter]]


def harmonic_limit(count, layer_hz, rate):
    limit = 1
    for k in range(1, count + 1):
        if 0.5 * rate > k * layer_hz:
            limit = k
    return limit


def sine_sum(amplitudes, harmonics, i):
    total = 0.0
    for k in range(1, harmonics + 1):
        total += amplitudes[k - 1] * math.sin(k * (i * ANGLE_STEP))
    return f32(total)


def build_table(amplitudes, limit):
    full = [sine_sum(amplitudes, len(amplitudes), i) for i in range(TABLE_SIZE)]
    peak = max(abs(s) for s in full)
    table = [sine_sum(amplitudes, limit, i) for i in range(TABLE_SIZE)]
    if peak > 0.0:
        scale = f32(1.0 / peak)  # a float division: exact rounding of the double quotient
        table = [f32(s * scale) for s in table]
    return table


def fnv1a64(table):
    h = 0xCBF29CE484222325
    for s in table:
        h ^= f32_bits(s)
        h = (h * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def main():
    for letter in "ABCDEFGHJ":
        amplitudes = amplitudes_for(letter)
        limit = harmonic_limit(len(amplitudes), NOTE_HZ, SAMPLE_RATE)
        assert limit == len(amplitudes), letter
        table = build_table(amplitudes, limit)
        print("{'%s', %d, %rf, %rf, 0x%016xull}," %
              (letter, limit, table[300], table[2900], fnv1a64(table)))


if __name__ == "__main__":
    main()
