#pragma once
// The image view: a panel with a native window and an OpenGL context of its own that shows one
// 24-bit image as a texture, zoomed and panned in normalised image coordinates ((0, 0) top-left,
// (1, 1) bottom-right), with five overlay layers drawn over it in the same coordinates and one
// more overlay fixed to the panel. A frame is drawn once and presented by swapping the window's
// own buffers; the rest of the main window is never recomposed for it.

#include "gl/glOverlay.h"
#include "gl/glsupport.h"
#include "gl/viewtransform.h"

#include <QImage>
#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class Panel;
class QWindow;
class TOverlaydata;

class TGLBlitter : public QWidget {
    Q_OBJECT

    // Zoom, offsets, scales and mode. Declared first: the read-only views of its fields below bind
    // to it.
    ViewTransform ViewState;

public:
    // Takes the place of the placeholder panel: same parent, position in the parent's layout,
    // geometry and size limits; the panel is hidden. The context exists from here on.
    static TGLBlitter* CreateFromPanel(Panel* panel);
    ~TGLBlitter() override;

    // Gives up every GL object and the context: deleted in the context while it can be made
    // current, else only forgotten, since they went with it. The view stays on screen as an empty
    // panel until Reactivate.
    void ReleaseGL();
    // Brings the view back with a new context, fresh glyph lists and buffers; the next image shows
    // again.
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

    // Zoom, offsets, scales and mode as one value, to work a new view out from.
    const ViewTransform& Transform() const { return ViewState; }
    void SetOffsetX(float value);
    void SetOffsetY(float value);
    // Clamps each to 0..1 (NaN becomes 0); nothing is redrawn.
    void SetOffsets(float x, float y);
    void SetZoom(float zoomX, float zoomY);
    void SetFitMode(bool value);
    // Fit mode shows the picture at its own proportions, centred between bars; nothing is redrawn.
    void SetKeepAspect(bool value);
    void Redraw();
    bool UpdateScale();
    void ResizeGL(QObject* sender = nullptr);
    // Renders the frame and presents it at once; nothing while the window is not on screen.
    void Paint();
    void SetLight(float level);

    // Makes the view's context current on its window; false when there is none to draw in.
    bool MakeGLCurrent();
    // The widest and highest picture the view's renderer can hold, in pixels; 0 while there is no
    // context to ask.
    int32_t LargestTexture();
    // What the view shows, top row first: the frame rendered again into the back buffer and read
    // from there (nothing is presented), or the empty panel while there is no context.
    QImage grabFramebuffer();
    // Frames rendered and presented since creation; read-backs do not count.
    uint64_t FramesRendered() const { return RenderedFrames; }

    // The view's state is read directly and changed only through the operations above.
    const float& OffsetY = ViewState.OffsetY;
    const float& OffsetX = ViewState.OffsetX;
    const float& ZoomX = ViewState.ZoomX;
    const float& ZoomY = ViewState.ZoomY;
    const float& ScaleX = ViewState.ScaleX;
    const float& ScaleY = ViewState.ScaleY;
    const bool& FitMode = ViewState.FitMode;
    const bool& KeepAspect = ViewState.KeepAspect;

    std::array<float, 4> AmbientColor{};
    int32_t TextureWidth = 0;
    int32_t TextureHeight = 0;
    GLuint TextureId = 0;
    // The context our GL objects live in; null when none. Only ReleaseGL ends it.
    std::unique_ptr<QOpenGLContext> GLContext;
    QWindow* DeviceContext = nullptr;  // the view's own native window, which the context draws on
    float LightLevel = 5.0f;
    bool TextureCreated = false;
    std::unique_ptr<TGLOverlay> WindowOverlay;
    bool HasImage = false;
    std::array<int32_t, 6> FontSizes{};  // 0: WindowOverlay; 1 to 5: the layer renderers

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    class Surface;

    explicit TGLBlitter(Panel* panel);

    void InitGL();
    // A context on the view's window that can carry the view, current; null, said why once, when
    // there is none.
    std::unique_ptr<QOpenGLContext> NewContext();
    // The one way GL comes to life: a context, its state, the renderers' GL objects and a new
    // texture. Used by the constructor and by Reactivate.
    void CreateGL();
    // The texture's and the renderers' GL objects, deleted in our context, which is current.
    void DeleteGLObjects();
    // Their names dropped without a GL call: the context that held them is beyond reach.
    void ForgetGLObjects();
    // Layers 1 to 5, then WindowOverlay, each that exists.
    template <typename Action>
    void ForEachRenderer(Action action);
    void SetupGLState();
    void UploadImage(int32_t width, int32_t height, const uint8_t* pixels);
    void RenderFrame();
    void BeginWindowProjection(float left, float top, float scaleX, float scaleY);
    void EndWindowProjection();
    // The window system asks for the picture again (shown, uncovered, resized).
    void Repaint();
    // Says why the view shows nothing, once per reason.
    void ReportOnce(bool& reported, const std::string& message);

    std::array<std::unique_ptr<TGLOverlay>, 5> Overlays;  // layers 1 to 5
    QWidget* Container = nullptr;                         // holds DeviceContext in the widget tree
    bool InitialisingGL = false;                          // repaints wait until the state is set up
    bool ImageProjectionFinite = true;  // false while a zero scale leaves the image projection unbounded
    bool NoContextReported = false;
    bool FailureReported = false;
    // The texture's storage, allocated for this size; 0 until the first upload in a context.
    int32_t StorageWidth = 0;
    int32_t StorageHeight = 0;
    // The picture in the texture's own layout (4 bytes a pixel), reused from frame to frame.
    std::vector<uint32_t> Staging;
    uint64_t RenderedFrames = 0;
};
