// The face detector's box spread (see box_spread.h).
#include "box_spread.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace ffd_train {

namespace {

constexpr double kPi = 3.14159265358979323846;

double eye_angle(const Point2& l, const Point2& r) { return std::atan2(r.y - l.y, r.x - l.x) * 180 / kPi; }

}  // namespace

BoxOffset box_offset(const FaceBox& box, const Point2& l, const Point2& r)
{
    double cx, cy, side;
    reference_box_geometry(l, r, &cx, &cy, &side);
    const double a = eye_angle(l, r) * kPi / 180, c = std::cos(a), s = std::sin(a);
    const double bx = (box.rect.left + box.rect.right) / 2.0, by = (box.rect.top + box.rect.bottom) / 2.0;
    const double vx = (bx - cx) / side, vy = (by - cy) / side;
    BoxOffset o;
    o.across = c * vx + s * vy;
    o.down = -s * vx + c * vy;
    o.log_side = std::log(double(box.rect.right - box.rect.left) / side);
    // Wraps the difference into -180 to 180: an eye line at -10 against a box angle of 350 gives
    // 0, not -360.
    o.tilt = std::remainder(eye_angle(l, r) - box.rip, 360.0);
    return o;
}

// Lower edges belong to the bin: 14 falls in bin 1, 30 in bin 3.
int spread_bin(double d) { return d < 14 ? 0 : d < 20 ? 1 : d < 30 ? 2 : 3; }

DetectorSpread default_detector_spread()
{
    DetectorSpread s;
    for (BinSpread& b : s.bin) {
        b.across = {0.0, 0.015};
        b.down = {-0.03, 0.01};
        b.log_side = {std::log(0.945), 0.03};
        b.tilt = {0, 0};
    }
    return s;
}

bool write_detector_spread(const std::string& path, const DetectorSpread& s)
{
    std::ofstream o(path);
    o << "# bin found faces across(median sigma) down(median sigma) log_side(median sigma) tilt(median sigma)\n";
    char line[256];
    for (int b = 0; b < kSpreadBins; ++b) {
        const BinSpread& x = s.bin[b];
        // read_detector_spread parses these eleven fields in this order, so change both together.
        std::snprintf(line, sizeof line, "%d %d %d %.5f %.5f %.5f %.5f %.5f %.5f %.3f %.3f\n", b, x.found, x.faces,
                      x.across.median, x.across.sigma, x.down.median, x.down.sigma, x.log_side.median,
                      x.log_side.sigma, x.tilt.median, x.tilt.sigma);
        o << line;
    }
    return bool(o);
}

bool read_detector_spread(const std::string& path, DetectorSpread* s)
{
    std::ifstream in(path);
    std::string line;
    int seen = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream ss(line);
        int b;
        BinSpread x;
        if (!(ss >> b >> x.found >> x.faces >> x.across.median >> x.across.sigma >> x.down.median >> x.down.sigma >>
              x.log_side.median >> x.log_side.sigma >> x.tilt.median >> x.tilt.sigma) ||
            b < 0 || b >= kSpreadBins)
            return false;
        s->bin[b] = x;
        seen |= 1 << b;
    }
    // All four bits must be set (15), so a file that lacks a bin or cannot be opened gives false.
    // A repeated bin keeps its last line, and bins read before a failure stay overwritten.
    s->measured = seen == (1 << kSpreadBins) - 1;
    return s->measured;
}

FaceBox face_box_with_spread(const Point2& l, const Point2& r, const BinSpread& s, double max_tilt, std::mt19937& rng,
                             double min_side)
{
    std::normal_distribution<double> n(0.0, 1.0);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // Clamping gathers the tails at 2.5 sigma instead of drawing again, so each part takes one
    // normal value.
    auto draw = [&](const SpreadPart& p) { return p.median + p.sigma * std::clamp(n(rng), -2.5, 2.5); };
    // The order of the draws decides which boxes a seed gives. Tilt is drawn evenly from max_tilt,
    // not from s.tilt, and uses the generator even when max_tilt is 0.
    const double across = draw(s.across), down = draw(s.down), log_side = draw(s.log_side);
    const double tilt = max_tilt * u(rng);
    double cx, cy, side;
    reference_box_geometry(l, r, &cx, &cy, &side);
    const double angle = eye_angle(l, r), a = angle * kPi / 180, c = std::cos(a), sn = std::sin(a);
    const double bx = cx + side * (c * across - sn * down), by = cy + side * (sn * across + c * down);
    const double half = std::max(side * std::exp(log_side), min_side) / 2;
    FaceBox box;
    box.rect.left = int32_t(std::lround(bx - half));
    box.rect.top = int32_t(std::lround(by - half));
    box.rect.right = int32_t(std::lround(bx + half));
    box.rect.bottom = int32_t(std::lround(by + half));
    // Matches box_offset's tilt: an angle of 10 with a tilt of -4 stores 14, and 10 - 14 gives -4
    // again.
    box.rip = int32_t(std::lround(angle - tilt));
    return box;
}

}  // namespace ffd_train
