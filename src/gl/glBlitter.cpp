#include "gl/glBlitter.h"

#include "gl/texturerows.h"
#include "overlay/baseoverlay.h"
#include "util/panel.h"

#include <QExposeEvent>
#include <QLayout>
#include <QLayoutItem>
#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <QWindow>

#include <GL/glu.h>

#include <chrono>
#include <cmath>
#include <exception>
#include <functional>
#include <thread>

namespace {

// What the view clears to where no image is.
constexpr GLfloat BackgroundRed = 0.875f;
constexpr GLfloat BackgroundGreen = 0.875f;
constexpr GLfloat BackgroundBlue = 0.96875f;

// Pulls the level below the 0.2 material ambient so that LightLevel 5 shows the image at 0.8.
constexpr GLfloat ModelAmbient[4] = {-1.0f, -1.0f, -1.0f, 1.0f};

// The texture keeps 4 bytes a texel in blue, green, red, alpha order: the layout the renderer
// stores it in, so an upload is a plain copy. Three-byte rows would be converted texel by texel.
constexpr GLint TextureFormat = GL_RGBA;
constexpr GLenum TexelOrder = GL_BGRA;
constexpr GLenum TexelType = GL_UNSIGNED_INT_8_8_8_8_REV;

QSurfaceFormat ViewFormat()
{
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    // The view draws with the fixed-function pipeline: lighting, display lists, raster positions.
    format.setVersion(2, 1);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
    format.setRedBufferSize(8);
    format.setGreenBufferSize(8);
    format.setBlueBufferSize(8);
    return format;
}

// Why a context cannot carry the view, or empty when it can. The context is current.
std::string ContextProblem(QOpenGLContext* context)
{
    if (!context || !context->isValid())
        return "no OpenGL context could be created; the image view stays empty";
    if (context->isOpenGLES())
        return "the OpenGL context is OpenGL ES, which has no fixed-function pipeline; the image view stays empty";
    if (context->format().profile() == QSurfaceFormat::CoreProfile)
        return "the OpenGL context is a core profile without the fixed-function pipeline; the image view stays "
               "empty";
    if (!context->hasExtension("GL_ARB_texture_rectangle"))
        return "the OpenGL implementation lacks GL_ARB_texture_rectangle, needed for the image texture; the image "
               "view stays empty";
    return {};
}

bool Finite(float a, float b)
{
    return std::isfinite(a) && std::isfinite(b);
}

}  // namespace

// The view's native window. It takes no input: clicks fall through to the panel underneath, as
// if the picture were painted on it.
class TGLBlitter::Surface : public QWindow {
public:
    explicit Surface(TGLBlitter& view) : View(view)
    {
        setSurfaceType(QSurface::OpenGLSurface);
        setFormat(ViewFormat());
        setFlags(Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus);
    }

protected:
    void exposeEvent(QExposeEvent*) override
    {
        if (isExposed())
            View.Repaint();
    }

private:
    TGLBlitter& View;
};

template <typename Action>
void TGLBlitter::ForEachRenderer(Action action)
{
    for (auto& overlay : Overlays) {
        if (overlay)
            std::invoke(action, *overlay);
    }
    if (WindowOverlay)
        std::invoke(action, *WindowOverlay);
}

TGLBlitter* TGLBlitter::CreateFromPanel(Panel* panel)
{
    return new TGLBlitter(panel);
}

TGLBlitter::TGLBlitter(Panel* panel) : QWidget(panel->parentWidget())
{
    // Take the panel's place: in its parent's layout when it has one, else at its geometry.
    setSizePolicy(panel->sizePolicy());
    setMinimumSize(panel->minimumSize());
    setMaximumSize(panel->maximumSize());
    setGeometry(panel->geometry());
    if (QWidget* parent = panel->parentWidget(); parent && parent->layout())
        delete parent->layout()->replaceWidget(panel, this);

    // While there is no context the native window is hidden and the panel shows its own background.
    setAutoFillBackground(true);
    DeviceContext = new Surface(*this);
    Container = QWidget::createWindowContainer(DeviceContext, this);
    Container->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The container has a native window of its own, so the X server hands it the pointer's events
    // whatever its attribute says. Moves without a button stop at a widget without tracking, so it
    // tracks too and passes them on to the view unhandled.
    Container->setMouseTracking(true);
    Container->setGeometry(rect());

    setEnabled(true);
    show();
    panel->hide();
    CreateGL();
}

TGLBlitter::~TGLBlitter()
{
    ReleaseGL();
    // The renderers hold no GL objects any more; the window goes with the container.
    for (auto& overlay : Overlays)
        overlay.reset();
    WindowOverlay.reset();
}

