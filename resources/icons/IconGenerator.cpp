// Draws the icons of the resource pack and writes them as PNG files.
//
//   harlune_icongen <output directory>
//
// Every icon is described below as a few filled shapes in unit coordinates
// (0..1 across the icon, y downwards). Each pixel is sampled 4 x 4 times, so
// edges come out anti-aliased. The PNG writer is self-contained: 8 bits per
// channel, RGBA or grey with alpha, filter type 0 on every row, and a zlib
// stream of fixed-Huffman deflate blocks with a small LZ77 matcher.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

// Channels and alpha all run from 0 to 1, and the colour is not multiplied by its alpha.
struct Colour {
    double r, g, b, a;
};

// Takes channels as 0 to 255 but alpha as 0 to 1: rgb(0, 0, 0, 0.25) is black at a quarter
// opacity.
Colour rgb(int r, int g, int b, double a = 1.0) {
    return {r / 255.0, g / 255.0, b / 255.0, a};
}

Colour mix(const Colour& x, const Colour& y, double t) {
    // Without the clamp, a gradient would run past its end colours outside its range; with it, the
    // end colour simply continues.
    t = std::clamp(t, 0.0, 1.0);
    return {x.r + (y.r - x.r) * t, x.g + (y.g - x.g) * t, x.b + (y.b - x.b) * t,
            x.a + (y.a - x.a) * t};
}

using Shape = std::function<bool(double, double)>;
using Paint = std::function<Colour(double, double)>;

Paint solid(const Colour& c) {
    // Captured by value, because the returned function outlives the argument it was made from.
    return [c](double, double) { return c; };
}

// Light from the upper left: top colour to bottom colour.
Paint vertical(const Colour& top, const Colour& bottom, double y0, double y1) {
    // With y0 = 0.02 and y1 = 0.94, a point at y = 0.48 gets t = 0.5, halfway between the colours.
    // The two limits must differ.
    return [=](double, double y) { return mix(top, bottom, (y - y0) / (y1 - y0)); };
}

// A lit sphere: highlight near (hx, hy), body colour towards radius r.
Paint sphere(const Colour& light, const Colour& body, const Colour& rim, double cx, double cy,
             double r) {
    return [=](double x, double y) {
        const double hx = cx - r * 0.35, hy = cy - r * 0.4;
        const double d = std::hypot(x - hx, y - hy) / (r * 1.35);
        // Both branches yield the body colour at d = 0.6, so no seam shows. The centre of the disc
        // lies about 0.53 r from the highlight, giving d of roughly 0.39; the far edge exceeds 1
        // and is clamped to the rim colour.
        return d < 0.6 ? mix(light, body, d / 0.6) : mix(body, rim, (d - 0.6) / 0.4);
    };
}

Shape circle(double cx, double cy, double r) {
    return [=](double x, double y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; };
}

Shape ellipse(double cx, double cy, double rx, double ry) {
    return [=](double x, double y) {
        // Scaling by the radii reduces the test to a unit circle, so neither radius may be zero.
        const double dx = (x - cx) / rx, dy = (y - cy) / ry;
        return dx * dx + dy * dy <= 1.0;
    };
}

// r0 is the inner radius and r1 the outer one; both edges belong to the ring.
Shape ring(double cx, double cy, double r0, double r1) {
    return [=](double x, double y) {
        const double d = (x - cx) * (x - cx) + (y - cy) * (y - cy);
        return d >= r0 * r0 && d <= r1 * r1;
    };
}

Shape rect(double x0, double y0, double x1, double y1) {
    return [=](double x, double y) { return x >= x0 && x <= x1 && y >= y0 && y <= y1; };
}

Shape roundRect(double x0, double y0, double x1, double y1, double r) {
    return [=](double x, double y) {
        if (x < x0 || x > x1 || y < y0 || y > y1)
            return false;
        // Moves the point to the nearest spot of a rectangle shrunk by r and measures the distance
        // to it, which rounds the corners and leaves the sides straight. The shrunk rectangle must
        // not turn inside out, so 2 r may not exceed either side: the Bluetooth badge is 0.72 wide
        // with r = 0.34, which needs 0.68.
        const double cx = std::clamp(x, x0 + r, x1 - r), cy = std::clamp(y, y0 + r, y1 - r);
        return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
    };
}

// A line from (x0, y0) to (x1, y1) of the given width with round ends.
Shape line(double x0, double y0, double x1, double y1, double width) {
    return [=](double x, double y) {
        const double dx = x1 - x0, dy = y1 - y0;
        const double len2 = dx * dx + dy * dy;
        // t is the position of the closest point along the segment, 0 at the start and 1 at the
        // end. A line of no length would divide by zero, so it takes t = 0 and becomes a dot.
        double t = len2 > 0 ? ((x - x0) * dx + (y - y0) * dy) / len2 : 0.0;
        // Clamping to the end points is what makes the ends round.
        t = std::clamp(t, 0.0, 1.0);
        const double px = x0 + t * dx - x, py = y0 + t * dy - y;
        // Compares squares: width * width / 4 is half the width, squared.
        return px * px + py * py <= width * width / 4;
    };
}

