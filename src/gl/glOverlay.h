#pragma once
// Draws one overlay layer into the image view's GL context: coloured primitives from buffer objects
// and texts from bitmap-glyph display lists built from the renderer's own font.

#include "overlay/baseoverlay.h"

#include <QFont>

#include <GL/gl.h>

#include <array>
#include <cstdint>
#include <string>

class TGLBlitter;

// The renderer's font: always the default user-interface face; only the size is chosen.
struct TOverlayFont {
    // Points when positive; pixels (of the window) when negative; 0 is the face's default size.
    // Glyphs are rasterised at 1 to 1024 pixels, whatever the size asks for.
    int32_t Size = 0;

    // The font as the toolkit's font engine rasterises it for a window of this many dots per inch,
    // in device pixels: pixelRatio of them to each of the window's pixels.
    QFont Realise(qreal dotsPerInch, qreal pixelRatio = 1.0) const;
};

class TGLOverlay {
public:
    // Glyph lists and buffers are created at once when the blitter has a context, else when it
    // gets one.
    explicit TGLOverlay(TGLBlitter* blitter);
    virtual ~TGLOverlay();
    TGLOverlay(const TGLOverlay&) = delete;
    TGLOverlay& operator=(const TGLOverlay&) = delete;

    void SetData(const TOverlayLayerData& source);
    void ClearData();
    // A change repaints the blitter at once.
    void SetVisible(bool value);
    // Copies the primitive arrays into the buffers; the blitter's context is made current here.
    void Upload();
    // Draws in whatever projection is current, with the blitter's context current. On return
    // texturing and lighting are on again.
    void Draw();
    void DrawText(int32_t index);
    void PrintText(const std::string& text);
    // Rebuilds glyph lists (from Font.Size) and buffers; a rebuild deletes the old ones first.
    void CreateGLObjects();
    // Builds the glyph lists and buffers again, and uploads the layer, when the view's device pixel
    // ratio is no longer the one the glyphs were built for: its window went to another screen.
    void FollowPixelRatio();
    // Clears the layer and deletes glyph lists and buffers; the blitter's context is current.
    void ReleaseGLObjects();
    // Clears the layer and drops the names of glyph lists and buffers without a GL call: the
    // context that held them is gone or out of reach.
    void ForgetGLObjects();
    void BuildFont();
    void DeleteFont();
    // In the view's own pixels, from the glyph lists built last; 0 while there are none. The glyphs
    // are built in device pixels, GlyphPixelRatio of them to a view pixel, so a text keeps its size on
    // a screen of any ratio. Codes without a glyph take no room, as PrintText skips them.
    float TextWidth(const std::string& text) const;
    float LineHeight() const { return ListBase ? float(GlyphAscent + GlyphDescent) / GlyphPixelRatio : 0.0f; }
    float Descent() const { return ListBase ? float(GlyphDescent) / GlyphPixelRatio : 0.0f; }

    TOverlayLayerData LayerData;
    TGLBlitter* const Blitter;
    bool Visible = true;
    float ThickLineWidth = 5.0f;
    GLuint ListBase = 0;  // first of the 96 glyph lists (character 32); 0 when there are none
    TOverlayFont Font;
    GLuint QuadVertexBuffer = 0;
    GLuint QuadColorBuffer = 0;
    GLuint LineVertexBuffer = 0;
    GLuint LineColorBuffer = 0;
    GLuint ThickLineVertexBuffer = 0;
    GLuint ThickLineColorBuffer = 0;
    GLuint DashedLineVertexBuffer = 0;
    GLuint DashedLineColorBuffer = 0;
    GLuint TriangleVertexBuffer = 0;
    GLuint TriangleColorBuffer = 0;
    bool GLObjectsCreated = false;
    // In device pixels.
    std::array<int32_t, 96> GlyphAdvances{};
    int32_t GlyphAscent = 0;
    int32_t GlyphDescent = 0;
    // The view's device pixels to each of its own pixels when the glyph lists were built.
    float GlyphPixelRatio = 1.0f;

    static constexpr int GlyphCount = 96;
    static constexpr int FirstGlyph = 32;
    // The ten buffer fields, in field order: the one list that creating and deleting walk.
    static constexpr std::array<GLuint TGLOverlay::*, 10> BufferFields{&TGLOverlay::QuadVertexBuffer,
        &TGLOverlay::QuadColorBuffer, &TGLOverlay::LineVertexBuffer, &TGLOverlay::LineColorBuffer,
        &TGLOverlay::ThickLineVertexBuffer, &TGLOverlay::ThickLineColorBuffer, &TGLOverlay::DashedLineVertexBuffer,
        &TGLOverlay::DashedLineColorBuffer, &TGLOverlay::TriangleVertexBuffer, &TGLOverlay::TriangleColorBuffer};

private:
    enum Kind { Quads, Triangles, DashedLines, ThickLines, ThinLines, KindCount };
    struct KindData;

    KindData Describe(Kind kind) const;
    void DeleteBuffers();

    // Elements of each kind that the buffers hold since the last Upload: drawing never reads past
    // them, even when the layer's arrays change between an Upload and a repaint.
    std::array<int32_t, KindCount> UploadedCounts{};
};