bool TGLBlitter::MakeGLCurrent()
{
    if (!GLContext)
        return false;
    // Every group of GL calls asks; our context already current on our window costs nothing.
    if (QOpenGLContext::currentContext() == GLContext.get() && GLContext->surface() == DeviceContext)
        return true;
    return GLContext->makeCurrent(DeviceContext);
}

int32_t TGLBlitter::LargestTexture()
{
    if (!MakeGLCurrent())
        return 0;
    GLint largest = 0;
    glGetIntegerv(GL_MAX_RECTANGLE_TEXTURE_SIZE_ARB, &largest);
    return largest;
}

void TGLBlitter::ReportOnce(bool& reported, const std::string& message)
{
    if (reported)
        return;
    reported = true;
    ReportGLProblem(message);
}

void TGLBlitter::CreateGL()
{
    InitGL();
    // After ReleaseGL the renderers exist without GL objects; new ones were built by InitGL.
    if (GLContext) {
        ForEachRenderer([](TGLOverlay& overlay) {
            if (!overlay.GLObjectsCreated)
                overlay.CreateGLObjects();
        });
    }
    TextureCreated = false;
    StorageWidth = 0;
    StorageHeight = 0;
}

void TGLBlitter::InitGL()
{
    struct Guard {
        bool& flag;
        explicit Guard(bool& f) : flag(f) { flag = true; }
        ~Guard() { flag = false; }
    } initialising(InitialisingGL);

    LightLevel = 5.0f;
    if (!GLContext) {
        GLContext = NewContext();
        if (GLContext) {
            ResolveGLBufferFunctions(GLContext.get());
            SetupGLState();
        }
    }
    Container->setVisible(GLContext != nullptr);

    for (int i = 1; i <= 5; ++i) {
        if (!Overlays[i - 1])
            Overlays[i - 1] = std::make_unique<TGLOverlay>(this);
        TGLOverlay& overlay = *Overlays[i - 1];
        overlay.SetVisible(true);
        overlay.Font.Size = FontSizes[i];
    }
    if (!WindowOverlay)
        WindowOverlay = std::make_unique<TGLOverlay>(this);
    WindowOverlay->SetVisible(true);
    WindowOverlay->Font.Size = FontSizes[0];
    ResizeGL();
}

std::unique_ptr<QOpenGLContext> TGLBlitter::NewContext()
{
    // The native window exists from here on, shown or not; the context draws on it.
    DeviceContext->create();
    auto context = std::make_unique<QOpenGLContext>();
    context->setFormat(ViewFormat());
    std::string problem;
    if (!DeviceContext->handle() || !context->create() || !context->makeCurrent(DeviceContext))
        problem = "no OpenGL context could be created for the image view's window; the image view stays empty";
    else
        problem = ContextProblem(context.get());
    if (problem.empty())
        return context;
    ReportOnce(NoContextReported, problem);
    return nullptr;
}

void TGLBlitter::SetupGLState()
{
    glClearColor(BackgroundRed, BackgroundGreen, BackgroundBlue, 0.0f);
    glEnable(GL_TEXTURE_RECTANGLE_ARB);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_DITHER);
    glDisable(GL_BLEND);
    // The texts blend around each string.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glShadeModel(GL_SMOOTH);
    SetLight(LightLevel);
    PLINDO_GL_CHECK(glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_FASTEST));
}

void TGLBlitter::SetLight(float level)
{
    const bool current = MakeGLCurrent();
    LightLevel = level;
    AmbientColor[0] = AmbientColor[1] = AmbientColor[2] = level;
    if (!current)
        return;
    // No material, normal or texture environment is set: the defaults (material ambient 0.2,
    // GL_MODULATE) light each texel to 0.2 x (level - 1) of its value.
    glEnable(GL_LIGHT1);
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ModelAmbient);
    glLightfv(GL_LIGHT1, GL_AMBIENT, AmbientColor.data());
    PLINDO_GL_CHECK(glEnable(GL_LIGHTING));
}

void TGLBlitter::DeleteGLObjects()
{
    ForEachRenderer(&TGLOverlay::ReleaseGLObjects);
    if (TextureCreated)
        glDeleteTextures(1, &TextureId);
    TextureId = 0;
}

void TGLBlitter::ForgetGLObjects()
{
    ForEachRenderer(&TGLOverlay::ForgetGLObjects);
    TextureId = 0;
}

