/*
 * Converts sRGB colours to hue, chroma and tone, and searches for the sRGB colour that fits a
 * wanted triple. On the way in, channels are made linear, turned into XYZ and then into CAM16,
 * while tone is computed from Y alone. On the way back, solveToArgb bisects over chroma, and each
 * of its steps calls findCamByJ, which bisects over lightness and converts every trial colour to
 * sRGB and back. All CAM16 steps share one set of viewing conditions, built on first use. Linear
 * channels and XYZ run from 0 to 100, not 0 to 1.
 */
#include "app/model/hct_color.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <optional>

namespace {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;

// The middle row sums to 1, so white, with all linear channels at 100, gets a Y of 100. This
// matrix and the next undo each other and must change together.
constexpr Mat3 srgbToXyz = {{{0.41233895, 0.35762064, 0.18051042},
                             {0.2126, 0.7152, 0.0722},
                             {0.01932141, 0.11916382, 0.95034478}}};
constexpr Mat3 xyzToSrgb = {{{3.2413774792388685, -1.5376652402851851, -0.49885366846268053},
                             {-0.9691452513005321, 1.8758853451067872, 0.04156585616912061},
                             {0.05562093689691305, -0.20395524564742123, 1.0571799111220335}}};
constexpr Mat3 xyzToCam16Rgb = {{{0.401288, 0.650173, -0.051461},
                                 {-0.250268, 1.204414, 0.045854},
                                 {-0.002079, 0.048952, 0.953127}}};
constexpr Mat3 cam16RgbToXyz = {{{1.8620678, -1.0112547, 0.14918678},
                                 {0.38752654, 0.62144744, -0.00897398},
                                 {-0.0158415, -0.03412294, 1.0499644}}};
constexpr Vec3 whitePointD65 = {95.047, 100.0, 108.883};

Vec3 multiply(const Mat3& m, const Vec3& v)
{
    return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2], m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
            m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

double radians(double degrees) { return degrees * std::numbers::pi / 180.0; }
double signum(double x) { return x < 0 ? -1.0 : (x > 0 ? 1.0 : 0.0); }
// fmod keeps the sign of its input, hence the second step: -30 becomes 330, and 750 becomes 30.
double sanitizeDegrees(double degrees)
{
    degrees = std::fmod(degrees, 360.0);
    return degrees < 0 ? degrees + 360.0 : degrees;
}

double linearized(int component)
{
    const double n = component / 255.0;
    return (n <= 0.040449936 ? n / 12.92 : std::pow((n + 0.055) / 1.055, 2.4)) * 100.0;
}

// Undoes linearized, rounding to the nearest step. The clamp is what clips colours out of gamut: a
// linear value below 0 gives 0 and one above 100 gives 255. Negative values take the straight-line
// branch, so pow never gets a negative base.
int delinearized(double linear)
{
    const double n = linear / 100.0;
    const double s = n <= 0.0031308 ? n * 12.92 : 1.055 * std::pow(n, 1.0 / 2.4) - 0.055;
    return std::clamp(static_cast<int>(std::lround(s * 255.0)), 0, 255);
}

double labF(double t)
{
    constexpr double e = 216.0 / 24389.0;
    constexpr double kappa = 24389.0 / 27.0;
    return t > e ? std::cbrt(t) : (kappa * t + 16.0) / 116.0;
}

// Undoes the L* formula of lstarFromArgb. For an L* of 50, ft is 66 / 116 = 0.569 and its cube
// 0.184, so Y is about 18.4.
double yFromLstar(double lstar)
{
    constexpr double kappa = 24389.0 / 27.0;
    const double ft = (lstar + 16.0) / 116.0;
    const double ft3 = ft * ft * ft;
    return (ft3 > 216.0 / 24389.0 ? ft3 : (116.0 * ft - 16.0) / kappa) * 100.0;
}

Vec3 xyzFromArgb(QRgb argb)
{
    return multiply(srgbToXyz, {linearized(qRed(argb)), linearized(qGreen(argb)), linearized(qBlue(argb))});
}

QRgb argbFromXyz(const Vec3& xyz)
{
    const Vec3 linear = multiply(xyzToSrgb, xyz);
    return qRgb(delinearized(linear[0]), delinearized(linear[1]), delinearized(linear[2]));
}

double lstarFromArgb(QRgb argb)
{
    return 116.0 * labF(xyzFromArgb(argb)[1] / 100.0) - 16.0;
}

QRgb argbFromLstar(double lstar)
{
    const int component = delinearized(yFromLstar(lstar));
    return qRgb(component, component, component);
}

// The values that depend on the surroundings and not on the colour, computed once. Cam16 must use
// the same set in both directions, or a colour would not survive the round trip.
struct ViewingConditions {
    double n, aw, nbb, ncb, c, nc, fl, flRoot, z;
    Vec3 rgbD;

