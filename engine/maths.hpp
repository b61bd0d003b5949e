// The engine's own elementary functions: the same bits on every platform and every code path.
//
// The audio paths (voice rendering, voice start, the output dynamics) and the tables and room they
// read call these, never the platform's maths library, so that a module built for another system
// plays the same samples. Each function is a range reduction and a polynomial in plain double
// arithmetic, without branches in its core, so that a vector form doing the same operations per
// lane gives the same bits. They are built with -ffp-contract=off: every product and sum is
// rounded on its own, as written. Each stays within 1 ulp of the standard function over the range
// written beside it (tests/engine/maths_test.cpp measures it against the standard library and
// long double).
//
// Built with KANTOREL_STD_MATHS defined, every function forwards to the standard library instead:
// the engine's reference build, against which the test suite checks this one.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace kantorel::maths {

#ifdef KANTOREL_STD_MATHS

inline double exp(double x) { return std::exp(x); }
inline double exp2(double x) { return std::exp2(x); }
inline double pow(double x, double y) { return std::pow(x, y); }
struct PowBase {
    double x;
};
inline PowBase powBase(double x) { return {x}; }
inline double pow(const PowBase& base, double y) { return std::pow(base.x, y); }
template <typename Lanes>
inline void pow(const PowBase* bases, const Lanes& y, Lanes& result) {
    for (int k = 0; k < static_cast<int>(sizeof(Lanes) / sizeof(double)); ++k)
        result[k] = std::pow(bases[k].x, y[k]);
}
inline double log10(double x) { return std::log10(x); }
inline double sin(double x) { return std::sin(x); }
inline double cos(double x) { return std::cos(x); }
inline float tanh(float x) { return std::tanh(x); }
// The lane forms: the scalar form on each lane of a vector of doubles.
template <typename Lanes, typename Scalar>
inline void eachLane(const Lanes& x, Lanes& result, Scalar scalar) {
    for (int k = 0; k < static_cast<int>(sizeof(Lanes) / sizeof(double)); ++k)
        result[k] = scalar(x[k]);
}
template <typename Lanes>
inline void sin(const Lanes& x, Lanes& result) {
    eachLane(x, result, [](double v) { return std::sin(v); });
}
template <typename Lanes>
inline void exp2(const Lanes& x, Lanes& result) {
    eachLane(x, result, [](double v) { return std::exp2(v); });
}
template <typename Lanes>
inline void exp(const Lanes& x, Lanes& result) {
    eachLane(x, result, [](double v) { return std::exp(v); });
}
template <typename Lanes>
inline void tanh(const Lanes& x, Lanes& result) {
    eachLane(x, result, [](double v) { return std::tanh(static_cast<float>(v)); });
}

#else

