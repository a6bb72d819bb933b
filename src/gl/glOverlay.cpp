#include "gl/glOverlay.h"

#include "gl/glBlitter.h"
#include "gl/glsupport.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Glyph images are rasterised one by one at this size; far larger ones could not be allocated
// and would not fit any view.
constexpr double MaxGlyphPixels = 1024.0;

int GlyphPixels(double pixels)
{
    return static_cast<int>(std::lround(std::clamp(pixels, 1.0, MaxGlyphPixels)));
}

// The view's device pixels to each of its own pixels, as the glyphs are built for it.
float PixelRatio(const TGLBlitter& view)
{
    const auto ratio = float(view.devicePixelRatioF());
    return ratio > 0.0f ? ratio : 1.0f;
}

}  // namespace

QFont TOverlayFont::Realise(qreal dotsPerInch, qreal pixelRatio) const
{
    // Pixel sizes make the glyph images independent of the DPI that QImage painting assumes.
    QFont font = QGuiApplication::font();
    if (Size > 0) {
        font.setPixelSize(GlyphPixels(Size * dotsPerInch * pixelRatio / 72.0));
    } else if (Size < 0) {
        font.setPixelSize(GlyphPixels(-static_cast<double>(Size) * pixelRatio));
    } else if (font.pointSizeF() > 0) {
        font.setPixelSize(GlyphPixels(font.pointSizeF() * dotsPerInch * pixelRatio / 72.0));
    }
    // Glyph lists are one bit deep: render them without grey edges.
    font.setStyleStrategy(QFont::NoAntialias);
    return font;
}

struct TGLOverlay::KindData {
    GLenum Mode;
    int32_t VerticesPerElement;
    GLuint VertexBuffer;
    GLuint ColorBuffer;
    const void* Vertices;
    const void* Colors;
    // Elements that both arrays really hold, at most the layer's count.
    int32_t Count;
};

namespace {

template <typename VertexArray, typename ColorArray>
int32_t UsableCount(int32_t count, const VertexArray& vertices, const ColorArray& colors)
{
    const size_t held = std::min(vertices.size(), colors.size());
    return static_cast<int32_t>(std::clamp<int64_t>(count, 0, static_cast<int64_t>(held)));
}

constexpr int32_t VertexBytes = sizeof(TOverlayPoint);
constexpr int32_t ColorBytes = sizeof(TOverlayColor);

}  // namespace

TGLOverlay::KindData TGLOverlay::Describe(Kind kind) const
{
    const TOverlayLayerData& d = LayerData;
    switch (kind) {
    case Quads:
        return {GL_QUADS, 4, QuadVertexBuffer, QuadColorBuffer, d.QuadVertices.data(), d.QuadColors.data(),
            UsableCount(d.QuadCount, d.QuadVertices, d.QuadColors)};
    case Triangles:
        return {GL_TRIANGLES, 3, TriangleVertexBuffer, TriangleColorBuffer, d.TriangleVertices.data(),
            d.TriangleColors.data(), UsableCount(d.TriangleCount, d.TriangleVertices, d.TriangleColors)};
    case DashedLines:
        return {GL_LINES, 2, DashedLineVertexBuffer, DashedLineColorBuffer, d.DashedLineVertices.data(),
            d.DashedLineColors.data(), UsableCount(d.DashedLineCount, d.DashedLineVertices, d.DashedLineColors)};
    case ThickLines:
        return {GL_LINES, 2, ThickLineVertexBuffer, ThickLineColorBuffer, d.ThickLineVertices.data(),
            d.ThickLineColors.data(), UsableCount(d.ThickLineCount, d.ThickLineVertices, d.ThickLineColors)};
    case ThinLines:
    case KindCount:
        break;
    }
    return {GL_LINES, 2, LineVertexBuffer, LineColorBuffer, d.LineVertices.data(), d.LineColors.data(),
        UsableCount(d.LineCount, d.LineVertices, d.LineColors)};
}

TGLOverlay::TGLOverlay(TGLBlitter* blitter) : Blitter(blitter)
{
    CreateGLObjects();
}

TGLOverlay::~TGLOverlay()
{
    if (GLObjectsCreated)
        ReleaseGLObjects();
}

void TGLOverlay::SetData(const TOverlayLayerData& source)
{
    LayerData.Assign(source);
}

void TGLOverlay::ClearData()
{
    LayerData.Clear();
}

void TGLOverlay::SetVisible(bool value)
{
    if (value == Visible)
        return;
    Visible = value;
    Blitter->Paint();
}

