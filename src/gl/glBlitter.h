#pragma once
// The image view: an OpenGL panel that shows one 24-bit image as a texture, zoomed and panned in
// normalised image coordinates ((0, 0) top-left, (1, 1) bottom-right), with five overlay layers
// drawn over it in the same coordinates and one more overlay fixed to the panel.

#include "gl/glOverlay.h"
#include "gl/glsupport.h"

#include <QMetaObject>
#include <QOpenGLWidget>

#include <array>
#include <cstdint>
#include <memory>

class Panel;
class TOverlaydata;

class TGLBlitter : public QOpenGLWidget {
    Q_OBJECT

public:
    // Takes the place of the placeholder panel: same parent, position in the parent's layout,
    // geometry and size limits; the panel is hidden. The context exists once the window is shown.
    static TGLBlitter* CreateFromPanel(Panel* panel);
    ~TGLBlitter() override;

    // Gives up every GL object; the view stays on screen but shows nothing until Reactivate.
    void ReleaseGL();
    // Brings the view back with fresh glyph lists and buffers; the next image shows again.
    void Reactivate();

    // Pixels: the lowest-address row of width x height blue-green-red pixels, rows padded to 4
    // bytes, bottom image row first (the image buffer's default layout).
    void SetImage(int32_t width, int32_t height, const uint8_t* pixels);
    void SetLayers(const TOverlaydata& source);
    void UploadOverlays();
    TGLOverlay* GetOverlay(int32_t index) const;  // 1 to 5
    // Layers below count are shown: 1 or less shows none, 6 or more all five.
    void SetDetail(int32_t count);
    // Takes FontSizes into the renderers and rebuilds their glyph lists.
    void ApplyFontSizes();

    void SetOffsetX(float value);
    void SetOffsetY(float value);
    // Clamps each to 0..1 (NaN becomes 0); nothing is redrawn.
    void SetOffsets(float x, float y);
    void SetZoom(float zoomX, float zoomY);
    void SetFitMode(bool value);
    void Redraw();
    bool UpdateScale();
    void ResizeGL(QObject* sender = nullptr);
    // Renders the frame now and hands it to the toolkit for presentation.
    void Paint();
    void SetLight(float level);

    // Makes the view's context current; false when there is none to draw in.
    bool MakeGLCurrent();
    // The widest and highest picture the view's renderer can hold, in pixels; 0 while there is no
    // context to ask.
    int32_t LargestTexture();

    float OffsetY = 0.0f;
    float OffsetX = 0.0f;
    std::array<float, 4> AmbientColor{};
    int32_t TextureWidth = 0;
    int32_t TextureHeight = 0;
    GLuint TextureId = 0;
    QOpenGLContext* GLContext = nullptr;  // the context our GL objects live in; null when none
    float LightLevel = 5.0f;
    float ZoomX = 1.0f;
    float ZoomY = 1.0f;
    float ScaleX = 1.0f;
    float ScaleY = 1.0f;
    bool FitMode = true;
    bool TextureCreated = false;
    std::unique_ptr<TGLOverlay> WindowOverlay;
    bool HasImage = false;
    std::array<int32_t, 6> FontSizes{};  // 0: WindowOverlay; 1 to 5: the layer renderers

protected:
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;
    void paintEvent(QPaintEvent* event) override;

private:
    explicit TGLBlitter(Panel* panel);

    void InitGL();
    void SetupGLState();
    void RenderFrame();
    void BeginWindowProjection(float left, float top, float scaleX, float scaleY);
    void EndWindowProjection();
    void ReleaseGLObjects();
    void ContextAboutToGo();
    // Says why the view shows nothing, once per reason.
    void ReportOnce(bool& reported, const std::string& message);

    std::array<std::unique_ptr<TGLOverlay>, 5> Overlays;  // layers 1 to 5
    bool GLReleased = false;                              // ReleaseGL was called and Reactivate has not followed
    bool InitialisingGL = false;                          // repaints wait until the state is set up
    bool ImageProjectionFinite = true;  // false while a zero scale leaves the image projection unbounded
    bool NoContextReported = false;
    bool FailureReported = false;
    QMetaObject::Connection ContextGoing;
};