namespace detail {

// Error-free transformations (Knuth's two-sum, Dekker's product with Veltkamp's split): a sum or a
// product as the rounded result and its exact rounding error.
struct DoubleDouble {
    double hi;
    double lo;
};

// Each for a double or, lane by lane, a vector of doubles.
template <typename T>
__attribute__((always_inline)) inline void twoSumInto(const T& a, const T& b, T& sum, T& error) {
    const T s = a + b;
    const T bb = s - a;
    error = (a - (s - bb)) + (b - bb);
    sum = s;
}

// Valid when the exponent of a is at least that of b (or a is zero).
template <typename T>
__attribute__((always_inline)) inline void fastTwoSumInto(const T& a, const T& b, T& sum,
                                                          T& error) {
    const T s = a + b;
    error = b - (s - a);
    sum = s;
}

// Each factor is split into high and low halves by 2^27 + 1.
template <typename T>
__attribute__((always_inline)) inline void twoProductInto(const T& a, const T& b, T& product,
                                                          T& error) {
    const T p = a * b;
    const T ca = 134217729.0 * a;
    const T aHigh = ca - (ca - a);
    const T aLow = a - aHigh;
    const T cb = 134217729.0 * b;
    const T bHigh = cb - (cb - b);
    const T bLow = b - bHigh;
    error = ((aHigh * bHigh - p) + aHigh * bLow + aLow * bHigh) + aLow * bLow;
    product = p;
}

inline DoubleDouble twoSum(double a, double b) {
    DoubleDouble result;
    twoSumInto(a, b, result.hi, result.lo);
    return result;
}

inline DoubleDouble fastTwoSum(double a, double b) {
    DoubleDouble result;
    fastTwoSumInto(a, b, result.hi, result.lo);
    return result;
}

inline DoubleDouble twoProduct(double a, double b) {
    DoubleDouble result;
    twoProductInto(a, b, result.hi, result.lo);
    return result;
}

// Adding 1.5 x 2^52 rounds a double of magnitude below 2^51 to the nearest integer (ties to even),
// which then sits in the low bits of the sum.
inline constexpr double kRoundingShift = 6755399441055744.0;

inline int64_t lowBitsAsInteger(double shifted) {
    return static_cast<int64_t>(std::bit_cast<uint64_t>(shifted) << 13) >> 13;
}

inline double powerOfTwo(int64_t exponent) {
    return std::bit_cast<double>(static_cast<uint64_t>(exponent + 1023) << 52);
}

// 2^(j/32), j = 0..31, each as the rounded double and its remainder.
inline constexpr double kExp2Table[64] = {
    1.0,
    0.0,
    1.0218971486541166,
    5.109225028973444e-17,
    1.0442737824274138,
    8.551889705537965e-17,
    1.0671404006768237,
    -7.899853966841582e-17,
    1.0905077326652577,
    -3.046782079812471e-17,
    1.1143867425958924,
    1.0410278456845571e-16,
    1.1387886347566916,
    8.912812676025408e-17,
    1.1637248587775775,
    3.8292048369240935e-17,
    1.189207115002721,
    3.982015231465646e-17,
    1.215247359980469,
    -7.712630692681488e-17,
    1.241857812073484,
    4.658027591836937e-17,
    1.2690509571917332,
    2.667932131342186e-18,
    1.2968395546510096,
    2.5382502794888315e-17,
    1.3252366431597413,
    -2.8587312100388614e-17,
    1.3542555469368927,
    7.70094837980299e-17,
    1.383909881963832,
    -6.770511658794786e-17,
    1.4142135623730951,
    -9.667293313452913e-17,
    1.4451808069770467,
    -3.0237581349939873e-17,
    1.4768261459394993,
    -3.483994556892796e-17,
    1.5091644275934228,
    -1.016455327754295e-16,
    1.5422108254079407,
    7.949834809697621e-17,
    1.5759808451078865,
    -1.0136916471278304e-17,
    1.6104903319492543,
    2.4707192569797888e-17,
    1.645755478153965,
    -1.0125679913674773e-16,
    1.681792830507429,
    8.199010020581497e-17,
    1.718619298122478,
    -1.851380418263111e-17,
    1.7562521603732995,
    2.960140695448873e-17,
    1.7947090750031072,
    1.8227458427912087e-17,
    1.8340080864093424,
    3.283107224245627e-17,
    1.8741676341103,
    -6.122763413004143e-17,
    1.9152065613971474,
    -1.0619946056195963e-16,
    1.9571441241754002,
    8.960767791036668e-17,
};

// ln 2 with its low 20 bits of mantissa zero (an integer below 2^20 times it is exact), and the
// rest.
inline constexpr double kLn2High = 0.6931471806019545;
inline constexpr double kLn2Low = -4.2009150726810846e-11;
inline constexpr double kThirtyTwoOverLn2 = 46.16624130844683;

// e^(n ln2/32 + r + rLow) for |r| <= ln2/64 and |rLow| <= ulp(r) (and a little over, where n was
// rounded the other way): 2^(n/32) from the table, e^r - 1 by its Taylor series to r^7 (the first
// omitted term is below 2^-66), one final rounding of the table value times 1 + p, then the power
// of two applied in two halves so that a subnormal result is rounded only once.
// e^r - 1 for r + rLow as above. For a double or a vector of doubles.
template <typename T>
__attribute__((always_inline)) inline void expPolynomialInto(const T& r, const T& rLow, T& p) {
    p = r + (rLow +
             r * r *
                 (0.5 + r * (0.16666666666666666 +
                             r * (0.041666666666666664 +
                                  r * (0.008333333333333333 +
                                       r * (0.001388888888888889 + r * 0.0001984126984126984))))));
}

inline double expReduced(int64_t n, double r, double rLow) {
    double p;
    expPolynomialInto(r, rLow, p);
    const int64_t j = n & 31;
    const double tableHigh = kExp2Table[2 * j];
    const double tableLow = kExp2Table[2 * j + 1];
    const double mantissa = tableHigh + (tableLow + tableHigh * p);
    const int64_t exponent = n >> 5;
    const int64_t firstHalf = exponent >> 1;
    return mantissa * powerOfTwo(firstHalf) * powerOfTwo(exponent - firstHalf);
}

// e^(x + xLow), x clamped to [-746, 710] beforehand (outside it the result is 0 or infinite).
inline double expWithLow(double x, double xLow) {
    const double shifted = x * kThirtyTwoOverLn2 + kRoundingShift;
    const double n = shifted - kRoundingShift;
    // x - n ln2hi/32 is exact; xLow joins before the polynomial, which sees the sum's rounding
    // only.
    const double r = ((x - n * (kLn2High / 32.0)) + xLow) - n * (kLn2Low / 32.0);
    return expReduced(lowBitsAsInteger(shifted), r, 0.0);
}

inline double clampExponent(double x) { return x < -746.0 ? -746.0 : (x > 710.0 ? 710.0 : x); }

// Per 1/128 of [1, 2): a reciprocal of the interval's centre with at most 20 significant bits,
// and -ln of it as the rounded double and the rest. The first and last intervals use 1 and 1/2,
// so that logarithms of arguments near 1 keep their full relative precision.
inline constexpr double kLogTable[384] = {
    1.0,
    0.0,
    0.0,
    0.9884166717529297,
    0.011650937594992262,
    -2.2522677436096557e-19,
    0.9808425903320312,
    0.019343290668730934,
    -2.1586213126713114e-19,
    0.973383903503418,
    0.026976718083371022,
    -5.577955289162072e-20,
    0.9660377502441406,
    0.03455236660549865,
    -1.6591074810353439e-18,
    0.95880126953125,
    0.04207145233929458,
    -3.128386326647191e-18,
    0.9516725540161133,
    0.049534259222585114,
    3.4105151461260727e-18,
    0.9446496963500977,
    0.05694111190456221,
    4.787341880286198e-19,
    0.9377288818359375,
    0.0642944103100438,
    2.6079348149078626e-18,
    0.9309091567993164,
    0.07159358240649565,
    6.5583335452786544e-18,
    0.9241876602172852,
    0.0788401324882942,
    -3.70086061559488e-18,
    0.9175624847412109,
    0.08603459811215805,
    -4.2294839872775454e-18,
    0.9110317230224609,
    0.09317756013036636,
    -6.694984573285247e-18,
    0.9045934677124023,
    0.10026964315349841,
    4.98554274018507e-18,
    0.8982458114624023,
    0.1073115159969846,
    -6.494400344455268e-18,
    0.8919858932495117,
    0.1143049612698819,
    -1.8265720454878993e-18,
    0.8858127593994141,
    0.12124968321722152,
    5.31311945158452e-18,
    0.879725456237793,
    0.1281454017342149,
    1.1478174599457013e-17,
    0.8737201690673828,
    0.13499512728460253,
    1.1344303255661842e-17,
    0.8677968978881836,
    0.14179758030947576,
    -7.241601727353871e-18,
    0.8619527816772461,
    0.14855478745539893,
    6.785167796589581e-18,
    0.8561868667602539,
    0.1552666243748564,
    1.1894076899958117e-18,
    0.8504981994628906,
    0.1619329841820998,
    9.775392645269972e-18,
    0.8448848724365234,
    0.16855490654449354,
    -4.880670693572331e-18,
    0.8393440246582031,
    0.1751346152499519,
    -3.583902184111792e-18,
    0.8338766098022461,
    0.1816698374464558,
    1.018143833601234e-18,
    0.8284788131713867,
    0.18816401495742427,
    2.4429380697601464e-18,
    0.8231515884399414,
    0.1946149051809948,
    -2.40704484907151e-18,
    0.8178911209106445,
    0.20102605525973333,
    -1.1499821224533863e-17,
    0.8126983642578125,
    0.20739525395071715,
    -6.6239109223419886e-18,
    0.8075714111328125,
    0.21372379295605903,
    1.1933211011893414e-17,
    0.8025074005126953,
    0.2200142021978136,
    -1.0025943180505857e-17,
    0.7975082397460938,
    0.22626311240648833,
    7.84336071516771e-18,
    0.7925701141357422,
    0.23247430504855265,
    1.0434797399991573e-17,
    0.7876920700073242,
    0.2386480395987347,
    4.4678433955212855e-18,
    0.7828750610351562,
    0.24478216017372587,
    7.08526813357122e-19,
    0.7781152725219727,
    0.2508806005837863,
    -5.509648931911692e-18,
    0.7734136581420898,
    0.256941240096643,
    1.325662821497451e-17,
    0.768768310546875,
    0.26296564154750673,
    7.115836318755417e-18,
    0.7641792297363281,
    0.26895292343274424,
    2.0565796915098425e-17,
    0.7596435546875,
    0.2749059627100711,
    2.2437854579698042e-17,
    0.755162239074707,
    0.2808226666261781,
    -1.7888907041510426e-17,
    0.7507333755493164,
    0.2867047161543291,
    3.2492881768647464e-18,
    0.7463560104370117,
    0.2925525668275075,
    -1.4416016672685183e-17,
    0.7420291900634766,
    0.29836669688035317,
    2.6604505434674524e-17,
    0.7377519607543945,
    0.3041476074135255,
    3.981760300220054e-18,
    0.7335243225097656,
    0.3098945224263493,
    -2.619157594350257e-17,
    0.729344367980957,
    0.3156092744500358,
    -9.15211307104414e-18,
    0.7252120971679688,
    0.32129111909334324,
    -1.1231951942103665e-17,
    0.7211265563964844,
    0.3269406281179561,
    -1.7483769403837666e-17,
    0.7170867919921875,
    0.33255839690472316,
    -1.0451994990162229e-17,
    0.7130918502807617,
    0.33814504459155953,
    -1.4676352775621473e-17,
    0.709141731262207,
    0.3436998693783045,
    -5.19524092664711e-18,
    0.7052345275878906,
    0.34922486824478255,
    -2.740048580088532e-17,
    0.7013702392578125,
    0.35471937266126996,
    -2.5775302564066967e-17,
    0.6975479125976562,
    0.3601840757495153,
    -9.194904854417463e-18,
    0.6937665939331055,
    0.36561969502469716,
    -6.649941407097891e-18,
    0.6900272369384766,
    0.3710242083460238,
    6.5085773836715576e-18,
    0.6863269805908203,
    0.3764011167252944,
    1.1648540315616373e-17,
    0.6826667785644531,
    0.38174841757808864,
    2.1642653051778464e-18,
    0.6790447235107422,
    0.38706828686097977,
    1.7520779895736875e-18,
    0.6754617691040039,
    0.39235871962467145,
    -1.9129559061282274e-17,
    0.6719160079956055,
    0.3976219343724288,
    -2.5709014011840695e-17,
    0.6684074401855469,
    0.4028573509860068,
    -2.1767552913071788e-17,
    0.6649351119995117,
    0.4080658190277086,
    -2.688440909434575e-17,
    0.6614990234375,
    0.4132467717131748,
    4.8761583773181544e-18,
    0.6580972671508789,
    0.41840253616372775,
    9.636566439896628e-18,
    0.6547317504882812,
    0.4235296684710674,
    2.27536260699372e-17,
    0.6513996124267578,
    0.4286319811252012,
    6.348094220814272e-18,
    0.6481008529663086,
    0.4337089574464033,
    2.143996193193901e-17,
    0.64483642578125,
    0.4387585977890773,
    -1.804223718729008e-17,
    0.6416044235229492,
    0.443783327935287,
    1.6105325320617028e-18,
    0.6384038925170898,
    0.4487841355639206,
    6.3835306621439254e-18,
    0.6352357864379883,
    0.4537590317854473,
    1.503768284417713e-17,
    0.6320991516113281,
    0.45870901167955436,
    -1.1561621198677046e-17,
    0.628993034362793,
    0.46363509648801854,
    1.445128925009543e-17,
    0.6259164810180664,
    0.4685383336869126,
    2.0998846857219686e-17,
    0.6228713989257812,
    0.47341520377270707,
    9.655916944062569e-18,
    0.6198549270629883,
    0.4782698169306887,
    -2.680655655916382e-17,
    0.6168670654296875,
    0.4831017314024433,
    1.1700748909729716e-17,
    0.6139087677001953,
    0.48790894868260737,
    1.6698764940300205e-17,
    0.6109781265258789,
    0.49269411991800455,
    1.6652722414638538e-17,
    0.6080760955810547,
    0.4974552476417976,
    1.6107855775578665e-17,
    0.6052007675170898,
    0.5021950288646924,
    1.738430044529777e-17,
    0.6023530960083008,
    0.5069114673998568,
    -2.2484693676006274e-17,
    0.5995311737060547,
    0.5116073063568132,
    3.248849819883269e-17,
    0.5967369079589844,
    0.5162789529079487,
    3.988868660045205e-17,
    0.5939674377441406,
    0.5209307797346451,
    -2.761513302772412e-17,
    0.5912237167358398,
    0.5255607938878285,
    -6.67029425962589e-18,
    0.588505744934082,
    0.5301685903344119,
    4.103885835497122e-17,
    0.5858125686645508,
    0.534755389262934,
    3.4919501833705226e-17,
    0.5831432342529297,
    0.5393224379822966,
    2.1975265077476554e-17,
    0.5804986953735352,
    0.5438677252652604,
    8.514029687469836e-18,
    0.5778779983520508,
    0.5483925081048144,
    1.201386840758254e-17,
    0.5752811431884766,
    0.5528964130036739,
    2.076079429943635e-17,
    0.5727071762084961,
    0.5573807291762912,
    1.0516753668024103e-17,
    0.5701560974121094,
    0.5618451005360431,
    5.2108451193045635e-18,
    0.5676279067993164,
    0.5662891685917715,
    4.924925936018356e-17,
    0.5651216506958008,
    0.5707142600457564,
    -6.062045078700743e-18,
    0.5626373291015625,
    0.5751200340760345,
    -2.2045093041434668e-17,
    0.5601749420166016,
    0.5795061475803386,
    -7.365636004543649e-18,
    0.557734489440918,
    0.583872255216342,
    1.9336465777049844e-17,
    0.5553140640258789,
    0.5882214441583413,
    2.6104615908562227e-17,
    0.5529155731201172,
    0.5925499597840209,
    4.752447679771836e-17,
    0.5505380630493164,
    0.5968591825224245,
    1.9526509597265138e-17,
    0.5481796264648438,
    0.6011522602242706,
    -2.4210758542412253e-17,
    0.545842170715332,
    0.6054254096483974,
    7.94141362994148e-18,
    0.5435247421264648,
    0.6096800497652971,
    -2.1035909460418342e-17,
    0.5412263870239258,
    0.6139176273627452,
    1.2396981496901846e-17,
    0.5389471054077148,
    0.6181378475682269,
    3.828379132723489e-17,
    0.5366878509521484,
    0.6223386366269299,
    -2.6108624470376807e-17,
    0.5344467163085938,
    0.6265232423383239,
    1.5013511674358537e-17,
    0.5322246551513672,
    0.6306895946582268,
    4.713111223153495e-17,
    0.5300207138061523,
    0.6348391905465589,
    -1.3770150067822451e-17,
    0.5278348922729492,
    0.6389717482064804,
    2.849253378820143e-17,
    0.5256671905517578,
    0.6430869840768785,
    -2.980083643686281e-17,
    0.5235176086425781,
    0.6471846128617283,
    -4.951819803694866e-17,
    0.5213851928710938,
    0.6512661766756058,
    3.083812939122329e-17,
    0.5192699432373047,
    0.6553314091882133,
    -2.525023197077363e-17,
    0.5171718597412109,
    0.6593800424176838,
    -3.8691794231166563e-17,
    0.5150909423828125,
    0.6634118067569844,
    -3.721136660498652e-17,
    0.513026237487793,
    0.6674282899188625,
    3.316625349770021e-17,
    0.5109777450561523,
    0.6714292414760502,
    9.463825776293256e-18,
    0.508946418762207,
    0.6754125356303896,
    -5.235786978715362e-17,
    0.5069303512573242,
    0.6793816590735687,
    -3.633911322419505e-17,
    0.5049304962158203,
    0.683334490434629,
    -3.128346722610614e-17,
    0.5029468536376953,
    0.6872707732366566,
    -2.1957199671771724e-17,
    0.5,
    0.6931471806019545,
    -4.2009150726810846e-11,
};

// ln x as a sum of two doubles (error about 2^-68 relative, or 2^-100 absolute near x = 1), for x
// a positive normal double. x = 2^k m, m in [1, 2); m times a table reciprocal c is formed exactly
// (Dekker's product), so r = mc - 1 is exact in two doubles with |r| < 2^-7, and
// ln x = k ln 2 - ln c + ln(1 + r), the last by its series to r^10.
inline DoubleDouble logDoubleDouble(double x) {
    const uint64_t bits = std::bit_cast<uint64_t>(x);
    const int64_t k = static_cast<int64_t>(bits >> 52) - 1023;
    const double m = std::bit_cast<double>((bits & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull);
    const uint64_t i = (bits >> 45) & 127u;
    const double reciprocal = kLogTable[3 * i];
    const DoubleDouble product = twoProduct(m, reciprocal);
    const DoubleDouble r = fastTwoSum(product.hi - 1.0, product.lo);
    const double rh = r.hi;
    const double series =
        rh * rh *
        (-0.5 +
         rh * (0.3333333333333333 +
               rh * (-0.25 + rh * (0.2 + rh * (-0.16666666666666666 +
                                               rh * (0.14285714285714285 +
                                                     rh * (-0.125 + rh * (0.1111111111111111 +
                                                                          rh * -0.1))))))));
    const double kd = static_cast<double>(k);
    const DoubleDouble first = twoSum(kd * kLn2High, kLogTable[3 * i + 1]);
    const DoubleDouble second = twoSum(first.hi, rh);
    const double low =
        first.lo + second.lo + (kd * kLn2Low + kLogTable[3 * i + 2]) + (series + r.lo);
    return fastTwoSum(second.hi, low);
}

// pi/2 in four pieces; the first three have at most 33 significant bits, so that an integer below
// 2^20 times each is exact.
inline constexpr double kHalfPi1 = 1.5707963267341256;
inline constexpr double kHalfPi2 = 6.077100506303966e-11;
inline constexpr double kHalfPi3 = 2.0222662487111665e-21;
inline constexpr double kHalfPi4 = 8.4784276603689e-32;
inline constexpr double kTwoOverPi = 0.6366197723675814;

// x = n pi/2 + r, r as two doubles with |r| <= pi/4 (a little over where n was rounded the other
// way). Exact to about 2^-100 absolute for |x| < 2^20 pi/2.
struct QuarterTurns {
    int64_t n;
    DoubleDouble r;
};

inline QuarterTurns reduceQuarterTurns(double x) {
    const double shifted = x * kTwoOverPi + kRoundingShift;
    const double n = shifted - kRoundingShift;
    const double t = x - n * kHalfPi1;
    const DoubleDouble a = twoSum(t, -(n * kHalfPi2));
    const DoubleDouble b = twoSum(a.hi, -(n * kHalfPi3));
    const double low = (a.lo + b.lo) - n * kHalfPi4;
    return {lowBitsAsInteger(shifted), fastTwoSum(b.hi, low)};
}

// sin(r + rLow), |r| <= pi/4 + 2^-40: Taylor series to r^19 (the next term is below 2^-72 r),
// summed so that r itself is added last. For a double or, lane by lane, a vector of doubles.
template <typename T>
__attribute__((always_inline)) inline void sinKernelInto(const T& r, const T& rLow, T& result) {
    const T z = r * r;
    const T v = z * r;
    const T tail =
        0.008333333333333333 + z * (-0.0001984126984126984 +
                                    z * (2.7557319223985893e-06 +
                                         z * (-2.505210838544172e-08 +
                                              z * (1.6059043836821613e-10 +
                                                   z * (-7.647163731819816e-13 +
                                                        z * (2.8114572543455206e-15 +
                                                             z * (-8.22063524662433e-18 +
                                                                  z * 1.9572941063391263e-20)))))));
    result = r - ((z * (0.5 * rLow - v * tail) - rLow) - v * -0.16666666666666666);
}

inline double sinKernel(double r, double rLow) {
    double result;
    sinKernelInto(r, rLow, result);
    return result;
}

// cos(r + rLow), |r| <= pi/4 + 2^-40: Taylor series to r^18; 1 - r^2/2 is formed with its
// rounding error carried into the tail. For a double or a vector of doubles.
template <typename T>
__attribute__((always_inline)) inline void cosKernelInto(const T& r, const T& rLow, T& result) {
    const T z = r * r;
    const T tail =
        0.041666666666666664 +
        z * (-0.001388888888888889 +
             z * (2.48015873015873e-05 +
                  z * (-2.755731922398589e-07 +
                       z * (2.08767569878681e-09 +
                            z * (-1.1470745597729725e-11 +
                                 z * (4.779477332387385e-14 + z * (-1.5619206968586225e-16 +
                                                                   z * 4.110317623312165e-19)))))));
    const T half = 0.5 * z;
    const T w = 1.0 - half;
    result = w + (((1.0 - w) - half) + (z * z * tail - r * rLow));
}

inline double cosKernel(double r, double rLow) {
    double result;
    cosKernelInto(r, rLow, result);
    return result;
}

// sin of x + quarter turns: the kernel picked by the quadrant, its sign by the half turn.
// One scalar runs only the kernel it needs; a vector form runs both and selects per lane. Either
// way the chosen kernel performs the same operations, so the bits agree.
inline double sinQuadrant(const QuarterTurns& reduced, int64_t extraQuarters) {
    const int64_t q = (reduced.n + extraQuarters) & 3;
    const double magnitude = (q & 1) != 0 ? cosKernel(reduced.r.hi, reduced.r.lo)
                                          : sinKernel(reduced.r.hi, reduced.r.lo);
    return (q & 2) != 0 ? -magnitude : magnitude;
}

// tanh of a double |a| < 0.125 by its odd Taylor series to a^15 (relative error below 2^-54).
// For a double or a vector of doubles.
template <typename T>
__attribute__((always_inline)) inline void tanhSmallInto(const T& a, T& result) {
    const T z = a * a;
    result =
        a + a * z *
                (-0.3333333333333333 +
                 z * (0.13333333333333333 +
                      z * (-0.05396825396825397 +
                           z * (0.021869488536155203 +
                                z * (-0.008863235529902197 +
                                     z * (0.003592128036572481 + z * -0.0014558343870513183))))));
}

inline double tanhSmall(double a) {
    double result;
    tanhSmallInto(a, result);
    return result;
}

// Lane forms of the pieces above, for vectors of doubles (GCC vector types of 4 or 8 lanes): each
// performs the scalar piece's operations in the scalar order on every lane, a table lookup per
// lane, and a select per lane where the scalar branches, so every lane has the scalar's bits.
// Results leave through references (a vector returned by value would change the ABI where the
// caller is not built for AVX), each written after the last read of the inputs, so that it may be
// one of them.
template <typename Lanes>
using LaneIntegers = decltype(Lanes{} < Lanes{});  // 64-bit signed lanes

// The vector of floats with as many lanes as a vector of doubles of twice its bytes (spelled out
// per size: GCC drops a vector_size that depends on a template parameter in an alias).
template <size_t Bytes>
struct FloatLanes;
template <>
struct FloatLanes<8> {
    using Type = float __attribute__((vector_size(8)));
};
template <>
struct FloatLanes<16> {
    using Type = float __attribute__((vector_size(16)));
};
template <>
struct FloatLanes<32> {
    using Type = float __attribute__((vector_size(32)));
};

template <typename Lanes>
inline constexpr int kLaneCount = static_cast<int>(sizeof(Lanes) / sizeof(double));

// kExp2Table split into its rounded values and remainders, each as 32 consecutive doubles.
struct Exp2Rows {
    alignas(64) double high[32];
    alignas(64) double low[32];
};
inline constexpr Exp2Rows kExp2Rows = [] {
    Exp2Rows rows{};
    for (int j = 0; j < 32; ++j) {
        rows.high[j] = kExp2Table[2 * j];
        rows.low[j] = kExp2Table[2 * j + 1];
    }
    return rows;
}();

template <typename Lanes>
__attribute__((always_inline)) inline void lowBitsAsIntegerLanes(const Lanes& shifted,
                                                                 LaneIntegers<Lanes>& integer) {
    using Integers = LaneIntegers<Lanes>;
    integer = ((Integers)shifted << 13) >> 13;
}

template <typename Lanes>
__attribute__((always_inline)) inline void expReducedLanes(const LaneIntegers<Lanes>& n,
                                                           const Lanes& r, const Lanes& rLow,
                                                           Lanes& result) {
    using Integers = LaneIntegers<Lanes>;
    Lanes p;
    expPolynomialInto(r, rLow, p);
    const Integers j = n & 31;
    Lanes tableHigh, tableLow;
#ifndef __clang__
    if constexpr (kLaneCount<Lanes> == 8) {
        // Eight lanes: the table held in registers, each half picked by a two-register permute
        // (where AVX-512 is enabled, one instruction per 16 entries).
        Lanes high[4], low[4];
        __builtin_memcpy(high, kExp2Rows.high, sizeof high);
        __builtin_memcpy(low, kExp2Rows.low, sizeof low);
        const Integers within = j & 15;
        const Integers upper = j & 16;
        tableHigh = upper != 0 ? __builtin_shuffle(high[2], high[3], within)
                               : __builtin_shuffle(high[0], high[1], within);
        tableLow = upper != 0 ? __builtin_shuffle(low[2], low[3], within)
                              : __builtin_shuffle(low[0], low[1], within);
    } else
#endif
    {
        for (int k = 0; k < kLaneCount<Lanes>; ++k) {
            tableHigh[k] = kExp2Table[2 * j[k]];
            tableLow[k] = kExp2Table[2 * j[k] + 1];
        }
    }
    const Lanes mantissa = tableHigh + (tableLow + tableHigh * p);
    const Integers exponent = n >> 5;
    const Integers firstHalf = exponent >> 1;
    const Lanes first = (Lanes)((firstHalf + 1023) << 52);
    const Lanes second = (Lanes)((exponent - firstHalf + 1023) << 52);
    result = mantissa * first * second;
}

template <typename Lanes>
__attribute__((always_inline)) inline void expWithLowLanes(const Lanes& x, const Lanes& xLow,
                                                           Lanes& result) {
    const Lanes shifted = x * kThirtyTwoOverLn2 + kRoundingShift;
    const Lanes n = shifted - kRoundingShift;
    const Lanes r = ((x - n * (kLn2High / 32.0)) + xLow) - n * (kLn2Low / 32.0);
    LaneIntegers<Lanes> integer;
    lowBitsAsIntegerLanes(shifted, integer);
    expReducedLanes(integer, r, Lanes{}, result);
}

template <typename Lanes>
__attribute__((always_inline)) inline void clampExponentLanes(const Lanes& x, Lanes& result) {
    result = x < -746.0 ? Lanes{} - 746.0 : (x > 710.0 ? Lanes{} + 710.0 : x);
}

template <typename Lanes>
__attribute__((always_inline)) inline void reduceQuarterTurnsLanes(const Lanes& x,
                                                                   LaneIntegers<Lanes>& quarters,
                                                                   Lanes& r, Lanes& rLow) {
    const Lanes shifted = x * kTwoOverPi + kRoundingShift;
    const Lanes n = shifted - kRoundingShift;
    const Lanes t = x - n * kHalfPi1;
    Lanes aHigh, aLow, bHigh, bLow;
    twoSumInto(t, -(n * kHalfPi2), aHigh, aLow);
    twoSumInto(aHigh, -(n * kHalfPi3), bHigh, bLow);
    const Lanes low = (aLow + bLow) - n * kHalfPi4;
    fastTwoSumInto(bHigh, low, r, rLow);
    lowBitsAsIntegerLanes(shifted, quarters);
}

template <typename Lanes>
__attribute__((always_inline)) inline void sinQuadrantLanes(const Lanes& x, int64_t extraQuarters,
                                                            Lanes& result) {
    using Integers = LaneIntegers<Lanes>;
    Integers quarters;
    Lanes r, rLow, sine, cosine;
    reduceQuarterTurnsLanes(x, quarters, r, rLow);
    const Integers q = (quarters + extraQuarters) & 3;
    sinKernelInto(r, rLow, sine);
    cosKernelInto(r, rLow, cosine);
    const Lanes magnitude = (q & 1) != 0 ? cosine : sine;
    result = (q & 2) != 0 ? -magnitude : magnitude;
}

}  // namespace detail

// e^x. Within 1 ulp for every x (the engine: decays e^-x of growing time, x from 0 to -infinity,
// results below 2^-1022 included; the output stage's gains, x in [-60, 3]).
inline double exp(double x) { return detail::expWithLow(detail::clampExponent(x), 0.0); }

// 2^x. Within 1 ulp for |x| <= 1000 (the engine: pitch factors, x in [-0.2, 0.2]; note ratios,
// x in [-6, 6]).
inline double exp2(double x) {
    const double clamped = x < -1080.0 ? -1080.0 : (x > 1030.0 ? 1030.0 : x);
    const double shifted = clamped * 32.0 + detail::kRoundingShift;
    const double n = shifted - detail::kRoundingShift;
    const double fraction = clamped - n * 0.03125;  // exact: |fraction| <= 1/64
    const detail::DoubleDouble product = detail::twoProduct(fraction, detail::kLn2High);
    const detail::DoubleDouble r =
        detail::fastTwoSum(product.hi, product.lo + fraction * detail::kLn2Low);
    return detail::expReduced(detail::lowBitsAsInteger(shifted), r.hi, r.lo);
}

// x^y for x a positive normal double, as e^(y ln x) with y ln x carried in two doubles. Within
// 1 ulp while |y ln x| < 700 (the engine: chiff decays, x in [2^-20, 1], y in [0, 1]; level and
// softening factors, x in [0.01, 600], |y| <= 1).
//
// A base used for many exponents (a voice's chiff decay) is reduced once by powBase; pow of the
// reduced base gives the same bits as pow of the base.
struct PowBase {
    detail::DoubleDouble logarithm;
};

inline PowBase powBase(double x) { return {detail::logDoubleDouble(x)}; }

inline double pow(const PowBase& base, double y) {
    const detail::DoubleDouble& logarithm = base.logarithm;
    const detail::DoubleDouble product = detail::twoProduct(y, logarithm.hi);
    const double low = product.lo + y * logarithm.lo;
    const double clamped = detail::clampExponent(product.hi);
    return detail::expWithLow(clamped, clamped == product.hi ? low : 0.0);
}

inline double pow(double x, double y) { return pow(powBase(x), y); }

// result[k] = pow(bases[k], y[k]) for every lane k of a vector of doubles (a GCC vector type), by
// the same operations per lane as the scalar form, so with the same bits.
template <typename Lanes>
__attribute__((always_inline)) inline void pow(const PowBase* bases, const Lanes& y,
                                               Lanes& result) {
    Lanes logHigh, logLow;
    for (int k = 0; k < detail::kLaneCount<Lanes>; ++k) {
        logHigh[k] = bases[k].logarithm.hi;
        logLow[k] = bases[k].logarithm.lo;
    }
    Lanes product, productLow, clamped;
    detail::twoProductInto(y, logHigh, product, productLow);
    const Lanes low = productLow + y * logLow;
    detail::clampExponentLanes(product, clamped);
    detail::expWithLowLanes(clamped, clamped == product ? low : Lanes{}, result);
}

// result[k] = exp(x[k]) for every lane k, with the scalar form's bits.
template <typename Lanes>
__attribute__((always_inline)) inline void exp(const Lanes& x, Lanes& result) {
    Lanes clamped;
    detail::clampExponentLanes(x, clamped);
    detail::expWithLowLanes(clamped, Lanes{}, result);
}

// result[k] = exp2(x[k]) for every lane k, with the scalar form's bits.
template <typename Lanes>
__attribute__((always_inline)) inline void exp2(const Lanes& x, Lanes& result) {
    const Lanes clamped = x < -1080.0 ? Lanes{} - 1080.0 : (x > 1030.0 ? Lanes{} + 1030.0 : x);
    const Lanes shifted = clamped * 32.0 + detail::kRoundingShift;
    const Lanes n = shifted - detail::kRoundingShift;
    const Lanes fraction = clamped - n * 0.03125;
    Lanes product, productLow, r, rLow;
    detail::twoProductInto(fraction, Lanes{} + detail::kLn2High, product, productLow);
    detail::fastTwoSumInto(product, productLow + fraction * detail::kLn2Low, r, rLow);
    detail::LaneIntegers<Lanes> integer;
    detail::lowBitsAsIntegerLanes(shifted, integer);
    detail::expReducedLanes(integer, r, rLow, result);
}

// log10 x for x a positive normal double (the engine: peak levels, x in [1e-12, 1e6]). Within
// 1 ulp.
inline double log10(double x) {
    const detail::DoubleDouble logarithm = detail::logDoubleDouble(x);
    const detail::DoubleDouble product = detail::twoProduct(logarithm.hi, 0.4342944819032518);
    return product.hi + (product.lo + (logarithm.hi * 1.098319650216765e-17 +
                                       logarithm.lo * 0.4342944819032518));
}

// sin x. Within 1 ulp for |x| < 2^20 pi/2 (the engine: modulation phases that grow from [0, 2 pi)
// by up to 45 radians a second, so notes held up to six hours; table and filter angles).
inline double sin(double x) { return detail::sinQuadrant(detail::reduceQuarterTurns(x), 0); }

// cos x. Within 1 ulp for |x| < 2^20 pi/2 (the engine: pan and filter angles in [0, pi], the
// transform's twiddles in [0, 2 pi)).
inline double cos(double x) { return detail::sinQuadrant(detail::reduceQuarterTurns(x), 1); }

// tanh x of a float, formed in double and rounded once: the series near 0, 1 - 2 / (e^2|x| + 1)
// elsewhere. Within 1 ulp of the float function for every float x (the engine: saturation,
// |x| <= 5).
inline float tanh(float x) {
    const double a = std::fabs(static_cast<double>(x));
    const double e = exp(2.0 * (a < 20.0 ? a : 20.0));
    const double large = 1.0 - 2.0 / (e + 1.0);
    const double magnitude = a < 0.125 ? detail::tanhSmall(a) : large;
    return static_cast<float>(x < 0.0f ? -magnitude : magnitude);
}

// result[k] = sin(x[k]) for every lane k, with the scalar form's bits: both kernels run, and each
// lane takes the one its quadrant picks.
template <typename Lanes>
__attribute__((always_inline)) inline void sin(const Lanes& x, Lanes& result) {
    detail::sinQuadrantLanes(x, 0, result);
}

// x[k] holds a float (widened to double); result[k] = tanh(float(x[k])), widened back to double:
// exactly the float the scalar form returns.
template <typename Lanes>
__attribute__((always_inline)) inline void tanh(const Lanes& x, Lanes& result) {
    using Integers = detail::LaneIntegers<Lanes>;
    using Floats = typename detail::FloatLanes<sizeof(Lanes) / 2>::Type;
    const Lanes a = (Lanes)((Integers)x & INT64_MAX);  // fabs
    Lanes e, small;
    exp(2.0 * (a < 20.0 ? a : Lanes{} + 20.0), e);
    const Lanes large = 1.0 - 2.0 / (e + 1.0);
    detail::tanhSmallInto(a, small);
    const Lanes magnitude = a < 0.125 ? small : large;
    const Floats rounded = __builtin_convertvector(x < 0.0 ? -magnitude : magnitude, Floats);
    result = __builtin_convertvector(rounded, Lanes);
}

#endif

}  // namespace kantorel::maths
