// The level rule (see decibels.hpp).
#include "decibels.hpp"

#include "maths.hpp"

namespace kantorel {

double levelDb(double x) { return x > 1e-12 ? 20.0 * maths::log10(x) : kLevelFloorDb; }

}  // namespace kantorel