void TGLBlitter::ReleaseGL()
{
    // The layers go with the GL objects, also when there was never a context to hold them.
    ForEachRenderer(&TGLOverlay::ClearData);
    HasImage = false;
    if (!GLContext)
        return;
    if (MakeGLCurrent()) {
        DeleteGLObjects();
        GLContext->doneCurrent();
    } else {
        // Our names die with a context that cannot be made current (lost, or its window gone);
        // deleting them without it would reach whatever context is current instead.
        ForgetGLObjects();
    }
    GLContext.reset();
    // Nothing draws on the window any more: the panel's own background shows instead.
    Container->hide();
}

void TGLBlitter::Reactivate()
{
    // A view still holding a context gives it up first, so that nothing of it is left behind.
    ReleaseGL();
    CreateGL();
}

void TGLBlitter::SetImage(int32_t width, int32_t height, const uint8_t* pixels)
{
    HasImage = true;
    const bool changed = width != TextureWidth || height != TextureHeight;
    TextureWidth = width;
    TextureHeight = height;
    if (changed && !ViewState.FitMode) {
        if (UpdateScale())
            Redraw();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } else if (changed && ViewState.KeepAspect) {
        // Kept proportions follow the picture's shape: the projection is set again before it is drawn.
        if (UpdateScale())
            ResizeGL();
    }

    if (!MakeGLCurrent())
        return;
    UploadImage(width, height, pixels);
}

void TGLBlitter::UploadImage(int32_t width, int32_t height, const uint8_t* pixels)
{
    if (!TextureCreated) {
        glGenTextures(1, &TextureId);
        TextureCreated = true;
        StorageWidth = 0;
        StorageHeight = 0;
    }
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, TextureId);
    if (width != StorageWidth || height != StorageHeight) {
        // Storage only when the size changes; every frame after that is written into it.
        PLINDO_GL_CHECK(
            glTexImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, TextureFormat, width, height, 0, TexelOrder, TexelType, nullptr));
        glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        StorageWidth = width;
        StorageHeight = height;
    }
    if (width <= 0 || height <= 0 || !pixels)
        return;
    // Texture row 0 is the first row in memory, the bottom image row. Rows of 3-byte pixels are
    // padded to 4 bytes.
    const ptrdiff_t stride = (static_cast<ptrdiff_t>(width) * 3 + 3) / 4 * 4;
    Staging.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    ExpandToTexels(pixels, stride, width, height, Staging.data());
    // 4-byte texels leave every row aligned, whatever the width.
    PLINDO_GL_CHECK(
        glTexSubImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, 0, 0, width, height, TexelOrder, TexelType, Staging.data()));
}

void TGLBlitter::SetLayers(const TOverlaydata& source)
{
    for (int i = 1; i <= 5; ++i)
        Overlays[i - 1]->LayerData.Assign(source.Layers[i]);
}

void TGLBlitter::UploadOverlays()
{
    for (auto& overlay : Overlays)
        overlay->Upload();
    WindowOverlay->Upload();
}

TGLOverlay* TGLBlitter::GetOverlay(int32_t index) const
{
    return Overlays.at(static_cast<size_t>(index - 1)).get();
}

void TGLBlitter::SetDetail(int32_t count)
{
    for (int i = 1; i <= 5; ++i)
        Overlays[i - 1]->SetVisible(i < count);
}

void TGLBlitter::ApplyFontSizes()
{
    for (int i = 1; i <= 5; ++i) {
        Overlays[i - 1]->Font.Size = FontSizes[i];
        Overlays[i - 1]->CreateGLObjects();
    }
    WindowOverlay->Font.Size = FontSizes[0];
    WindowOverlay->CreateGLObjects();
}

void TGLBlitter::SetOffsetX(float value)
{
    ViewState.OffsetX = value;
    ResizeGL();
    Paint();
}

void TGLBlitter::SetOffsetY(float value)
{
    ViewState.OffsetY = value;
    ResizeGL();
    Paint();
}

void TGLBlitter::SetOffsets(float x, float y)
{
    ViewState.OffsetX = ViewTransform::ClampOffset(x);
    ViewState.OffsetY = ViewTransform::ClampOffset(y);
}

void TGLBlitter::SetZoom(float zoomX, float zoomY)
{
    ViewState.ZoomX = zoomX;
    ViewState.ZoomY = zoomY;
}

void TGLBlitter::SetFitMode(bool value)
{
    if (value == ViewState.FitMode)
        return;
    ViewState.FitMode = value;
    UpdateScale();
}

void TGLBlitter::SetKeepAspect(bool value)
{
    ViewState.KeepAspect = value;
    UpdateScale();
}

void TGLBlitter::Redraw()
{
    ResizeGL();
    Paint();
}