    static const ViewingConditions& standard()
    {
        // The adapting luminance works out at about 63.66 * 0.184 = 11.7. A surround of 2.0 makes
        // f 1.0 and c 0.69 in make.
        static const ViewingConditions conditions = make(200.0 / std::numbers::pi * yFromLstar(50.0) / 100.0, 50.0, 2.0);
        return conditions;
    }

    static ViewingConditions make(double adaptingLuminance, double backgroundLstar, double surround)
    {
        ViewingConditions v{};
        const Vec3 rgbW = multiply(xyzToCam16Rgb, whitePointD65);
        const double f = 0.8 + surround / 10.0;
        v.c = f >= 0.9 ? 0.59 + (0.69 - 0.59) * ((f - 0.9) * 10.0) : 0.525 + (0.59 - 0.525) * ((f - 0.8) * 10.0);
        double d = f * (1.0 - (1.0 / 3.6) * std::exp((-adaptingLuminance - 42.0) / 92.0));
        d = std::clamp(d, 0.0, 1.0);
        v.nc = f;
        for (int i = 0; i < 3; ++i) {
            // Scales each channel towards a white of 100: a d of 1 would bring the white point
            // there fully, a d of 0 would leave the channel unchanged.
            v.rgbD[i] = d * (100.0 / rgbW[i]) + 1.0 - d;
        }
        const double k = 1.0 / (5.0 * adaptingLuminance + 1.0);
        const double k4 = k * k * k * k;
        const double k4F = 1.0 - k4;
        v.fl = k4 * adaptingLuminance + 0.1 * k4F * k4F * std::cbrt(5.0 * adaptingLuminance);
        v.flRoot = std::pow(v.fl, 0.25);
        // The floor of 0.1 keeps n above zero, as nbb divides by a power of it.
        v.n = yFromLstar(std::max(0.1, backgroundLstar)) / whitePointD65[1];
        v.z = 1.48 + std::sqrt(v.n);
        v.nbb = 0.725 / std::pow(v.n, 0.2);
        v.ncb = v.nbb;
        Vec3 rgbA{};
        for (int i = 0; i < 3; ++i) {
            const double factor = std::pow(v.fl * v.rgbD[i] * rgbW[i] / 100.0, 0.42);
            rgbA[i] = 400.0 * factor / (factor + 27.13);
        }
        // The response of white, by the same weights as p2 * nbb in fromArgb. Dividing by it there
        // puts the lightness of white at about 100.
        v.aw = (2.0 * rgbA[0] + rgbA[1] + 0.05 * rgbA[2]) * v.nbb;
        return v;
    }
};

struct Cam16 {
    double hue, chroma, j, m, jstar, astar, bstar;

    // Does not check the gamut: the result may be a colour that sRGB cannot show, which comes to
    // light only when viewed() clips it. The starred values are the coordinates that distance()
    // compares.
    static Cam16 fromJch(double j, double chroma, double hue)
    {
        const ViewingConditions& v = ViewingConditions::standard();
        const double m = chroma * v.flRoot;
        const double hueRadians = radians(hue);
        const double jstar = (1.0 + 100.0 * 0.007) * j / (1.0 + 0.007 * j);
        const double mstar = 1.0 / 0.0228 * std::log1p(0.0228 * m);
        return {hue, chroma, j, m, jstar, mstar * std::cos(hueRadians), mstar * std::sin(hueRadians)};
    }