Shape polygon(std::vector<std::pair<double, double>> pts) {
    return [pts](double x, double y) {
        bool inside = false;
        // j trails i and starts at the last point, so the outline closes without repeating its
        // first point.
        for (size_t i = 0, j = pts.size() - 1; i < pts.size(); j = i++) {
            const auto& a = pts[i];
            const auto& b = pts[j];
            // Counts the edges crossed to the right of the point; an odd count means inside. The
            // first test passes only edges with one end above y and the other not, so horizontal
            // edges drop out before the division and a shared corner is not counted twice.
            if ((a.second > y) != (b.second > y) &&
                x < (b.first - a.first) * (y - a.second) / (b.second - a.second) + a.first)
                inside = !inside;
        }
        return inside;
    };
}

// The intersection of two shapes, used for instance to keep the upper half of a ring as the lock's
// shackle.
Shape both(Shape a, Shape b) {
    return [a, b](double x, double y) { return a(x, y) && b(x, y); };
}

// The first shape with the second cut out of it.
Shape without(Shape a, Shape b) {
    return [a, b](double x, double y) { return a(x, y) && !b(x, y); };
}

// A square image stored row by row, starting out fully transparent. Each fill is laid over what is
// already there, so in the drawing functions the order of the calls is the stacking order.
class Canvas {
public:
    explicit Canvas(int size) : size(size), pixels(static_cast<size_t>(size) * size, {0, 0, 0, 0}) {}

    void fill(const Shape& shape, const Paint& paint) {
        constexpr int n = 4;
        for (int py = 0; py < size; ++py) {
            for (int px = 0; px < size; ++px) {
                int hits = 0;
                double sx = 0, sy = 0;
                for (int j = 0; j < n; ++j) {
                    for (int i = 0; i < n; ++i) {
                        // Samples sit at the centres of a 4 x 4 grid within the pixel. In a 16
                        // pixel icon the first one is at 0.125 / 16, about 0.0078.
                        const double x = (px + (i + 0.5) / n) / size;
                        const double y = (py + (j + 0.5) / n) / size;
                        if (shape(x, y)) {
                            ++hits;
                            sx += x;
                            sy += y;
                        }
                    }
                }
                if (hits == 0)
                    continue;
                // The paint is asked once per pixel, at the average position of the samples that
                // hit, so an edge pixel takes its colour from the part of it that the shape
                // covers.
                Colour c = paint(sx / hits, sy / hits);
                // Coverage becomes opacity: 8 hits of 16 halve the alpha, which smooths the edges.
                c.a *= static_cast<double>(hits) / (n * n);
                blend(pixels[static_cast<size_t>(py) * size + px], c);
            }
        }
    }

    void fill(const Shape& shape, const Colour& c) { fill(shape, solid(c)); }

    const int size;
    std::vector<Colour> pixels;

private:
    // Source over destination, straight (not premultiplied) alpha.
    static void blend(Colour& d, const Colour& s) {
        // White at alpha 0.5 over opaque black gives alpha 1 and grey 0.5. Over an empty pixel it
        // gives alpha 0.5 and stays pure white, because the division by a takes the weighting out
        // again.
        const double a = s.a + d.a * (1 - s.a);
        // Two fully transparent colours would otherwise divide by zero.
        if (a <= 0) {
            d = {0, 0, 0, 0};
            return;
        }
        d.r = (s.r * s.a + d.r * d.a * (1 - s.a)) / a;
        d.g = (s.g * s.a + d.g * d.a * (1 - s.a)) / a;
        d.b = (s.b * s.a + d.b * d.a * (1 - s.a)) / a;
        d.a = a;
    }
};

// ---- PNG writer ----------------------------------------------------------