bool TGLBlitter::UpdateScale()
{
    const float sx = static_cast<float>(TextureWidth) / static_cast<float>(width());
    const float sy = static_cast<float>(TextureHeight) / static_cast<float>(height());
    const bool changed = std::fabs(sx - ViewState.ScaleX) + std::fabs(sy - ViewState.ScaleY) > 0.001f;
    ViewState.ScaleX = sx;
    ViewState.ScaleY = sy;
    return changed;
}

void TGLBlitter::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    Container->setGeometry(rect());
    // Runs inside the toolkit's event handling: nothing may be thrown past it.
    try {
        ResizeGL();
        // The window's picture is of the old size; the toolkit repaints a panel that changed size.
        Paint();
    } catch (...) {
        ReportOnce(FailureReported, "resizing the image view failed");
    }
}

void TGLBlitter::Repaint()
{
    try {
        Paint();
    } catch (const std::exception& e) {
        ReportOnce(FailureReported, std::string("painting the image view failed: ") + e.what());
    } catch (...) {
        ReportOnce(FailureReported, "painting the image view failed");
    }
}

void TGLBlitter::ResizeGL(QObject*)
{
    if (!MakeGLCurrent())
        return;
    const qreal ratio = devicePixelRatioF();
    glViewport(0, 0, qRound(width() * ratio), qRound(height() * ratio));
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    UpdateScale();
    // The same arithmetic as the pointer readout's, so that the pixel it names is the one drawn there.
    const float left = ViewState.ImageX(0.0f);
    const float right = ViewState.ImageX(1.0f);
    const float top = ViewState.ImageY(0.0f);
    const float bottom = ViewState.ImageY(1.0f);
    ImageProjectionFinite = Finite(left, right) && Finite(top, bottom);
    // Image y grows downwards on screen, so the bottom bound is the larger y.
    if (ImageProjectionFinite)
        gluOrtho2D(left, right, bottom, top);
    PLINDO_GL_CHECK(glMatrixMode(GL_MODELVIEW));
}

void TGLBlitter::Paint()
{
    // Nothing to present on a window that is not on screen; it asks again when it shows.
    if (InitialisingGL || !DeviceContext->isExposed() || !MakeGLCurrent())
        return;
    RenderFrame();
    GLContext->swapBuffers(DeviceContext);
    ++RenderedFrames;
}

QImage TGLBlitter::grabFramebuffer()
{
    if (!MakeGLCurrent())
        return grab().toImage();
    RenderFrame();
    const qreal ratio = devicePixelRatioF();
    const int w = qRound(width() * ratio);
    const int h = qRound(height() * ratio);
    // The background's alpha is 0; the picture is opaque all the same.
    QImage frame(w, h, QImage::Format_RGBX8888);
    if (frame.isNull())
        return frame;
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    PLINDO_GL_CHECK(glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, frame.bits()));
    // GL rows run from the bottom up.
    return frame.mirrored();
}

void TGLBlitter::RenderFrame()
{
    ForEachRenderer(&TGLOverlay::FollowPixelRatio);
    glClear(GL_COLOR_BUFFER_BIT);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, TextureId);
    // An image set before the context existed has no texture yet.
    if (HasImage && TextureCreated && ImageProjectionFinite) {
        // Texture row 0 is the bottom image row: t = 0 goes to the bottom edge, so the picture is upright.
        const auto w = static_cast<GLfloat>(TextureWidth);
        const auto h = static_cast<GLfloat>(TextureHeight);
        glBegin(GL_QUADS);
        glTexCoord2f(0.0f, h);
        glVertex2f(0.0f, 0.0f);
        glTexCoord2f(w, h);
        glVertex2f(1.0f, 0.0f);
        glTexCoord2f(w, 0.0f);
        glVertex2f(1.0f, 1.0f);
        glTexCoord2f(0.0f, 0.0f);
        glVertex2f(0.0f, 1.0f);
        PLINDO_GL_CHECK(glEnd());
    }

    if (ImageProjectionFinite) {
        for (auto& overlay : Overlays)
            overlay->Draw();
    }

    // Until an image and a resize give the scales, the panel projection has no finite bounds.
    if (Finite(1.0f / ViewState.ScaleX, 1.0f / ViewState.ScaleY)) {
        BeginWindowProjection(0.0f, 0.0f, ViewState.ScaleX, ViewState.ScaleY);
        WindowOverlay->Draw();
        EndWindowProjection();
    }
}

void TGLBlitter::BeginWindowProjection(float left, float top, float scaleX, float scaleY)
{
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    gluOrtho2D(left, left + 1.0f / scaleX, top + 1.0f / scaleY, top);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
}

void TGLBlitter::EndWindowProjection()
{
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    PLINDO_GL_CHECK(glPopMatrix());
}
