#pragma once
// What the display needs from GL beyond the core 1.x calls that libGL exports: the buffer-object
// entry points, which only the context can hand out, and one place where problems are reported.

#include <QOpenGLContext>

#include <GL/gl.h>
#include <GL/glext.h>

#include <functional>
#include <string>

// Where the display says why it shows less than it should (no usable context, a missing
// extension, a failure inside a repaint). By default the warning log; tests and the application
// put their own reporter here. Never throws back into the display.
using TGLProblemHandler = std::function<void(const std::string& message)>;
void SetGLProblemHandler(TGLProblemHandler handler);
void ReportGLProblem(const std::string& message);

// The buffer-object calls of GL_ARB_vertex_buffer_object, resolved once for the process from the
// first usable context. Available stays false when the extension is missing; the overlay
// renderers then draw texts only.
struct TGLBufferFunctions {
    PFNGLGENBUFFERSARBPROC GenBuffers = nullptr;
    PFNGLDELETEBUFFERSARBPROC DeleteBuffers = nullptr;
    PFNGLBINDBUFFERARBPROC BindBuffer = nullptr;
    PFNGLBUFFERDATAARBPROC BufferData = nullptr;
    PFNGLISBUFFERARBPROC IsBuffer = nullptr;
    bool Available = false;
};

// Resolves on the first call with a current context and reports a missing extension then; later
// calls return the same table.
const TGLBufferFunctions& ResolveGLBufferFunctions(QOpenGLContext* context);
// The table as resolved so far (all null before the first resolution).
const TGLBufferFunctions& GLBufferFunctions();

#if !defined(NDEBUG) || defined(PLINDO_GL_CHECKS)
// Reports every pending GL error as a problem, with the text of the call and where it is.
void CheckGLError(const char* what, const char* file, int line);
// Debug builds, and the build of the display that the GL tests use, check the calls wrapped in
// this; the program as shipped carries no checks.
#define PLINDO_GL_CHECK(call)                                                                                          \
    do {                                                                                                               \
        call;                                                                                                          \
        CheckGLError(#call, __FILE__, __LINE__);                                                                       \
    } while (false)
#else
#define PLINDO_GL_CHECK(call) call
#endif
