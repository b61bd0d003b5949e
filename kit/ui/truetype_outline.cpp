// TrueType outlines and metrics (see truetype_outline.hpp). Table layouts of the OpenType
// font format: sfnt table directory, head, hhea, maxp, cmap format 4, hmtx, loca, glyf.
#include "truetype_outline.hpp"

#include <cstring>
#include <vector>

namespace kit::truetype {

namespace {

// Bounds-checked big-endian reads over the font bytes. A read that falls outside returns 0 rather
// than failing, so the parsers call fits themselves wherever a silent 0 would be wrong.
struct Reader {
    const unsigned char* data;
    size_t size;
    // Written as length <= size - offset so that offset + length cannot overflow: with size 100
    // and offset 98, length 2 fits and length 3 does not.
    bool fits(size_t offset, size_t length) const {
        return offset <= size && length <= size - offset;
    }
    uint16_t u16(size_t offset) const {
        return fits(offset, 2) ? static_cast<uint16_t>((data[offset] << 8) | data[offset + 1]) : 0;
    }
    int16_t s16(size_t offset) const { return static_cast<int16_t>(u16(offset)); }
    uint32_t u32(size_t offset) const {
        return (static_cast<uint32_t>(u16(offset)) << 16) | u16(offset + 2);
    }
    uint8_t u8(size_t offset) const { return fits(offset, 1) ? data[offset] : 0; }
};

// The table count sits at byte 4 and the directory starts at byte 12 with 16-byte records (tag,
// checksum, offset, length); the first matching tag wins, and it is rejected if its range runs
// past the data.
bool findTable(const Reader& font, const char* tag, size_t& offset, size_t& length) {
    const uint16_t tableCount = font.u16(4);
    for (uint16_t table = 0; table < tableCount; ++table) {
        const size_t record = 12 + 16 * static_cast<size_t>(table);
        if (!font.fits(record, 16)) return false;
        if (std::memcmp(font.data + record, tag, 4) != 0) continue;
        offset = font.u32(record + 8);
        length = font.u32(record + 12);
        return font.fits(offset, length);
    }
    return false;
}

// Glyph flags of the glyf table.
constexpr uint8_t kOnCurve = 0x01, kShortX = 0x02, kShortY = 0x04, kRepeat = 0x08,
                  kSameOrPositiveX = 0x10, kSameOrPositiveY = 0x20;
// Composite component flags.
constexpr uint16_t kArgsAreWords = 0x0001, kArgsAreXY = 0x0002, kHaveScale = 0x0008,
                   kMoreComponents = 0x0020, kHaveXYScale = 0x0040, kHaveTwoByTwo = 0x0080;

// F2Dot14 fixed point, where 16384 is 1.0: 8192 gives 0.5 and -16384 gives -1.
double f2dot14(int16_t value) { return value / 16384.0; }

}  // namespace

bool Font::load(const unsigned char* data, size_t size) {
    // Cleared first so that a failed load leaves the font empty, and glyphIndex, advance and
    // outline then return 0 or false.
    data_ = nullptr;
    const Reader font{data, size};
    if (data == nullptr || !font.fits(0, 12)) return false;
    const uint32_t version = font.u32(0);
    if (version != 0x00010000 && version != 0x74727565) return false;  // TrueType outlines only
    size_t head = 0, headSize = 0, hhea = 0, hheaSize = 0, maxp = 0, maxpSize = 0, cmap = 0,
           cmapSize = 0;
    // Each minimum size covers the furthest field read from that table: head+50, hhea+34 and
    // maxp+4 each read two bytes.
    if (!findTable(font, "head", head, headSize) || headSize < 54 ||
        !findTable(font, "hhea", hhea, hheaSize) || hheaSize < 36 ||
        !findTable(font, "maxp", maxp, maxpSize) || maxpSize < 6 ||
        !findTable(font, "cmap", cmap, cmapSize) || !findTable(font, "hmtx", hmtx_, hmtxSize_) ||
        !findTable(font, "loca", loca_, locaSize_) || !findTable(font, "glyf", glyf_, glyfSize_))
        return false;
    unitsPerEm_ = font.u16(head + 18);
    // A non-zero loca format means 32-bit loca entries; zero means 16-bit entries holding half the
    // offset.
    longOffsets_ = font.s16(head + 50) != 0;
    ascender_ = font.s16(hhea + 4);
    descender_ = font.s16(hhea + 6);
    horizontalMetricCount_ = font.u16(hhea + 34);
    glyphCount_ = font.u16(maxp + 4);
    // loca needs one entry more than there are glyphs, so 10 glyphs with short offsets need 22
    // bytes; hmtx needs 4 bytes per long metric.
    if (unitsPerEm_ <= 0 || horizontalMetricCount_ == 0 || glyphCount_ == 0 ||
        hmtxSize_ < 4u * horizontalMetricCount_ ||
        locaSize_ < static_cast<size_t>(glyphCount_ + 1) * (longOffsets_ ? 4 : 2))
        return false;

    // The Unicode BMP subtable: Windows Unicode (3, 1) or Unicode (0, *), format 4.
    cmap4_ = 0;
    const uint16_t subtableCount = font.u16(cmap + 2);
    for (uint16_t index = 0; index < subtableCount && cmap4_ == 0; ++index) {
        const size_t record = cmap + 4 + 8 * static_cast<size_t>(index);
        if (!font.fits(record, 8)) return false;
        const uint16_t platform = font.u16(record), encoding = font.u16(record + 2);
        const size_t subtable = cmap + font.u32(record + 4);
        if (!((platform == 3 && encoding == 1) || platform == 0)) continue;
        if (font.u16(subtable) != 4) continue;
        const size_t length = font.u16(subtable + 2);
        const size_t segments = font.u16(subtable + 6) / 2;
        // A format 4 header is 14 bytes plus a 2-byte pad, and its four per-segment arrays take 2
        // bytes each, hence 16 + 8 × segments. The loop stops at the first subtable that passes.
        if (font.fits(subtable, length) && length >= 16 + 8 * segments) cmap4_ = subtable;
    }
    if (cmap4_ == 0) return false;
    data_ = data;
    size_ = size;
    return true;
}

// Code points above the BMP, and any not covered, map to glyph 0. Segments are scanned in order
// and the first whose end code is at least the code point decides.
uint16_t Font::glyphIndex(uint32_t codePoint) const noexcept {
    if (data_ == nullptr || codePoint > 0xFFFF) return 0;
    const Reader font{data_, size_};
    const size_t segments = font.u16(cmap4_ + 6) / 2;
    // After the 14-byte header come end codes, a 2-byte pad, start codes, deltas and range
    // offsets: with 3 segments they sit at +14, +22, +28 and +34.
    const size_t ends = cmap4_ + 14, starts = ends + 2 * segments + 2,
                 deltas = starts + 2 * segments, rangeOffsets = deltas + 2 * segments;
    for (size_t segment = 0; segment < segments; ++segment) {
        if (codePoint > font.u16(ends + 2 * segment)) continue;
        const uint16_t start = font.u16(starts + 2 * segment);
        if (codePoint < start) return 0;
        const uint16_t delta = font.u16(deltas + 2 * segment);
        const uint16_t rangeOffset = font.u16(rangeOffsets + 2 * segment);
        // The delta is added modulo 65536: code point 65 with delta 65507 gives glyph 36.
        if (rangeOffset == 0) return static_cast<uint16_t>(codePoint + delta);
        // A range offset counts in bytes from its own entry to the glyph id for the segment's
        // start code; each later code point is 2 bytes further on.
        const size_t at = rangeOffsets + 2 * segment + rangeOffset + 2 * (codePoint - start);
        const uint16_t glyph = font.u16(at);
        const uint16_t result = glyph == 0 ? 0 : static_cast<uint16_t>(glyph + delta);
        return result < glyphCount_ ? result : 0;
    }
    return 0;
}

int Font::advance(uint16_t glyph) const noexcept {
    if (data_ == nullptr) return 0;
    const Reader font{data_, size_};
    // Glyphs beyond the last long metric share its advance: with 5 metrics, glyph 9 reads metric 4
    // at hmtx + 16. The value is in font units.
    const int metric = glyph < horizontalMetricCount_ ? glyph : horizontalMetricCount_ - 1;
    return font.u16(hmtx_ + 4 * static_cast<size_t>(metric));
}

bool Font::glyphRange(uint16_t glyph, size_t& offset, size_t& length) const {
    if (glyph >= glyphCount_) return false;
    const Reader font{data_, size_};
    size_t start, end;
    if (longOffsets_) {
        start = font.u32(loca_ + 4 * static_cast<size_t>(glyph));
        end = font.u32(loca_ + 4 * static_cast<size_t>(glyph) + 4);
    } else {
        // Short loca entries store half the byte offset, so an entry of 50 means byte 100 of glyf.
        start = 2 * static_cast<size_t>(font.u16(loca_ + 2 * static_cast<size_t>(glyph)));
        end = 2 * static_cast<size_t>(font.u16(loca_ + 2 * static_cast<size_t>(glyph) + 2));
    }
    // A glyph may have zero length; offsets that run backwards or past glyf are rejected.
    if (end < start || end > glyfSize_) return false;
    offset = glyf_ + start;
    length = end - start;
    return true;
}

bool Font::outline(uint16_t glyph, OutlineSink& sink) const {
    return data_ != nullptr && outline(glyph, sink, Transform{}, 0);
}

bool Font::outline(uint16_t glyph, OutlineSink& sink, const Transform& transform, int depth) const {
    size_t offset = 0, length = 0;
    // Only depths 0 to 8 are walked, so deeper composites, including components that lead back to
    // themselves, fail instead of recursing without end.
    if (depth > 8 || !glyphRange(glyph, offset, length)) return false;
    if (length == 0) return true;  // an empty glyph (a space)
    // The reader ends at the glyph's last byte, so a damaged glyph cannot read into the next one.
    // The 10-byte header holds the contour count and the bounding box.
    const Reader font{data_, offset + length};
    if (!font.fits(offset, 10)) return false;
    const int16_t contourCount = font.s16(offset);

    if (contourCount < 0) {
        // Composite: components placed by an offset and an optional scale or 2x2 matrix.
        size_t at = offset + 10;
        uint16_t flags = 0;
        // Each component record is flags and a glyph index, two arguments as signed bytes or
        // words, and then nothing, one scale, x and y scales, or a 2x2 matrix. Records repeat
        // while kMoreComponents is set.
        do {
            if (!font.fits(at, 4)) return false;
            flags = font.u16(at);
            const uint16_t component = font.u16(at + 2);
            at += 4;
            double argument1, argument2;
            if (flags & kArgsAreWords) {
                if (!font.fits(at, 4)) return false;
                argument1 = font.s16(at);
                argument2 = font.s16(at + 2);
                at += 4;
            } else {
                if (!font.fits(at, 2)) return false;
                argument1 = static_cast<int8_t>(font.u8(at));
                argument2 = static_cast<int8_t>(font.u8(at + 1));
                at += 2;
            }
            double xx = 1.0, xy = 0.0, yx = 0.0, yy = 1.0;
            if (flags & kHaveScale) {
                if (!font.fits(at, 2)) return false;
                xx = yy = f2dot14(font.s16(at));
                at += 2;
            } else if (flags & kHaveXYScale) {
                if (!font.fits(at, 4)) return false;
                xx = f2dot14(font.s16(at));
                yy = f2dot14(font.s16(at + 2));
                at += 4;
            } else if (flags & kHaveTwoByTwo) {
                if (!font.fits(at, 8)) return false;
                xx = f2dot14(font.s16(at));
                yx = f2dot14(font.s16(at + 2));
                xy = f2dot14(font.s16(at + 4));
                yy = f2dot14(font.s16(at + 6));
                at += 8;
            }
            // Components anchored by matching points are not used by the fonts we ship.
            const double dx = (flags & kArgsAreXY) ? argument1 : 0.0;
            const double dy = (flags & kArgsAreXY) ? argument2 : 0.0;
            // The component's own matrix and offset apply first and the parent's transform after,
            // so the component's offset also passes through the parent's matrix.
            Transform placed;
            placed.xx = transform.xx * xx + transform.xy * yx;
            placed.xy = transform.xx * xy + transform.xy * yy;
            placed.yx = transform.yx * xx + transform.yy * yx;
            placed.yy = transform.yx * xy + transform.yy * yy;
            placed.dx = transform.xx * dx + transform.xy * dy + transform.dx;
            placed.dy = transform.yx * dx + transform.yy * dy + transform.dy;
            if (!outline(component, sink, placed, depth + 1)) return false;
        } while (flags & kMoreComponents);
        return true;
    }

    // Simple glyph: contour ends, instructions, flags, then x and y deltas.
    size_t at = offset + 10;
    if (!font.fits(at, 2 * static_cast<size_t>(contourCount) + 2)) return false;
    std::vector<uint16_t> ends(static_cast<size_t>(contourCount));
    for (int16_t contour = 0; contour < contourCount; ++contour)
        ends[contour] = font.u16(at + 2 * contour);
    at += 2 * static_cast<size_t>(contourCount);
    // The last end index plus one gives the point count; no contours means no points and an empty,
    // successful outline.
    const size_t pointCount = contourCount > 0 ? static_cast<size_t>(ends.back()) + 1 : 0;
    // Skips the instruction length and the instructions; the later fits checks catch a length that
    // runs past the glyph.
    at += 2 + font.u16(at);  // instructions
    std::vector<uint8_t> flags(pointCount);
    // Flags are run-length coded: after a flag with kRepeat, the next byte counts extra copies, so
    // a flag followed by 3 covers 4 points. Copies beyond pointCount are dropped.
    for (size_t point = 0; point < pointCount;) {
        if (!font.fits(at, 1)) return false;
        const uint8_t flag = font.u8(at++);
        flags[point++] = flag;
        if (flag & kRepeat) {
            if (!font.fits(at, 1)) return false;
            for (uint8_t repeat = font.u8(at++); repeat > 0 && point < pointCount; --repeat)
                flags[point++] = flag;
        }
    }
    std::vector<double> xs(pointCount), ys(pointCount);
    // All x deltas precede all y deltas. A short delta is one unsigned byte, positive when the
    // same-or-positive bit is set; otherwise that bit means no change, and its absence means a
    // signed 16-bit delta. A short 5 with the bit clear moves by -5.
    for (int axis = 0; axis < 2; ++axis) {
        const uint8_t shortBit = axis == 0 ? kShortX : kShortY;
        const uint8_t sameBit = axis == 0 ? kSameOrPositiveX : kSameOrPositiveY;
        std::vector<double>& values = axis == 0 ? xs : ys;
        int position = 0;
        for (size_t point = 0; point < pointCount; ++point) {
            if (flags[point] & shortBit) {
                if (!font.fits(at, 1)) return false;
                const int step = font.u8(at++);
                position += (flags[point] & sameBit) ? step : -step;
            } else if (!(flags[point] & sameBit)) {
                if (!font.fits(at, 2)) return false;
                position += font.s16(at);
                at += 2;
            }
            values[point] = position;
        }
    }
    const auto place = [&transform](double x, double y, double& outX, double& outY) {
        outX = transform.xx * x + transform.xy * y + transform.dx;
        outY = transform.yx * x + transform.yy * y + transform.dy;
    };

    size_t first = 0;
    for (int16_t contour = 0; contour < contourCount; ++contour) {
        const size_t last = ends[contour];
        // End indices must rise and stay inside the point list, or the glyph is rejected.
        if (last < first || last >= pointCount) return false;
        const size_t count = last - first + 1;
        // Indices wrap by count, so walking from start + 1 to start + count ends back on the start
        // point.
        const auto onCurve = [&](size_t index) {
            return (flags[first + index % count] & kOnCurve) != 0;
        };
        const auto pointX = [&](size_t index) { return xs[first + index % count]; };
        const auto pointY = [&](size_t index) { return ys[first + index % count]; };
        // Start on an on-curve point; with none, at the middle of the first two off-curve ones.
        size_t start = 0;
        while (start < count && !onCurve(start)) ++start;
        double startX, startY;
        if (start < count) {
            startX = pointX(start);
            startY = pointY(start);
        } else {
            start = 0;
            startX = (pointX(0) + pointX(1)) * 0.5;
            startY = (pointY(0) + pointY(1)) * 0.5;
        }
        double x, y;
        place(startX, startY, x, y);
        sink.moveTo(x, y);
        bool pendingControl = false;
        double controlX = 0.0, controlY = 0.0;
        // An off-curve point is held as the control of a pending quadratic, and the next on-curve
        // point completes it or draws a line. When the start is on-curve, the last step returns to
        // it.
        for (size_t step = 1; step <= count; ++step) {
            const size_t index = start + step;
            const double px = pointX(index), py = pointY(index);
            if (onCurve(index)) {
                double toX, toY;
                place(px, py, toX, toY);
                if (pendingControl) {
                    double cx, cy;
                    place(controlX, controlY, cx, cy);
                    sink.quadTo(cx, cy, toX, toY);
                } else {
                    sink.lineTo(toX, toY);
                }
                pendingControl = false;
            } else {
                if (pendingControl) {
                    // Two off-curve points in a row imply an on-curve point between them.
                    double cx, cy, midX, midY;
                    place(controlX, controlY, cx, cy);
                    place((controlX + px) * 0.5, (controlY + py) * 0.5, midX, midY);
                    sink.quadTo(cx, cy, midX, midY);
                }
                controlX = px;
                controlY = py;
                pendingControl = true;
            }
        }
        // A control can remain only when the start was the midpoint of off-curve points; it closes
        // the contour back to the placed start point (x, y).
        if (pendingControl) {
            double cx, cy;
            place(controlX, controlY, cx, cy);
            sink.quadTo(cx, cy, x, y);
        }
        sink.close();
        first = last + 1;
    }
    return true;
}

}  // namespace kit::truetype
