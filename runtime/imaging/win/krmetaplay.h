// Playing a standard metafile's records onto a device context: the mapping,
// colour and state records go to the DC, pens, brushes and fonts live in the
// metafile's own object table, and the shapes, text and bitmaps are drawn in
// the DC's logical units.
//
// Record parameters (16-bit words after the size and function; points are
// stored y first, rectangles as bottom, right, top, left):
//   0x001E SaveDC                  0x0127 RestoreDC level
//   0x0103 SetMapMode mode         0x020B SetWindowOrg y x
//   0x020C SetWindowExt cy cx      0x020D SetViewportOrg y x
//   0x020E SetViewportExt cy cx    0x020F OffsetWindowOrg dy dx
//   0x0201 SetBkColor colorref     0x0102 SetBkMode mode
//   0x0209 SetTextColor colorref   0x012E SetTextAlign flags
//   0x0106 SetPolyFillMode mode    0x0416 IntersectClipRect rect
//   0x02FA CreatePenIndirect style, width x, width y, colorref
//   0x02FC CreateBrushIndirect style, colorref, hatch
//   0x02FB CreateFontIndirect height, width, escapement, orientation, weight,
//          bytes italic, underline, strike-out, charset, out precision, clip
//          precision, quality, pitch and family, face name (up to 32 bytes)
//   0x00F7 CreatePalette, 0x0142 DIBCreatePatternBrush, 0x01F9
//          CreatePatternBrush, 0x06FF CreateRegion: take a table slot
//   0x012D SelectObject index      0x01F0 DeleteObject index
//   0x0214 MoveTo y x              0x0213 LineTo y x
//   0x041B Rectangle rect          0x0418 Ellipse rect
//   0x061C RoundRect corner height, corner width, rect
//   0x0817 Arc, 0x081A Pie, 0x0830 Chord: end y x, start y x, rect
//   0x0325 Polyline count, points  0x0324 Polygon count, points
//   0x0538 PolyPolygon polygons, counts, points
//   0x041F SetPixel colorref y x
//   0x0521 TextOut count, text (padded to even), y x
//   0x0A32 ExtTextOut y x count options [rect when options has 2 or 4] text
//   0x0F43 StretchDIB rop(2 words) usage srcH srcW ySrc xSrc destH destW
//          yDest xDest packed DIB
//   0x0B41 DIBStretchBlt rop(2) srcH srcW ySrc xSrc destH destW yDest xDest DIB
//   0x0940 DIBBitBlt rop(2) ySrc xSrc height width yDest xDest DIB
// Other records are passed over.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zem::ui {
class DC;
}

namespace cvn {

// Plays the metafile (its header and records) onto the DC in the DC's current
// mapping. False, with nothing drawn, when the records do not walk (a record
// reaching past the bits). A record whose parameters do not hold what it
// describes, or that names an object slot the table does not have, is passed
// over. Levels the metafile saves and leaves saved are restored at the end.
bool PlayMetafile(zem::ui::DC& dc, const uint8_t* bits, size_t size);

}  // namespace cvn
