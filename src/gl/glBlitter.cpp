#include "gl/glBlitter.h"

#include "overlay/baseoverlay.h"
#include "util/panel.h"

#include <QLayout>
#include <QLayoutItem>
#include <QPalette>
#include <QSurfaceFormat>

#include <GL/glu.h>

#include <chrono>
#include <cmath>
#include <exception>
#include <thread>

namespace {

// What the view clears to where no image is.
constexpr GLfloat BackgroundRed = 0.875f;
constexpr GLfloat BackgroundGreen = 0.875f;
constexpr GLfloat BackgroundBlue = 0.96875f;

// Pulls the level below the 0.2 material ambient so that LightLevel 5 shows the image at 0.8.
constexpr GLfloat ModelAmbient[4] = {-1.0f, -1.0f, -1.0f, 1.0f};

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

// Why a context cannot carry the view, or empty when it can.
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

// Clamps to 0..1; NaN becomes 0.
float ClampOffset(float value)
{
    if (!(value >= 0.0f))
        return 0.0f;
    return value > 1.0f ? 1.0f : value;
}

}  // namespace

TGLBlitter* TGLBlitter::CreateFromPanel(Panel* panel)
{
    return new TGLBlitter(panel);
}

TGLBlitter::TGLBlitter(Panel* panel) : QOpenGLWidget(panel->parentWidget())
{
    setFormat(ViewFormat());

    // Take the panel's place: in its parent's layout when it has one, else at its geometry.
    setSizePolicy(panel->sizePolicy());
    setMinimumSize(panel->minimumSize());
    setMaximumSize(panel->maximumSize());
    setGeometry(panel->geometry());
    if (QWidget* parent = panel->parentWidget(); parent && parent->layout())
        delete parent->layout()->replaceWidget(panel, this);

    // The renderers hold their layers from the start; their GL objects follow the context.
    for (auto& overlay : Overlays)
        overlay = std::make_unique<TGLOverlay>(this);
    WindowOverlay = std::make_unique<TGLOverlay>(this);

    setEnabled(true);
    // Showing in a shown window creates the context at once and runs initializeGL.
    show();
    panel->hide();
    TextureCreated = false;
}

TGLBlitter::~TGLBlitter()
{
    // The context goes with the base class; cleaning up in its signal would reach a dead object.
    disconnect(ContextGoing);
    if (GLContext)
        makeCurrent();
    for (auto& overlay : Overlays)
        overlay.reset();
    WindowOverlay.reset();
    if (GLContext && TextureCreated)
        glDeleteTextures(1, &TextureId);
    if (GLContext)
        doneCurrent();
}

bool TGLBlitter::MakeGLCurrent()
{
    if (!GLContext)
        return false;
    makeCurrent();
    return QOpenGLContext::currentContext() == GLContext;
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

void TGLBlitter::initializeGL()
{
    // Runs inside the toolkit's event handling: nothing may be thrown past it.
    try {
        if (GLReleased)
            return;
        InitGL();
        if (GLContext) {
            for (auto& overlay : Overlays) {
                if (!overlay->GLObjectsCreated)
                    overlay->CreateGLObjects();
            }
            if (!WindowOverlay->GLObjectsCreated)
                WindowOverlay->CreateGLObjects();
        }
        TextureCreated = false;
    } catch (const std::exception& e) {
        ReportOnce(FailureReported, std::string("setting up the image view failed: ") + e.what());
    } catch (...) {
        ReportOnce(FailureReported, "setting up the image view failed");
    }
}

void TGLBlitter::InitGL()
{
    struct Guard {
        bool& flag;
        explicit Guard(bool& f) : flag(f) { flag = true; }
        ~Guard() { flag = false; }
    } initialising(InitialisingGL);

    LightLevel = 5.0f;
    QOpenGLContext* current = context();
    if (const std::string problem = ContextProblem(current); !problem.empty()) {
        GLContext = nullptr;
        ReportOnce(NoContextReported, problem);
        return;
    }
    GLContext = current;
    disconnect(ContextGoing);
    ContextGoing = connect(
        GLContext, &QOpenGLContext::aboutToBeDestroyed, this, &TGLBlitter::ContextAboutToGo, Qt::DirectConnection);
    makeCurrent();
    ResolveGLBufferFunctions(GLContext);
    SetupGLState();

    for (int i = 1; i <= 5; ++i) {
        TGLOverlay& overlay = *Overlays[i - 1];
        overlay.SetVisible(true);
        overlay.Font.Size = FontSizes[i];
    }
    WindowOverlay->SetVisible(true);
    WindowOverlay->Font.Size = FontSizes[0];
    ResizeGL();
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
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_FASTEST);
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
    glEnable(GL_LIGHTING);
}

void TGLBlitter::ContextAboutToGo()
{
    // The toolkit replaces the context (the view moved to another window): free what lives in it;
    // initializeGL builds anew in the next one.
    if (MakeGLCurrent())
        ReleaseGLObjects();
    disconnect(ContextGoing);
    GLContext = nullptr;
    HasImage = false;
}