    static Cam16 fromArgb(QRgb argb)
    {
        const ViewingConditions& v = ViewingConditions::standard();
        const Vec3 rgbC = multiply(xyzToCam16Rgb, xyzFromArgb(argb));
        Vec3 rgbA{};
        for (int i = 0; i < 3; ++i) {
            const double dValue = v.rgbD[i] * rgbC[i];
            // A fractional power of a negative number is NaN, so the magnitude is compressed and
            // the sign put back on the next line.
            const double af = std::pow(v.fl * std::abs(dValue) / 100.0, 0.42);
            rgbA[i] = signum(dValue) * 400.0 * af / (af + 27.13);
        }
        const double a = (11.0 * rgbA[0] - 12.0 * rgbA[1] + rgbA[2]) / 11.0;
        const double b = (rgbA[0] + rgbA[1] - 2.0 * rgbA[2]) / 9.0;
        const double u = (20.0 * rgbA[0] + 20.0 * rgbA[1] + 21.0 * rgbA[2]) / 20.0;
        const double p2 = (40.0 * rgbA[0] + 20.0 * rgbA[1] + rgbA[2]) / 20.0;
        const double hue = sanitizeDegrees(std::atan2(b, a) * 180.0 / std::numbers::pi);
        const double ac = p2 * v.nbb;
        const double j = 100.0 * std::pow(ac / v.aw, v.c * v.z);
        // The cosine repeats every 360 degrees, so eHue comes out the same as in viewed(), which
        // uses the hue unshifted.
        const double huePrime = hue < 20.14 ? hue + 360.0 : hue;
        const double eHue = 0.25 * (std::cos(radians(huePrime) + 2.0) + 3.8);
        const double p1 = 50000.0 / 13.0 * eHue * v.nc * v.ncb;
        // For black, u is 0; the 0.305 keeps the divisor from being zero. viewed() has to use the
        // same constant.
        const double t = p1 * std::hypot(a, b) / (u + 0.305);
        const double alpha = std::pow(1.64 - std::pow(0.29, v.n), 0.73) * std::pow(t, 0.9);
        return fromJch(j, alpha * std::sqrt(j / 100.0), hue);
    }

    double distance(const Cam16& other) const
    {
        const double dE = std::sqrt((jstar - other.jstar) * (jstar - other.jstar)
                                    + (astar - other.astar) * (astar - other.astar)
                                    + (bstar - other.bstar) * (bstar - other.bstar));
        return 1.41 * std::pow(dE, 0.63);
    }