uint32_t crc32(const uint8_t* data, size_t len, uint32_t crc = 0) {
    // Built on the first call and kept for later ones; each entry is the remainder for one byte
    // value, worked out bit by bit.
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    // Inverting on entry and on return lets a caller pass an earlier result as crc and carry on
    // with more data.
    crc = ~crc;
    for (size_t i = 0; i < len; ++i)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// a is a running sum starting at 1 and b the sum of the successive a values, so b depends on the
// order of the bytes. A single byte of 1 gives a = 2 and b = 2, hence 0x00020002; no data gives 1.
uint32_t adler32(const std::vector<uint8_t>& data) {
    uint32_t a = 1, b = 0;
    for (uint8_t v : data) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

class BitWriter {
public:
    // Deflate packs bits from the least significant end.
    void put(uint32_t bits, int count) {
        for (int i = 0; i < count; ++i) {
            // A zeroed byte is begun only when a bit is about to go into it. No flush is needed at
            // the end: the unused bits of the last byte are already zero.
            if (bitPos == 0)
                out.push_back(0);
            if ((bits >> i) & 1)
                out.back() |= static_cast<uint8_t>(1u << bitPos);
            bitPos = (bitPos + 1) & 7;
        }
    }
    // Huffman codes go most significant bit first.
    void putCode(uint32_t code, int length) {
        // put works from the low end, so the code is handed over one bit at a time from its top.
        for (int i = length - 1; i >= 0; --i)
            put((code >> i) & 1, 1);
    }
    std::vector<uint8_t> out;

private:
    // The next free bit in the last byte of out; 0 means that a new byte is due.
    int bitPos = 0;
};

// Writes a symbol from 0 to 287 with deflate's fixed code lengths. The letter A, 65, becomes 0x71
// in 8 bits, and 256, the end of a block, becomes seven zero bits.
void putLiteral(BitWriter& w, int lit) {
    if (lit < 144)
        w.putCode(0x30 + lit, 8);
    else if (lit < 256)
        w.putCode(0x190 + (lit - 144), 9);
    else if (lit < 280)
        w.putCode(lit - 256, 7);
    else
        w.putCode(0xC0 + (lit - 280), 8);
}

// Expects a length of 3 to 258 and a distance of 1 to 32768; smaller values would run the searches
// below off the front of their tables. Each value is sent as the symbol of a range plus extra bits
// for the offset within it.
void putMatch(BitWriter& w, int length, int distance) {
    static const int lengthBase[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                     31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static const int lengthExtra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    static const int distBase[] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                   33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                   1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    static const int distExtra[] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
    // Searches downwards for the largest base that fits. Length 20 finds base 19 at index 12, so
    // it is sent as symbol 269 with an offset of 1 in two extra bits. Length 258 stops at once at
    // index 28, which has no extra bits.
    int li = 28;
    while (lengthBase[li] > length)
        --li;
    putLiteral(w, 257 + li);
    w.put(static_cast<uint32_t>(length - lengthBase[li]), lengthExtra[li]);
    // Distance 100 finds base 97 at index 13 and is sent as code 13 with an offset of 3 in five
    // extra bits.
    int di = 29;
    while (distBase[di] > distance)
        --di;
    // Distance codes are Huffman codes and go high bit first, unlike the extra bits that follow.
    w.putCode(static_cast<uint32_t>(di), 5);
    w.put(static_cast<uint32_t>(distance - distBase[di]), distExtra[di]);
}

// One final fixed-Huffman block; matches are found through a hash of the
// next three bytes with a short chain of earlier positions.
std::vector<uint8_t> deflate(const std::vector<uint8_t>& data) {
    BitWriter w;
    w.put(1, 1); // final block
    // Two bits, low end first: together with the bit before it, the stream's first byte begins as
    // 0x03.
    w.put(1, 2); // fixed Huffman codes
    constexpr int window = 32768, chainLimit = 32, hashSize = 1 << 15;
    // head holds the newest position for each hash and prev links every position to the one before
    // it with the same hash; -1 ends a chain.
    std::vector<int> head(hashSize, -1), prev(data.size(), -1);
    auto hashAt = [&](size_t i) {
        // Reads three bytes, so callers must first make sure that i + 2 is inside the data.
        // Different bytes can share a hash, which is why the search below compares the data
        // itself.
        return ((data[i] << 10) ^ (data[i + 1] << 5) ^ data[i + 2]) & (hashSize - 1);
    };
    auto insert = [&](size_t i) {
        if (i + 2 < data.size()) {
            const int h = hashAt(i);
            prev[i] = head[h];
            head[h] = static_cast<int>(i);
        }
    };
    size_t i = 0;
    while (i < data.size()) {
        int bestLen = 0, bestDist = 0;
        if (i + 2 < data.size()) {
            int cand = head[hashAt(i)];
            // Runs from the newest candidate to older ones and gives up after 32, which bounds the
            // time spent on repetitive data at the cost of some missed matches.
            for (int n = 0; cand >= 0 && n < chainLimit; ++n, cand = prev[cand]) {
                const int dist = static_cast<int>(i) - cand;
                // Later candidates are farther away still, so the search can stop here.
                if (dist > window)
                    break;
                int len = 0;
                // The match may run into the bytes it is itself describing, which deflate permits.
                // Ten equal bytes become one literal and a match of length 9 at distance 1.
                while (len < 258 && i + len < data.size() && data[cand + len] == data[i + len])
                    ++len;
                // Only a longer match replaces the best one, so among equals the nearest wins, and
                // short distances need fewer extra bits.
                if (len > bestLen) {
                    bestLen = len;
                    bestDist = dist;
                    if (len == 258)
                        break;
                }
            }
        }
        // Deflate has no match shorter than 3; a shorter find, possible after a hash collision, is
        // sent as a literal.
        if (bestLen >= 3) {
            putMatch(w, bestLen, bestDist);
            // Enters the skipped positions too, so that later matches can start in the middle of
            // this one.
            for (int k = 0; k < bestLen; ++k)
                insert(i + k);
            i += bestLen;
        } else {
            putLiteral(w, data[i]);
            insert(i);
            ++i;
        }
    }
    putLiteral(w, 256); // end of block
    return w.out;
}

// PNG and the zlib checksum store numbers with the high byte first.
void putBE32(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(static_cast<uint8_t>(x >> 24));
    v.push_back(static_cast<uint8_t>(x >> 16));
    v.push_back(static_cast<uint8_t>(x >> 8));
    v.push_back(static_cast<uint8_t>(x));
}

void putChunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& body) {
    // The length counts the body alone, while the checksum below also covers the four type
    // letters, hence the joined copy.
    putBE32(png, static_cast<uint32_t>(body.size()));
    std::vector<uint8_t> typed(type, type + 4);
    typed.insert(typed.end(), body.begin(), body.end());
    png.insert(png.end(), typed.begin(), typed.end());
    putBE32(png, crc32(typed.data(), typed.size()));
}

uint8_t toByte(double v) {
    // Rounds instead of cutting off, so 0.5 becomes 128. The clamp keeps small floating-point
    // overshoots from wrapping round.
    return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
}

std::vector<uint8_t> encodePng(const Canvas& c, bool grey) {
    // Rows as PNG expects them before compression: a filter byte, then the pixels. A 16 pixel icon
    // takes 16 * (1 + 64) = 1040 bytes in RGBA and 16 * (1 + 32) = 528 in grey.
    std::vector<uint8_t> raw;
    for (int y = 0; y < c.size; ++y) {
        raw.push_back(0); // filter: none
        for (int x = 0; x < c.size; ++x) {
            const Colour& p = c.pixels[static_cast<size_t>(y) * c.size + x];
            if (grey) {
                // The weights add up to 1, so white stays white and a neutral grey keeps its
                // value.
                raw.push_back(toByte(0.299 * p.r + 0.587 * p.g + 0.114 * p.b));
            } else {
                raw.push_back(toByte(p.r));
                raw.push_back(toByte(p.g));
                raw.push_back(toByte(p.b));
            }
            raw.push_back(toByte(p.a));
        }
    }
    std::vector<uint8_t> zlib = {0x78, 0x01};
    const auto compressed = deflate(raw);
    zlib.insert(zlib.end(), compressed.begin(), compressed.end());
    // The checksum is taken over the uncompressed rows, not over the deflate output.
    putBE32(zlib, adler32(raw));

    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    putBE32(ihdr, static_cast<uint32_t>(c.size));
    putBE32(ihdr, static_cast<uint32_t>(c.size));
    ihdr.push_back(8);             // bits per channel
    // Must agree with the bytes pushed per pixel above, two for grey and four for RGBA, or a
    // reader would misjudge the row length.
    ihdr.push_back(grey ? 4 : 6);  // grey with alpha, or RGBA
    ihdr.push_back(0);             // deflate
    ihdr.push_back(0);             // adaptive filtering
    ihdr.push_back(0);             // no interlace
    putChunk(png, "IHDR", ihdr);
    putChunk(png, "IDAT", zlib);
    putChunk(png, "IEND", {});
    return png;
}

// ---- The icons -----------------------------------------------------------

// The USB trident: trunk from the root circle to the arrow head, one branch
// ending in a circle and one ending in a square. Drawn along the x axis and
// mapped through `map` so that one description serves both orientations.
void drawTrident(Canvas& c, const Colour& ink, bool verticalLayout) {
    auto mapped = [&](Shape s) -> Shape {
        return [s, verticalLayout](double x, double y) {
            // Turns a canvas point back into the sideways drawing. The arrow tip at (0.88, 0.5)
            // appears at x = 0.5, y = 0.12, so the vertical trident points up.
            return verticalLayout ? s(1.0 - y, 1.0 - x) : s(x, y);
        };
    };
    const double w = 0.055;
    c.fill(mapped(circle(0.2, 0.5, 0.085)), ink);
    c.fill(mapped(line(0.2, 0.5, 0.74, 0.5, w)), ink);
    c.fill(mapped(polygon({{0.72, 0.42}, {0.88, 0.5}, {0.72, 0.58}})), ink);
    c.fill(mapped(line(0.34, 0.5, 0.44, 0.31, w)), ink);
    c.fill(mapped(line(0.44, 0.31, 0.6, 0.31, w)), ink);
    c.fill(mapped(circle(0.63, 0.31, 0.055)), ink);
    c.fill(mapped(line(0.46, 0.5, 0.55, 0.69, w)), ink);
    c.fill(mapped(line(0.55, 0.69, 0.66, 0.69, w)), ink);
    c.fill(mapped(rect(0.64, 0.635, 0.74, 0.745)), ink);
}

void drawUsb(Canvas& c, const Colour& top, const Colour& bottom, bool verticalLayout) {
    // The dark shape is offset by 0.02 to the right and down, so it shows as a shadow along two
    // sides once the body covers the rest.
    c.fill(roundRect(0.04, 0.04, 0.96, 0.96, 0.2), rgb(0, 0, 0, 0.25));
    c.fill(roundRect(0.02, 0.02, 0.94, 0.94, 0.2), vertical(top, bottom, 0.02, 0.94));
    c.fill(roundRect(0.06, 0.05, 0.9, 0.45, 0.16), rgb(255, 255, 255, 0.18));
    drawTrident(c, rgb(255, 255, 255), verticalLayout);
}

void drawBullet(Canvas& c, const Colour& light, const Colour& body, const Colour& rim) {
    // Slightly lower and larger than the ball, so a soft crescent remains below it: the shadow
    // ends at y = 0.87, the ball at 0.83.
    c.fill(circle(0.5, 0.53, 0.34), rgb(0, 0, 0, 0.2));
    c.fill(circle(0.5, 0.5, 0.33), sphere(light, body, rim, 0.5, 0.5, 0.33));
}

void drawLock(Canvas& c) {
    // Half a ring forms the bow and two lines form its legs; the body is painted afterwards and
    // hides their lower ends.
    c.fill(both(ring(0.5, 0.42, 0.16, 0.26), rect(0, 0, 1, 0.5)), rgb(140, 140, 150));
    c.fill(line(0.28, 0.42, 0.28, 0.55, 0.1), rgb(140, 140, 150));
    c.fill(line(0.72, 0.42, 0.72, 0.55, 0.1), rgb(140, 140, 150));
    c.fill(roundRect(0.14, 0.46, 0.86, 0.94, 0.08), rgb(150, 110, 10));
    // Inset by 0.03 on each side, which leaves the darker shape beneath visible as an outline.
    // Several icons below use the same pair of fills.
    c.fill(roundRect(0.17, 0.49, 0.83, 0.91, 0.06),
           vertical(rgb(255, 236, 120), rgb(226, 170, 20), 0.49, 0.91));
    c.fill(circle(0.5, 0.64, 0.07), rgb(90, 60, 0));
    c.fill(polygon({{0.46, 0.66}, {0.54, 0.66}, {0.56, 0.82}, {0.44, 0.82}}), rgb(90, 60, 0));
}

std::vector<std::pair<double, double>> starPoints(double cx, double cy, double r0, double r1) {
    std::vector<std::pair<double, double>> pts;
    for (int i = 0; i < 10; ++i) {
        // Ten corners at steps of 36 degrees, outer and inner radius in turn. As y grows
        // downwards, the starting angle of -90 degrees puts the first point at the top.
        const double a = -M_PI / 2 + i * M_PI / 5;
        const double r = (i % 2) ? r1 : r0;
        pts.emplace_back(cx + r * std::cos(a), cy + r * std::sin(a));
    }
    return pts;
}

void drawStar(Canvas& c) {
    c.fill(polygon(starPoints(0.5, 0.54, 0.5, 0.21)), rgb(170, 110, 0));
    c.fill(polygon(starPoints(0.5, 0.54, 0.42, 0.17)),
           vertical(rgb(255, 240, 120), rgb(245, 170, 0), 0.1, 0.9));
}

void drawWebcam(Canvas& c) {
    // Foot and post come first, so the ball covers the top of the post.
    c.fill(polygon({{0.3, 0.95}, {0.7, 0.95}, {0.58, 0.78}, {0.42, 0.78}}), rgb(60, 60, 70));
    c.fill(line(0.5, 0.6, 0.5, 0.82, 0.12), rgb(80, 80, 90));
    c.fill(circle(0.5, 0.42, 0.38), sphere(rgb(250, 250, 250), rgb(200, 200, 210), rgb(120, 120, 130),
                                           0.5, 0.42, 0.38));
    c.fill(circle(0.5, 0.42, 0.2), rgb(30, 30, 40));
    c.fill(circle(0.5, 0.42, 0.12), sphere(rgb(140, 180, 255), rgb(30, 70, 160), rgb(10, 20, 60), 0.5,
                                           0.42, 0.12));
    c.fill(circle(0.45, 0.37, 0.04), rgb(255, 255, 255, 0.9));
}

void drawPhone(Canvas& c) {
    c.fill(roundRect(0.22, 0.02, 0.78, 0.98, 0.12), rgb(40, 40, 45));
    c.fill(rect(0.28, 0.13, 0.72, 0.8), vertical(rgb(120, 190, 255), rgb(30, 90, 200), 0.13, 0.8));
    c.fill(circle(0.5, 0.89, 0.055), rgb(110, 110, 120));
    c.fill(line(0.42, 0.075, 0.58, 0.075, 0.04), rgb(110, 110, 120));
}

// Uses neutral greys throughout, so saving this icon as greyscale loses no colour.
void drawMassStorage(Canvas& c) {
    c.fill(roundRect(0.06, 0.22, 0.94, 0.84, 0.1), rgb(70, 70, 70));
    c.fill(roundRect(0.09, 0.25, 0.91, 0.81, 0.08), vertical(rgb(235, 235, 235), rgb(150, 150, 150), 0.25, 0.81));
    c.fill(rect(0.18, 0.58, 0.6, 0.66), rgb(90, 90, 90));
    c.fill(circle(0.76, 0.62, 0.06), rgb(40, 40, 40));
}

void drawPrinter(Canvas& c) {
    c.fill(rect(0.26, 0.06, 0.74, 0.44), rgb(255, 255, 255));
    // The cut-out reaches the lower edge, so the paper's outline is open there; the printer body
    // then covers that end.
    c.fill(without(rect(0.25, 0.05, 0.75, 0.45), rect(0.29, 0.09, 0.71, 0.45)), rgb(120, 120, 130));
    c.fill(roundRect(0.04, 0.36, 0.96, 0.76, 0.08), rgb(70, 70, 80));
    c.fill(roundRect(0.07, 0.39, 0.93, 0.73, 0.06), vertical(rgb(220, 220, 230), rgb(150, 150, 165), 0.39, 0.73));
    c.fill(circle(0.82, 0.5, 0.04), rgb(60, 200, 60));
    c.fill(rect(0.22, 0.64, 0.78, 0.95), rgb(120, 120, 130));
    c.fill(rect(0.25, 0.64, 0.75, 0.92), rgb(255, 255, 255));
    c.fill(line(0.32, 0.76, 0.68, 0.76, 0.04), rgb(150, 150, 160));
    c.fill(line(0.32, 0.84, 0.6, 0.84, 0.04), rgb(150, 150, 160));
}

void drawBluetooth(Canvas& c) {
    c.fill(roundRect(0.14, 0.0, 0.86, 1.0, 0.34), rgb(10, 60, 150));
    c.fill(roundRect(0.17, 0.03, 0.83, 0.97, 0.31), vertical(rgb(70, 140, 240), rgb(20, 80, 190), 0.03, 0.97));
    const Colour white = rgb(255, 255, 255);
    const double w = 0.09;
    c.fill(line(0.5, 0.14, 0.5, 0.86, w), white);
    c.fill(line(0.5, 0.14, 0.68, 0.32, w), white);
    c.fill(line(0.68, 0.32, 0.32, 0.68, w), white);
    c.fill(line(0.5, 0.86, 0.68, 0.68, w), white);
    c.fill(line(0.68, 0.68, 0.32, 0.32, w), white);
}

void drawKeyboard(Canvas& c) {
    c.fill(roundRect(0.0, 0.22, 1.0, 0.82, 0.08), rgb(60, 60, 70));
    c.fill(roundRect(0.03, 0.25, 0.97, 0.79, 0.06), vertical(rgb(210, 210, 220), rgb(160, 160, 175), 0.25, 0.79));
    const Colour key = rgb(255, 255, 255);
    for (int row = 0; row < 2; ++row)
        for (int col = 0; col < 5; ++col)
            c.fill(rect(0.09 + col * 0.17, 0.32 + row * 0.15, 0.2 + col * 0.17, 0.42 + row * 0.15), key);
    c.fill(rect(0.26, 0.62, 0.74, 0.72), key);
}

void drawMouse(Canvas& c) {
    // The cable runs down to the body's upper edge, and the body is painted over its end.
    c.fill(line(0.5, 0.0, 0.5, 0.2, 0.07), rgb(80, 80, 90));
    c.fill(ellipse(0.5, 0.58, 0.3, 0.4), rgb(60, 60, 70));
    c.fill(ellipse(0.5, 0.58, 0.27, 0.37), vertical(rgb(250, 250, 255), rgb(170, 170, 185), 0.2, 0.95));
    c.fill(line(0.5, 0.22, 0.5, 0.5, 0.04), rgb(100, 100, 110));
    c.fill(line(0.25, 0.5, 0.75, 0.5, 0.04), rgb(100, 100, 110));
}

void drawConnect(Canvas& c) {
    const Colour metal = rgb(190, 190, 200);
    c.fill(rect(0.62, 0.25, 0.92, 0.35), metal);
    c.fill(rect(0.62, 0.65, 0.92, 0.75), metal);
    c.fill(roundRect(0.3, 0.12, 0.66, 0.88, 0.1), rgb(30, 90, 30));
    c.fill(roundRect(0.33, 0.15, 0.63, 0.85, 0.08), vertical(rgb(120, 210, 110), rgb(40, 140, 40), 0.15, 0.85));
    c.fill(line(0.05, 0.5, 0.32, 0.5, 0.14), rgb(40, 40, 50));
}

void drawAudio(Canvas& c) {
    const Colour ink = rgb(50, 60, 80);
    c.fill(rect(0.06, 0.36, 0.26, 0.64), ink);
    c.fill(polygon({{0.22, 0.36}, {0.5, 0.1}, {0.5, 0.9}, {0.22, 0.64}}), ink);
    // A wedge opening to the right that cuts the full rings down to sound waves. At x = 0.7 it
    // keeps points less than 0.26 above or below the middle.
    const Shape right = [](double x, double y) { return x > 0.58 && std::fabs(y - 0.5) < (x - 0.5) * 1.3; };
    c.fill(both(ring(0.5, 0.5, 0.16, 0.25), right), rgb(40, 120, 220));
    c.fill(both(ring(0.5, 0.5, 0.33, 0.42), right), rgb(40, 120, 220));
}

void drawMonitorLink(Canvas& c) {
    c.fill(polygon({{0.3, 0.95}, {0.7, 0.95}, {0.6, 0.82}, {0.4, 0.82}}), rgb(90, 90, 100));
    c.fill(rect(0.45, 0.7, 0.55, 0.84), rgb(90, 90, 100));
    c.fill(roundRect(0.02, 0.06, 0.98, 0.74, 0.06), rgb(45, 45, 55));
    c.fill(rect(0.08, 0.12, 0.92, 0.67), vertical(rgb(140, 200, 255), rgb(30, 90, 190), 0.12, 0.67));
    // Two chain links across the screen.
    c.fill(both(ring(0.4, 0.4, 0.09, 0.15), rect(0, 0, 0.48, 1)), rgb(255, 255, 255));
    // Uncut, the two rings would overlap between x = 0.45 and 0.55. Cutting them at 0.48 and 0.52
    // leaves a gap that the bar below bridges.
    c.fill(both(ring(0.6, 0.4, 0.09, 0.15), rect(0.52, 0, 1, 1)), rgb(255, 255, 255));
    c.fill(line(0.4, 0.4, 0.6, 0.4, 0.06), rgb(255, 255, 255));
}

void drawSmartcard(Canvas& c) {
    c.fill(roundRect(0.02, 0.18, 0.98, 0.82, 0.08), rgb(40, 80, 140));
    c.fill(roundRect(0.05, 0.21, 0.95, 0.79, 0.06), vertical(rgb(150, 200, 255), rgb(60, 120, 210), 0.21, 0.79));
    c.fill(roundRect(0.14, 0.35, 0.42, 0.62, 0.04), rgb(150, 110, 20));
    c.fill(roundRect(0.16, 0.37, 0.4, 0.6, 0.03), vertical(rgb(255, 230, 130), rgb(220, 170, 40), 0.37, 0.6));
    // The two thin lines divide the gold chip into four contacts.
    c.fill(line(0.16, 0.485, 0.4, 0.485, 0.025), rgb(150, 110, 20));
    c.fill(line(0.28, 0.37, 0.28, 0.6, 0.025), rgb(150, 110, 20));
    c.fill(line(0.52, 0.68, 0.86, 0.68, 0.05), rgb(255, 255, 255, 0.8));
}

// kind selects the sign: 1 is the warning triangle, which returns before the disc is drawn, 0 is
// the cross, and other values give the letter i.
void drawSign(Canvas& c, const Colour& light, const Colour& dark, int kind) {
    const Colour white = rgb(255, 255, 255);
    if (kind == 1) { // warning: a triangle with an exclamation mark
        c.fill(polygon({{0.5, 0.02}, {0.99, 0.93}, {0.01, 0.93}}), rgb(150, 100, 0));
        c.fill(polygon({{0.5, 0.09}, {0.93, 0.89}, {0.07, 0.89}}), vertical(light, dark, 0.09, 0.89));
        c.fill(line(0.5, 0.35, 0.5, 0.62, 0.11), rgb(40, 30, 0));
        c.fill(circle(0.5, 0.76, 0.065), rgb(40, 30, 0));
        return;
    }
    c.fill(circle(0.5, 0.5, 0.48), mix(dark, rgb(0, 0, 0), 0.3));
    c.fill(circle(0.5, 0.5, 0.44), sphere(light, dark, mix(dark, rgb(0, 0, 0), 0.2), 0.5, 0.5, 0.44));
    if (kind == 0) { // error: a cross
        c.fill(line(0.33, 0.33, 0.67, 0.67, 0.12), white);
        c.fill(line(0.67, 0.33, 0.33, 0.67, 0.12), white);
    } else { // information: the letter i
        c.fill(circle(0.5, 0.28, 0.07), white);
        c.fill(line(0.5, 0.45, 0.5, 0.74, 0.12), white);
    }
}

// One output file: its name, its edge length in pixels, whether it is saved as grey with alpha,
// and the function that paints it on an empty canvas.
struct Icon {
    const char* name;
    int size;
    bool grey;
    std::function<void(Canvas&)> draw;
};

} // namespace

// Exits with 2 for a wrong argument count, with 1 at the first file that cannot be written,
// leaving the remaining icons undone, and with 0 otherwise.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output directory>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const Colour blueTop = rgb(80, 160, 245), blueBottom = rgb(20, 70, 170);
    // The names double as resource names: the tree's images are looked up under the same strings,
    // so renaming one here means changing it there too. The lambdas that capture by reference are
    // called while blueTop and blueBottom are still in scope.
    const std::vector<Icon> icons = {
        {"usb.png", 128, false, [&](Canvas& c) { drawUsb(c, blueTop, blueBottom, false); }},
        {"usb_vert1.png", 128, false, [&](Canvas& c) { drawUsb(c, blueTop, blueBottom, true); }},
        {"usb_vert2.png", 128, false,
         [&](Canvas& c) { drawUsb(c, rgb(110, 210, 110), rgb(30, 120, 40), true); }},
        {"usb_vert3.png", 128, false,
         [&](Canvas& c) { drawUsb(c, rgb(170, 175, 185), rgb(70, 75, 90), true); }},
        {"bullet_red.png", 16, false,
         [](Canvas& c) { drawBullet(c, rgb(255, 180, 170), rgb(220, 30, 20), rgb(120, 0, 0)); }},
        {"bullet_orange.png", 16, false,
         [](Canvas& c) { drawBullet(c, rgb(255, 225, 160), rgb(245, 140, 0), rgb(150, 70, 0)); }},
        {"bullet_green.png", 16, false,
         [](Canvas& c) { drawBullet(c, rgb(200, 255, 190), rgb(40, 180, 40), rgb(0, 90, 0)); }},
        {"lock_yellow.png", 16, false, drawLock},
        {"star.png", 16, false, drawStar},
        {"webcam.png", 16, false, drawWebcam},
        {"iphone.png", 16, false, drawPhone},
        {"mass_storage.png", 16, true, drawMassStorage},
        {"printer.png", 16, false, drawPrinter},
        {"bluetooth.png", 16, false, drawBluetooth},
        {"keyboard.png", 16, false, drawKeyboard},
        {"mouse.png", 16, false, drawMouse},
        {"connect.png", 16, false, drawConnect},
        {"audio.png", 16, false, drawAudio},
        {"monitor_link.png", 16, false, drawMonitorLink},
        {"smartcard.png", 16, false, drawSmartcard},
        {"sign-error-icon.png", 24, false,
         [](Canvas& c) { drawSign(c, rgb(255, 140, 130), rgb(200, 20, 20), 0); }},
        {"sign-warning-icon.png", 24, false,
         [](Canvas& c) { drawSign(c, rgb(255, 240, 130), rgb(250, 190, 20), 1); }},
        {"sign-info-icon.png", 24, false,
         [](Canvas& c) { drawSign(c, rgb(140, 200, 255), rgb(20, 100, 210), 2); }},
    };
    for (const Icon& icon : icons) {
        Canvas canvas(icon.size);
        icon.draw(canvas);
        const auto png = encodePng(canvas, icon.grey);
        // The directory has to exist already, as opening a file does not create it.
        const std::string path = dir + "/" + icon.name;
        FILE* f = std::fopen(path.c_str(), "wb");
        // The result of fclose counts as well, because buffered data may reach the disk only then
        // and a full disk would show up at that point.
        if (!f || std::fwrite(png.data(), 1, png.size(), f) != png.size() || std::fclose(f) != 0) {
            std::perror(path.c_str());
            return 1;
        }
    }
    return 0;
}