void TGLOverlay::BuildFont()
{
    if (!Blitter->MakeGLCurrent())
        return;
    ListBase = glGenLists(GlyphCount);
    if (ListBase == 0)
        return;

    // Bitmaps draw in the window's device pixels: on a screen of two to each of the view's pixels the
    // glyphs are rasterised twice as large, and texts keep the size they have on any other screen.
    GlyphPixelRatio = PixelRatio(*Blitter);
    const QFont font = Font.Realise(Blitter->logicalDpiY(), GlyphPixelRatio);
    const QFontMetrics metrics(font);
    GlyphAscent = metrics.ascent();
    GlyphDescent = metrics.descent();

    // The bitmaps are tightly packed, most significant bit first, whatever the host left behind.
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_UNPACK_LSB_FIRST, GL_FALSE);
    glPixelStorei(GL_UNPACK_SWAP_BYTES, GL_FALSE);

    std::vector<GLubyte> bits;
    for (int k = 0; k < GlyphCount; ++k) {
        const QChar ch(FirstGlyph + k);
        const int advance = metrics.horizontalAdvance(ch);
        GlyphAdvances[static_cast<size_t>(k)] = advance;
        const QRect ink = metrics.boundingRect(ch);
        // A margin of one pixel around the ink box and the cell, as the box may be a pixel short.
        const int left = std::min(0, ink.left()) - 1;
        const int right = std::max(advance, ink.right() + 1) + 1;
        const int top = std::min(-metrics.ascent(), ink.top()) - 1;
        const int bottom = std::max(metrics.descent(), ink.bottom() + 1) + 1;
        const int width = right - left;
        const int height = bottom - top;

        QImage glyph(width, height, QImage::Format_Grayscale8);
        if (glyph.isNull()) {
            // No memory for this glyph: its list still advances, so the rest of a text keeps its place.
            glNewList(ListBase + k, GL_COMPILE);
            glBitmap(0, 0, 0.0f, 0.0f, static_cast<GLfloat>(advance), 0.0f, nullptr);
            glEndList();
            continue;
        }
        glyph.fill(255);
        {
            QPainter painter(&glyph);
            painter.setFont(font);
            painter.setPen(Qt::black);
            painter.drawText(QPoint(-left, -top), QString(ch));
        }

        // GL bitmaps run from the bottom row up.
        const int rowBytes = (width + 7) / 8;
        bits.assign(static_cast<size_t>(rowBytes) * height, 0);
        for (int y = 0; y < height; ++y) {
            const uchar* row = glyph.constScanLine(height - 1 - y);
            GLubyte* out = bits.data() + static_cast<size_t>(y) * rowBytes;
            for (int x = 0; x < width; ++x) {
                if (row[x] < 128)
                    out[x / 8] |= static_cast<GLubyte>(0x80 >> (x % 8));
            }
        }

        // The origin is the left end of the base line: -left columns in, -top rows down.
        glNewList(ListBase + k, GL_COMPILE);
        glBitmap(width, height, static_cast<GLfloat>(-left), static_cast<GLfloat>(height + top),
            static_cast<GLfloat>(advance), 0.0f, bits.data());
        glEndList();
    }
    PLINDO_GL_CHECK(glPopClientAttrib());
}

void TGLOverlay::DeleteFont()
{
    if (ListBase != 0)
        glDeleteLists(ListBase, GlyphCount);
    ListBase = 0;
}

void TGLOverlay::DeleteBuffers()
{
    const TGLBufferFunctions& gl = GLBufferFunctions();
    for (GLuint TGLOverlay::*field : BufferFields) {
        GLuint& buffer = this->*field;
        if (gl.Available && buffer != 0)
            gl.DeleteBuffers(1, &buffer);
        buffer = 0;
    }
    UploadedCounts.fill(0);
}

void TGLOverlay::CreateGLObjects()
{
    // Without a context there is nothing to build in; the blitter calls again once it has one.
    if (!Blitter->MakeGLCurrent())
        return;
    if (GLObjectsCreated) {
        DeleteFont();
        DeleteBuffers();
    }
    BuildFont();
    const TGLBufferFunctions& gl = GLBufferFunctions();
    if (gl.Available) {
        for (GLuint TGLOverlay::*field : BufferFields)
            gl.GenBuffers(1, &(this->*field));
    }
    // New buffers hold nothing until the next Upload.
    UploadedCounts.fill(0);
    GLObjectsCreated = true;
}

void TGLOverlay::FollowPixelRatio()
{
    if (!GLObjectsCreated || ListBase == 0 || GlyphPixelRatio == PixelRatio(*Blitter))
        return;
    CreateGLObjects();
    Upload();
}

void TGLOverlay::ReleaseGLObjects()
{
    ClearData();
    if (!GLObjectsCreated)
        return;
    DeleteFont();
    DeleteBuffers();
    GLObjectsCreated = false;
}

void TGLOverlay::ForgetGLObjects()
{
    ClearData();
    ListBase = 0;
    for (GLuint TGLOverlay::*field : BufferFields)
        this->*field = 0;
    UploadedCounts.fill(0);
    GLObjectsCreated = false;
}

