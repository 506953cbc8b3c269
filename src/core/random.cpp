#include "protmin/core/random.h"

namespace protmin {

namespace {

constexpr std::int32_t IA = 16807;
constexpr std::int32_t IM = 2147483647;
constexpr std::int32_t IQ = 127773;  // IM / IA
constexpr std::int32_t IR = 2836;    // IM % IA
constexpr int NTAB = 32;
constexpr std::int32_t NDIV = 1 + (IM - 1) / NTAB;
constexpr double AM = 4.656612875245797e-10;
constexpr double RNMX = 0.99999988;

// One Park-Miller step by Schrage's method; s stays within [0, IM) without overflow.
std::int32_t advance(std::int32_t s) {
    const std::int32_t k = s / IQ;
    s = IA * (s - k * IQ) - IR * k;
    if (s < 0) s += IM;
    return s;
}

}  // namespace

// A seed stored negative makes the first draw fill the table from it, exactly as
// myrand's first call from that seed does.
RandomStream::RandomStream(std::int32_t s) : seed(s > 0 ? -s : s) {}

double RandomStream::draw(std::int32_t& s) {
    if (s <= 0 || iy == 0) {
        // Negate in 64 bits: INT32_MIN has no 32-bit negation; fold it back into
        // the generator's range [1, IM).
        std::int64_t start = -static_cast<std::int64_t>(s);
        if (start < 1) start = 1;
        if (start >= IM) start %= IM;
        if (start == 0) start = 1;
        s = static_cast<std::int32_t>(start);
        for (int j = NTAB + 7; j >= 0; --j) {
            s = advance(s);
            if (j < NTAB) iv[j] = s;
        }
        iy = iv[0];
    }
    s = advance(s);
    const int j = iy / NDIV;
    iy = iv[j];
    iv[j] = s;
    const double t = AM * iy;
    return t > RNMX ? RNMX : t;
}

RandomStream& processRandomStream() {
    static RandomStream stream;
    return stream;
}

double myrand(std::int32_t* seed) { return processRandomStream().draw(*seed); }

}  // namespace protmin