    // The sRGB colour, each channel clipped into gamut.
    QRgb viewed() const
    {
        const ViewingConditions& v = ViewingConditions::standard();
        // Black or a pure grey gets an alpha of 0, which avoids dividing by a zero lightness. Then
        // t, gamma, a and b are all 0 and the three responses are equal.
        const double alpha = (chroma == 0.0 || j == 0.0) ? 0.0 : chroma / std::sqrt(j / 100.0);
        const double t = std::pow(alpha / std::pow(1.64 - std::pow(0.29, v.n), 0.73), 1.0 / 0.9);
        const double hRad = radians(hue);
        const double eHue = 0.25 * (std::cos(hRad + 2.0) + 3.8);
        const double ac = v.aw * std::pow(j / 100.0, 1.0 / v.c / v.z);
        const double p1 = eHue * (50000.0 / 13.0) * v.nc * v.ncb;
        const double p2 = ac / v.nbb;
        const double hSin = std::sin(hRad);
        const double hCos = std::cos(hRad);
        const double gamma = 23.0 * (p2 + 0.305) * t / (23.0 * p1 + 11.0 * t * hCos + 108.0 * t * hSin);
        const double a = gamma * hCos;
        const double b = gamma * hSin;
        const Vec3 rgbA = {(460.0 * p2 + 451.0 * a + 288.0 * b) / 1403.0,
                           (460.0 * p2 - 891.0 * a - 261.0 * b) / 1403.0,
                           (460.0 * p2 - 220.0 * a - 6300.0 * b) / 1403.0};
        Vec3 rgbF{};
        for (int i = 0; i < 3; ++i) {
            // Solves x = 400 * af / (af + 27.13) for af, giving 27.13 * x / (400 - x). A magnitude
            // above 400 would make this negative and the power below NaN, so it is cut to 0.
            const double base = std::max(0.0, 27.13 * std::abs(rgbA[i]) / (400.0 - std::abs(rgbA[i])));
            rgbF[i] = signum(rgbA[i]) * (100.0 / v.fl) * std::pow(base, 1.0 / 0.42) / v.rgbD[i];
        }
        return argbFromXyz(multiply(cam16RgbToXyz, rgbF));
    }
};

// Searches the lightness J for the colour of that hue and chroma whose tone is the asked
// one; none when no such colour lies in gamut closely enough.
std::optional<Cam16> findCamByJ(double hue, double chroma, double tone)
{
    // Each step halves the range of 100 until it is no wider than 0.01, which takes at most 14
    // steps. The halving relies on the clipped colour's L* rising with J.
    double low = 0.0;
    double high = 100.0;
    double bestDl = 1000.0;
    double bestDe = 1000.0;
    std::optional<Cam16> best;
    while (std::abs(low - high) > 0.01) {
        const double mid = low + (high - low) / 2.0;
        const QRgb clipped = Cam16::fromJch(mid, chroma, hue).viewed();
        const double clippedLstar = lstarFromArgb(clipped);
        const double dL = std::abs(tone - clippedLstar);
        if (dL < 0.2) {
            const Cam16 camClipped = Cam16::fromArgb(clipped);
            // The second colour takes the clipped colour's own lightness and chroma but the asked
            // hue, so dE measures only how far clipping turned the hue. Chroma lost by clipping
            // does not count against the candidate.
            const double dE = camClipped.distance(Cam16::fromJch(camClipped.j, camClipped.chroma, hue));
            if (dE <= 1.0) {
                bestDl = dL;
                bestDe = dE;
                // The last acceptable midpoint replaces earlier ones without a comparison; bestDl
                // and bestDe serve only the early exit on an exact match.
                best = camClipped;
            }
        }
        if (bestDl == 0.0 && bestDe == 0.0) {
            break;
        }
        if (clippedLstar < tone) {
            low = mid;
        } else {
            high = mid;
        }
    }
    return best;
}

} // namespace

HctColor HctColor::fromArgb(QRgb argb)
{
    const Cam16 cam = Cam16::fromArgb(argb);
    // The tone is L*, not the CAM16 lightness cam.j; the two scales differ, so they cannot be
    // swapped.
    return HctColor(cam.hue, cam.chroma, lstarFromArgb(argb));
}

QRgb HctColor::solveToArgb(double hue, double chroma, double tone)
{
    // Near black, near white or almost without chroma, the answer is a plain grey. Rounding only
    // makes the choice: a tone of 99.6 counts as 100 here, yet the grey is computed from 99.6.
    if (chroma < 1.0 || std::lround(tone) <= 0 || std::lround(tone) >= 100) {
        return argbFromLstar(tone);
    }
    hue = sanitizeDegrees(hue);
    double high = chroma;
    double mid = chroma;
    double low = 0.0;
    bool firstLoop = true;
    std::optional<Cam16> answer;
    while (std::abs(low - high) >= 0.4) {
        const std::optional<Cam16> possible = findCamByJ(hue, mid, tone);
        // The first pass tries the asked chroma itself and returns at once if it can be reached.
        // Otherwise `high` stays there as a known failure and halving begins: a chroma of 48 that
        // fails leads to 24, and if 24 works, to 36, until the range is narrower than 0.4.
        if (firstLoop) {
            if (possible) {
                return possible->viewed();
            }
            firstLoop = false;
            mid = low + (high - low) / 2.0;
            continue;
        }
        if (!possible) {
            high = mid;
        } else {
            answer = possible;
            low = mid;
        }
        mid = low + (high - low) / 2.0;
    }
    // When no tried chroma could be reached, the tone is still kept, as a grey.
    return answer ? answer->viewed() : argbFromLstar(tone);
}