void TGLBlitter::ReleaseGLObjects()
{
    for (auto& overlay : Overlays)
        overlay->ReleaseGLObjects();
    WindowOverlay->ReleaseGLObjects();
    // The context outlives us here, so the texture must go explicitly.
    if (GLContext && TextureCreated)
        glDeleteTextures(1, &TextureId);
    TextureId = 0;
    TextureCreated = false;
}

void TGLBlitter::ReleaseGL()
{
    if (MakeGLCurrent()) {
        ReleaseGLObjects();
    } else {
        for (auto& overlay : Overlays)
            overlay->ClearData();
        WindowOverlay->ClearData();
    }
    disconnect(ContextGoing);
    GLContext = nullptr;
    HasImage = false;
    GLReleased = true;
}

void TGLBlitter::Reactivate()
{
    GLReleased = false;
    // A view that was never shown has no context yet; initializeGL does the work when it comes.
    QOpenGLContext* current = context();
    if (!current || !current->isValid())
        return;
    makeCurrent();
    InitGL();
    if (GLContext) {
        for (auto& overlay : Overlays)
            overlay->CreateGLObjects();
        WindowOverlay->CreateGLObjects();
    }
    TextureCreated = false;
}

void TGLBlitter::SetImage(int32_t width, int32_t height, const uint8_t* pixels)
{
    HasImage = true;
    const bool changed = width != TextureWidth || height != TextureHeight;
    TextureWidth = width;
    TextureHeight = height;
    if (changed && !FitMode) {
        if (UpdateScale())
            Redraw();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    if (!MakeGLCurrent())
        return;
    if (TextureCreated)
        glDeleteTextures(1, &TextureId);
    glGenTextures(1, &TextureId);
    TextureCreated = true;
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, TextureId);
    // Rows of blue-green-red bytes, bottom row first, padded to 4 bytes: GL's default unpacking.
    PLINDO_GL_CHECK(
        glTexImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, GL_RGB, width, height, 0, GL_BGR, GL_UNSIGNED_BYTE, pixels));
    glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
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
    OffsetX = value;
    ResizeGL();
    Paint();
}

void TGLBlitter::SetOffsetY(float value)
{
    OffsetY = value;
    ResizeGL();
    Paint();
}

void TGLBlitter::SetOffsets(float x, float y)
{
    OffsetX = ClampOffset(x);
    OffsetY = ClampOffset(y);
}

void TGLBlitter::SetZoom(float zoomX, float zoomY)
{
    ZoomX = zoomX;
    ZoomY = zoomY;
}

void TGLBlitter::SetFitMode(bool value)
{
    if (value == FitMode)
        return;
    FitMode = value;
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
    const bool changed = std::fabs(sx - ScaleX) + std::fabs(sy - ScaleY) > 0.001f;
    ScaleX = sx;
    ScaleY = sy;
    return changed;
}

void TGLBlitter::resizeGL(int, int)
{
    try {
        ResizeGL();
    } catch (...) {
        ReportOnce(FailureReported, "resizing the image view failed");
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
    // Image y grows downwards on screen, so the bottom bound is the larger y.
    const float visibleWidth = FitMode ? 1.0f / ZoomX : 1.0f / (ZoomX * ScaleX);
    const float visibleHeight = FitMode ? 1.0f / ZoomY : 1.0f / (ZoomY * ScaleY);
    ImageProjectionFinite = Finite(OffsetX + visibleWidth, OffsetY + visibleHeight);
    if (ImageProjectionFinite)
        gluOrtho2D(OffsetX, OffsetX + visibleWidth, OffsetY + visibleHeight, OffsetY);
    glMatrixMode(GL_MODELVIEW);
}

void TGLBlitter::Paint()
{
    if (InitialisingGL)
        return;
    QOpenGLContext* current = context();
    if (!current || !current->isValid())
        return;
    makeCurrent();
    RenderFrame();
    // The toolkit presents the frame when it composes the window.
    update();
}

void TGLBlitter::paintGL()
{
    try {
        RenderFrame();
    } catch (const std::exception& e) {
        ReportOnce(FailureReported, std::string("painting the image view failed: ") + e.what());
    } catch (...) {
        ReportOnce(FailureReported, "painting the image view failed");
    }
}

void TGLBlitter::paintEvent(QPaintEvent* event)
{
    QOpenGLWidget::paintEvent(event);
    // When the toolkit could not create a context at all, initializeGL never runs to say so.
    if (!GLContext && !GLReleased) {
        if (const std::string problem = ContextProblem(context()); !problem.empty())
            ReportOnce(NoContextReported, problem);
    }
}

void TGLBlitter::RenderFrame()
{
    if (!GLContext) {
        // Without our context the view shows as an empty panel rather than a stale or undefined frame.
        if (context() && context()->isValid() && !context()->isOpenGLES()) {
            const QColor empty = palette().color(QPalette::Window);
            glClearColor(empty.redF(), empty.greenF(), empty.blueF(), 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
        }
        return;
    }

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
        glEnd();
    }

    if (ImageProjectionFinite) {
        for (auto& overlay : Overlays)
            overlay->Draw();
    }

    // Until an image and a resize give the scales, the panel projection has no finite bounds.
    if (Finite(1.0f / ScaleX, 1.0f / ScaleY)) {
        BeginWindowProjection(0.0f, 0.0f, ScaleX, ScaleY);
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
    glPopMatrix();
}
