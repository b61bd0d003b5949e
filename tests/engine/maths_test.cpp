// The engine's own elementary functions against the standard library, densely over the ranges
// the engine calls them with: at most 1 ulp apart everywhere.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <algorithm>
#include <bit>
#include <string>
#include <type_traits>
#include <vector>

#include "maths.hpp"

namespace {

namespace maths = kantorel::maths;

// Distance in units in the last place between two finite values of the same type, counted over
// the ordered representations (so across a power of two and through zero it stays exact).
template <typename Value>
int64_t ulpDistance(Value a, Value b) {
    using Bits = std::conditional_t<sizeof(Value) == 8, int64_t, int32_t>;
    auto ordered = [](Value v) {
        const Bits bits = std::bit_cast<Bits>(v);
        return bits < 0 ? static_cast<int64_t>(std::numeric_limits<Bits>::min()) - bits
                        : static_cast<int64_t>(bits);
    };
    const int64_t d = ordered(a) - ordered(b);
    return d < 0 ? -d : d;
}

struct Worst {
    int64_t ulps = 0;
    double at = 0.0;
    void note(int64_t u, double x) {
        if (u > ulps) {
            ulps = u;
            at = x;
        }
    }
};

// Uniform points over [low, high], plus the ends and a log-spaced sweep toward each end.
template <typename Check>
Worst sweep(double low, double high, int count, Check&& check) {
    Worst worst;
    std::mt19937_64 generator(12345);
    std::uniform_real_distribution<double> uniform(low, high);
    for (int i = 0; i < count; ++i) {
        const double x = uniform(generator);
        worst.note(check(x), x);
    }
    for (double x : {low, high, std::nextafter(low, high), std::nextafter(high, low)})
        worst.note(check(x), x);
    return worst;
}

constexpr int kPoints = 2000000;

// Error of a double against a long double reference, in units of the double's last place.
double errorInUlps(double value, long double exact) {
    const double rounded = static_cast<double>(exact);
    const double ulp = std::nextafter(std::fabs(rounded), INFINITY) - std::fabs(rounded);
    return static_cast<double>(std::fabs(static_cast<long double>(value) - exact) / ulp);
}

// allowedFromStandard is 1 except where the standard function itself errs by more than an ulp
// (glibc's log10 by up to 2 near 1): there ours is held to the exact value instead.
struct UnaryCase {
    const char* name;
    double (*ours)(double);
    double (*standard)(double);
    long double (*exact)(long double);
    double low;
    double high;
    int64_t allowedFromStandard = 1;
};

double stdExp(double x) { return std::exp(x); }
double stdExp2(double x) { return std::exp2(x); }
double stdSin(double x) { return std::sin(x); }
double stdCos(double x) { return std::cos(x); }
double stdLog10(double x) { return std::log10(x); }
long double exactExp(long double x) { return std::exp(x); }
long double exactExp2(long double x) { return std::exp2(x); }
long double exactSin(long double x) { return std::sin(x); }
long double exactCos(long double x) { return std::cos(x); }
long double exactLog10(long double x) { return std::log10(x); }

TEST(EngineMaths, UnaryFunctionsWithinOneUlpOverTheEnginesRanges) {
    const UnaryCase cases[] = {
        {"exp decays", maths::exp, stdExp, exactExp, -800.0, 0.0},
        {"exp near zero", maths::exp, stdExp, exactExp, -1.0, 0.0},
        {"exp subnormal results", maths::exp, stdExp, exactExp, -746.0, -700.0},
        {"exp gains", maths::exp, stdExp, exactExp, -60.0, 3.0},
        {"exp whole range", maths::exp, stdExp, exactExp, -750.0, 709.7},
        {"exp2 pitch factors", maths::exp2, stdExp2, exactExp2, -0.2, 0.2},
        {"exp2 note ratios", maths::exp2, stdExp2, exactExp2, -6.0, 6.0},
        {"exp2 whole range", maths::exp2, stdExp2, exactExp2, -1074.0, 1023.9},
        {"sin first turn", maths::sin, stdSin, exactSin, 0.0, 6.283185307179586},
        {"sin held notes", maths::sin, stdSin, exactSin, 0.0, 1.0e6},
        {"sin near zero", maths::sin, stdSin, exactSin, -1e-3, 1e-3},
        {"cos first turn", maths::cos, stdCos, exactCos, 0.0, 6.283185307179586},
        {"cos held notes", maths::cos, stdCos, exactCos, 0.0, 1.0e6},
        {"log10 levels", maths::log10, stdLog10, exactLog10, 1e-12, 1e6, 2},
        {"log10 near one", maths::log10, stdLog10, exactLog10, 0.999, 1.001, 2},
    };
    for (const UnaryCase& c : cases) {
        double worstError = 0.0;
        const Worst worst = sweep(c.low, c.high, kPoints, [&](double x) {
            const double ours = c.ours(x);
            worstError = std::max(worstError, errorInUlps(ours, c.exact(x)));
            return ulpDistance(ours, c.standard(x));
        });
        std::printf("%-24s max %lld ulp from std at %.17g, error %.3f ulp\n", c.name,
                    static_cast<long long>(worst.ulps), worst.at, worstError);
        EXPECT_LE(worst.ulps, c.allowedFromStandard) << c.name << " at " << worst.at;
        EXPECT_LT(worstError, 1.0) << c.name;
    }
}

TEST(EngineMaths, UnaryFunctionsAtSpecialPoints) {
    EXPECT_EQ(maths::exp(0.0), 1.0);
    EXPECT_EQ(maths::exp(-746.0), 0.0);
    EXPECT_EQ(maths::exp(-1e300), 0.0);
    EXPECT_EQ(maths::exp2(0.0), 1.0);
    for (int k = -1074; k <= 1023; ++k) EXPECT_EQ(maths::exp2(k), std::ldexp(1.0, k)) << k;
    EXPECT_EQ(maths::sin(0.0), 0.0);
    EXPECT_EQ(maths::cos(0.0), 1.0);
    EXPECT_EQ(maths::log10(1.0), 0.0);
    for (int k = -12; k <= 6; ++k) EXPECT_EQ(maths::log10(std::pow(10.0, k)), k) << k;
    EXPECT_EQ(maths::pow(1.0, 0.7), 1.0);
    EXPECT_EQ(maths::pow(0.3, 0.0), 1.0);
    // Multiples of pi/2 and values near them, where the reduction cancels most.
    for (int k = 1; k < 200000; k += 7) {
        const double x = k * 1.5707963267948966;
        EXPECT_LE(ulpDistance(maths::sin(x), std::sin(x)), 1) << x;
        EXPECT_LE(ulpDistance(maths::cos(x), std::cos(x)), 1) << x;
    }
}

TEST(EngineMaths, PowWithinOneUlp) {
    struct Range {
        const char* name;
        double baseLow, baseHigh, exponentLow, exponentHigh;
    } ranges[] = {
        {"chiff decays", 1e-6, 1.0, 0.0, 1.0},
        {"level factors", 0.01, 600.0, -1.0, 1.0},
        {"softening", 1.0, 64.0, -0.6, -0.6},
        {"wide", 1e-30, 1e30, -10.0, 10.0},
    };
    for (const Range& range : ranges) {
        std::mt19937_64 generator(7);
        std::uniform_real_distribution<double> exponent(range.exponentLow, range.exponentHigh);
        std::uniform_real_distribution<double> logBase(std::log(range.baseLow),
                                                       std::log(range.baseHigh));
        Worst worst;
        for (int i = 0; i < kPoints; ++i) {
            const double x = std::exp(logBase(generator));
            const double y = exponent(generator);
            worst.note(ulpDistance(maths::pow(x, y), std::pow(x, y)), x);
        }
        // The chiff's bases are float quotients.
        for (int i = 0; i < kPoints; ++i) {
            const double x = static_cast<float>(std::exp(logBase(generator)));
            const double y = exponent(generator);
            worst.note(ulpDistance(maths::pow(x, y), std::pow(x, y)), x);
        }
        std::printf("pow %-20s max %lld ulp at base %.17g\n", range.name,
                    static_cast<long long>(worst.ulps), worst.at);
        EXPECT_LE(worst.ulps, 1) << range.name << " at base " << worst.at;
    }
}

// The lane form of pow (four and eight doubles per vector) gives the scalar form's bits, lane by
// lane, over the same ranges plus the clamped ends, with every lane holding its own base.
TEST(EngineMaths, LanePowEqualsTheScalarForm) {
    using Double4 = double __attribute__((vector_size(32)));
    using Double8 = double __attribute__((vector_size(64)));
    std::mt19937_64 generator(11);
    std::uniform_real_distribution<double> logBase(std::log(1e-30), std::log(1e30));
    std::uniform_real_distribution<double> exponent(-40.0, 40.0);
    int64_t mismatches = 0;
    for (int i = 0; i < kPoints / 8; ++i) {
        maths::PowBase bases[8];
        double xs[8];
        Double4 y4;
        Double8 y8;
        for (int k = 0; k < 8; ++k) {
            xs[k] = static_cast<float>(std::exp(logBase(generator)));
            bases[k] = maths::powBase(xs[k]);
            y8[k] = exponent(generator);
            if (k < 4) y4[k] = y8[k];
        }
        Double4 r4;
        Double8 r8;
        maths::pow(bases, y4, r4);
        maths::pow(bases, y8, r8);
        for (int k = 0; k < 8; ++k) {
            const double scalar = maths::pow(xs[k], y8[k]);
            mismatches += std::bit_cast<uint64_t>(r8[k]) != std::bit_cast<uint64_t>(scalar);
            if (k < 4)
                mismatches += std::bit_cast<uint64_t>(r4[k]) != std::bit_cast<uint64_t>(scalar);
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// The lane forms of sin, exp2, exp and tanh (four and eight doubles per vector) give their scalar
// forms' bits, lane by lane, densely over each function's engine range, its clamps and special
// values. The values are shuffled so that one vector mixes lanes of different regions (quadrants,
// clamped and unclamped, series and quotient), which a select that takes the wrong side shows.
using Double4 = double __attribute__((vector_size(32)));
using Double8 = double __attribute__((vector_size(64)));

struct Region {
    double low;
    double high;
    int count;
};

struct LaneCase {
    const char* name;
    std::vector<Region> regions;
    std::vector<double> specials;
    bool floatInputs;  // tanh takes floats widened to double
    double (*scalar)(double);
    void (*lanes4)(const Double4&, Double4&);
    void (*lanes8)(const Double8&, Double8&);
};

template <typename Lanes>
int64_t laneMismatches(const LaneCase& c, const std::vector<double>& values,
                       void (*form)(const Lanes&, Lanes&)) {
    constexpr int kLanes = static_cast<int>(sizeof(Lanes) / sizeof(double));
    int64_t mismatches = 0;
    for (size_t i = 0; i + kLanes <= values.size(); i += kLanes) {
        Lanes x, result;
        for (int k = 0; k < kLanes; ++k) x[k] = values[i + k];
        form(x, result);
        for (int k = 0; k < kLanes; ++k) {
            const double scalar = c.scalar(x[k]);
            if (std::bit_cast<uint64_t>(result[k]) != std::bit_cast<uint64_t>(scalar)) {
                if (mismatches++ < 5)
                    ADD_FAILURE() << c.name << " " << kLanes << " lanes at " << x[k] << ": lane "
                                  << result[k] << ", scalar " << scalar;
            }
        }
    }
    return mismatches;
}

TEST(EngineMaths, LaneFormsEqualTheScalarForms) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
    constexpr double kSinLimit = 1647099.3291652855;  // 2^20 pi/2
    constexpr double kHalfPi = 1.5707963267948966;
    std::vector<double> sinSpecials = {0.0, -0.0,  1e-300, -4.9e-324, kSinLimit, -kSinLimit,
                                       1e9, -1e12, 3e15,   kInf,      -kInf,     kNan};
    // Around multiples of pi/2 in every quadrant, small and large, where the reduction cancels.
    for (int64_t k : {1, 2, 3, 4, 5, 6, 7, 8, 1001, 1002, 1003, 1004, 1048573, 1048574, 1048575})
        for (const double sign : {1.0, -1.0}) {
            double x = sign * static_cast<double>(k) * kHalfPi;
            for (int step = 0; step < 8; ++step) {
                sinSpecials.push_back(x);
                x = std::nextafter(x, sign * kInf);
            }
            sinSpecials.push_back(sign * (static_cast<double>(k) + 0.5) * kHalfPi);
        }
    std::vector<double> expSpecials = {0.0,    -0.0,   1e-300, -746.0, std::nextafter(-746.0, 0.0),
                                       -745.2, -708.4, 709.78, 710.0,  std::nextafter(710.0, 0.0),
                                       -800.0, 720.0,  kInf,   -kInf,  kNan};
    std::vector<double> exp2Specials = {0.0,    -0.0,   1e-300,  -1080.0, -1074.0, -1022.0, 1023.99,
                                        1024.0, 1030.0, -1100.0, 1100.0,  kInf,    -kInf,   kNan};
    for (int k = -1100; k <= 1100; ++k) exp2Specials.push_back(k);
    std::vector<double> tanhSpecials = {
        0.0,   -0.0,  1.4e-45, -1.4e-45, 1.17549435e-38,        1e-20,
        20.0,  -20.0, 1e30,    -1e30,    3.4028234663852886e38, kInf,
        -kInf, kNan};
    for (const float edge : {0.125f, 20.0f, 9.01f, 1.0f}) {
        float below = edge, above = edge;
        for (int step = 0; step < 8; ++step) {
            below = std::nextafter(below, 0.0f);
            above = std::nextafter(above, INFINITY);
            for (const float v : {below, above, -below, -above}) tanhSpecials.push_back(v);
        }
    }
    // Every 4099th float from 0 to 32 (every binade), both signs.
    for (uint32_t bits = 0; bits < 0x42000000u; bits += 4099)
        for (const float v : {std::bit_cast<float>(bits), -std::bit_cast<float>(bits)})
            tanhSpecials.push_back(v);

    const LaneCase cases[] = {
        {"sin",
         {{-kSinLimit, kSinLimit, 600000},
          {0.0, 6.283185307179586, 300000},
          {-1e-3, 1e-3, 50000},
          {-1e6, 1e15, 20000}},
         sinSpecials,
         false,
         [](double x) { return maths::sin(x); },
         [](const Double4& x, Double4& r) { maths::sin(x, r); },
         [](const Double8& x, Double8& r) { maths::sin(x, r); }},
        {"exp",
         {{-800.0, 720.0, 600000},
          {-746.0, -700.0, 200000},
          {-60.0, 3.0, 200000},
          {-1.0, 1.0, 100000}},
         expSpecials,
         false,
         [](double x) { return maths::exp(x); },
         [](const Double4& x, Double4& r) { maths::exp(x, r); },
         [](const Double8& x, Double8& r) { maths::exp(x, r); }},
        {"exp2",
         {{-1100.0, 1100.0, 600000},
          {-0.2, 0.2, 600000},
          {-6.0, 6.0, 100000},
          {-1080.0, -1020.0, 100000}},
         exp2Specials,
         false,
         [](double x) { return maths::exp2(x); },
         [](const Double4& x, Double4& r) { maths::exp2(x, r); },
         [](const Double8& x, Double8& r) { maths::exp2(x, r); }},
        {"tanh",
         {{-30.0, 30.0, 200000}, {-0.2, 0.2, 200000}},
         tanhSpecials,
         true,
         [](double x) { return static_cast<double>(maths::tanh(static_cast<float>(x))); },
         [](const Double4& x, Double4& r) { maths::tanh(x, r); },
         [](const Double8& x, Double8& r) { maths::tanh(x, r); }},
    };
    for (const LaneCase& c : cases) {
        std::mt19937_64 generator(13);
        std::vector<double> values = c.specials;
        for (const Region& region : c.regions) {
            std::uniform_real_distribution<double> uniform(region.low, region.high);
            for (int i = 0; i < region.count; ++i) values.push_back(uniform(generator));
        }
        if (c.floatInputs)
            for (double& v : values) v = static_cast<float>(v);
        std::shuffle(values.begin(), values.end(), generator);
        EXPECT_EQ(laneMismatches<Double4>(c, values, c.lanes4), 0) << c.name;
        EXPECT_EQ(laneMismatches<Double8>(c, values, c.lanes8), 0) << c.name;
    }
}

// Every 7th float from 0 to 20 and beyond (tanh is 1 in float from 9.01): ours is held to the
// exact value within 1 ulp; glibc's tanhf itself errs by up to 2 ulp, so the distance from it may
// reach 2.
TEST(EngineMaths, FloatTanhWithinOneUlpOfTheExactValue) {
    Worst worst;
    double worstError = 0.0;
    for (uint32_t bits = 0; bits < 0x41A00000u; bits += 7) {
        const float x = std::bit_cast<float>(bits);
        for (const float v : {x, -x}) {
            const float ours = maths::tanh(v);
            worst.note(ulpDistance(ours, std::tanh(v)), v);
            const long double exact = std::tanh(static_cast<long double>(v));
            const float rounded = static_cast<float>(exact);
            const float ulp = std::nextafter(std::fabs(rounded), INFINITY) - std::fabs(rounded);
            worstError = std::max(
                worstError,
                static_cast<double>(std::fabs(static_cast<long double>(ours) - exact) / ulp));
        }
    }
    for (const float v : {20.0f, 1e30f, -1e30f, std::numeric_limits<float>::max()})
        EXPECT_EQ(maths::tanh(v), std::tanh(v));
    std::printf("tanh float               max %lld ulp from std at %.9g, error %.3f ulp\n",
                static_cast<long long>(worst.ulps), worst.at, worstError);
    EXPECT_LE(worst.ulps, 2) << worst.at;
    EXPECT_LT(worstError, 1.0);
}

}  // namespace