void TGLOverlay::Upload()
{
    if (!Blitter->MakeGLCurrent() || !GLObjectsCreated)
        return;
    const TGLBufferFunctions& gl = GLBufferFunctions();
    if (!gl.Available)
        return;
    for (Kind kind : {Quads, ThinLines, Triangles, ThickLines, DashedLines}) {
        const KindData k = Describe(kind);
        UploadedCounts[kind] = k.Count;
        if (k.Count == 0)
            continue;
        const auto vertices = static_cast<GLsizeiptrARB>(k.Count) * k.VerticesPerElement;
        gl.BindBuffer(GL_ARRAY_BUFFER_ARB, k.VertexBuffer);
        PLINDO_GL_CHECK(gl.BufferData(GL_ARRAY_BUFFER_ARB, vertices * VertexBytes, k.Vertices, GL_STREAM_DRAW_ARB));
        gl.BindBuffer(GL_ARRAY_BUFFER_ARB, k.ColorBuffer);
        PLINDO_GL_CHECK(gl.BufferData(GL_ARRAY_BUFFER_ARB, vertices * ColorBytes, k.Colors, GL_STREAM_DRAW_ARB));
    }
}

void TGLOverlay::Draw()
{
    if (!Visible)
        return;

    // Overlay colours are exact: no texture, no lighting.
    glDisable(GL_TEXTURE_RECTANGLE_ARB);
    glDisable(GL_LIGHTING);

    const TGLBufferFunctions& gl = GLBufferFunctions();
    if (gl.Available) {
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_COLOR_ARRAY);
        for (Kind kind : {Quads, Triangles, DashedLines, ThickLines, ThinLines}) {
            const int32_t count = UploadedCounts[kind];
            if (count <= 0)
                continue;
            const KindData k = Describe(kind);
            if (kind == DashedLines) {
                glLineStipple(1, 0x00FF);  // 8 pixels drawn, 8 skipped
                glEnable(GL_LINE_STIPPLE);
            } else if (kind == ThickLines) {
                // The trail's alpha is its fading weight over the picture.
                glLineWidth(ThickLineWidth);
                glEnable(GL_BLEND);
            }
            gl.BindBuffer(GL_ARRAY_BUFFER_ARB, k.VertexBuffer);
            glVertexPointer(2, GL_FLOAT, 0, nullptr);
            gl.BindBuffer(GL_ARRAY_BUFFER_ARB, k.ColorBuffer);
            glColorPointer(4, GL_UNSIGNED_BYTE, 0, nullptr);
            PLINDO_GL_CHECK(glDrawArrays(k.Mode, 0, count * k.VerticesPerElement));
            if (kind == DashedLines)
                glDisable(GL_LINE_STIPPLE);
            else if (kind == ThickLines) {
                glLineWidth(1.0f);
                glDisable(GL_BLEND);
            }
        }
        glDisableClientState(GL_VERTEX_ARRAY);
        glDisableClientState(GL_COLOR_ARRAY);
    }

    for (int32_t i = 0; i < static_cast<int32_t>(LayerData.Texts.size()); ++i)
        DrawText(i);

    glColor4ub(255, 255, 255, 0);
    glEnable(GL_TEXTURE_RECTANGLE_ARB);
    glEnable(GL_LIGHTING);
}

void TGLOverlay::DrawText(int32_t index)
{
    const TOverlayLayerData& d = LayerData;
    if (index < 0 || static_cast<size_t>(index) >= d.Texts.size() || static_cast<size_t>(index) >= d.TextColors.size()
        || static_cast<size_t>(index) >= d.TextPositions.size())
        return;
    const TOverlayPoint at = d.TextPositions[index];
    // A layer of width or height 0 gives no place to draw at.
    if (!std::isfinite(at.X) || !std::isfinite(at.Y))
        return;

    glEnable(GL_BLEND);
    const TOverlayColor color = d.TextColors[index];
    glColor4ub(color.R, color.G, color.B, color.A);
    // An anchor outside the view leaves the raster position invalid, and the glyphs draw nothing.
    glRasterPos2f(at.X, at.Y);
    PrintText(d.Texts[index]);
    glDisable(GL_BLEND);
}

float TGLOverlay::TextWidth(const std::string& text) const
{
    if (ListBase == 0)
        return 0.0f;
    int32_t width = 0;
    for (const unsigned char c : text) {
        if (c >= FirstGlyph && c < FirstGlyph + GlyphCount)
            width += GlyphAdvances[c - FirstGlyph];
    }
    return float(width) / GlyphPixelRatio;
}

void TGLOverlay::PrintText(const std::string& text)
{
    // Without glyph lists, list numbers would land in another renderer's block.
    if (text.empty() || ListBase == 0)
        return;
    glPushAttrib(GL_LIST_BIT);
    glListBase(ListBase - static_cast<GLuint>(FirstGlyph));
    // Only codes 32 to 127 have glyphs here; the others (all bytes of non-ASCII characters in
    // UTF-8) are skipped by calling the runs between them.
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t length = text.size();
    size_t runStart = 0;
    for (size_t i = 0; i <= length; ++i) {
        const bool drawable = i < length && bytes[i] >= FirstGlyph && bytes[i] < FirstGlyph + GlyphCount;
        if (drawable)
            continue;
        if (i > runStart)
            glCallLists(static_cast<GLsizei>(i - runStart), GL_UNSIGNED_BYTE, bytes + runStart);
        runStart = i + 1;
    }
    PLINDO_GL_CHECK(glPopAttrib());
}
