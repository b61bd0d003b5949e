// Levels in decibels, one rule for the whole tree: 20 log10 x, with a floor of -240 dB at or
// below 1e-12 (so silence, and a NaN, read -240). The dynamics' curves, kantorel-render's peak
// and its picture's level panel all read levels through it.
#pragma once

namespace kantorel {

inline constexpr double kLevelFloorDb = -240.0;

// 20 log10 x above 1e-12 (the engine's own log10: the same bits on every platform), else
// kLevelFloorDb.
double levelDb(double x);

}  // namespace kantorel
