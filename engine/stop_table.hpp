// The sixteen stops of the organ: symbols, Polish names, footages, models and levels.
#pragma once

#include <array>
#include <cstdint>

namespace kantorel {

inline constexpr int kStopCount = 16;

struct StopSpec {
    const char* symbol;   // parameter symbol; its bytes also seed the stop's pan offset
    const char* name;     // display name (UTF-8)
    const char* footage;  // footage label (UTF-8); parameter name = name + ' ' + footage
    int32_t modelLetter;  // selects the PipeModel
    int32_t transpose;    // semitones added to the key
    float loudness;
    float trim;        // voice level uses loudness * trim
    int32_t keyLimit;  // highest key the stop sounds on; 0 = no limit
};

// Row index = stop number = parameter index = position on the panel.
inline constexpr std::array<StopSpec, kStopCount> kStopTable = {{
    {"bourdon", "Bourdon", "16'", 'B', -12, 0.63f, 0.82f, 0},
    {"pryncypal", "Pryncypał", "8'", 'A', 0, 1.16f, 0.74f, 0},
    {"gedakt", "Gedakt", "8'", 'B', 0, 0.60f, 0.82f, 0},
    {"salicjonal", "Salicjonał", "8'", 'D', 0, 0.66f, 1.09f, 0},
    {"oktawa", "Oktawa", "4'", 'A', 12, 0.79f, 0.73f, 0},
    {"flet4", "Flet", "4'", 'B', 12, 0.46f, 0.83f, 0},
    {"kwinta", "Kwinta", "2⅔'", 'A', 19, 0.44f, 0.83f, 0},
    {"superoktawa", "Superoktawa", "2'", 'A', 24, 0.59f, 0.75f, 0},
    {"mixtura", "Mixtura", "III", 'C', 0, 0.61f, 1.08f, 0},
    {"trabka", "Trąbka", "8'", 'E', 0, 1.29f, 1.30f, 0},
    {"oboj", "Obój", "8'", 'F', 0, 0.87f, 1.17f, 0},
    {"subbas", "Subbas", "16'", 'B', -12, 0.67f, 0.83f, 54},
    {"traverso", "Traverso", "8'", 'G', 0, 0.68f, 1.00f, 0},
    {"trompeta", "Trompeta", "8'", 'H', 0, 1.04f, 1.00f, 0},
    {"sesquialtera", "Sesquialtera", "II", 'J', 0, 0.80f, 1.00f, 0},
    {"flet2", "Flet", "2'", 'B', 24, 0.35f, 0.83f, 0},
}};

}  // namespace kantorel
