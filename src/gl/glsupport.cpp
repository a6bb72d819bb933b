/*
 * Keeps one problem handler and one table of buffer entry points for the whole process, each in a
 * function-local static built on first use. The first resolution with a context fills the table,
 * and later calls read it without asking GL again. A missing extension and pending GL errors both
 * go out through the same reporting function.
 */
#include "gl/glsupport.h"

#include <QtGlobal>

#include <cstdio>
#include <string>
#include <utility>

namespace {

TGLProblemHandler& ProblemHandler()
{
    static TGLProblemHandler handler;
    return handler;
}

TGLBufferFunctions& BufferTable()
{
    static TGLBufferFunctions table;
    return table;
}

bool& BufferTableResolved()
{
    static bool resolved = false;
    return resolved;
}

template <typename Function>
Function Resolve(QOpenGLContext* context, const char* name)
{
    return reinterpret_cast<Function>(context->getProcAddress(name));
}

}  // namespace

void SetGLProblemHandler(TGLProblemHandler handler)
{
    // An empty handler brings the warning log back.
    ProblemHandler() = std::move(handler);
}

void ReportGLProblem(const std::string& message)
{
    // A reporter that fails must not take the repaint down with it.
    try {
        if (ProblemHandler()) {
            ProblemHandler()(message);
            return;
        }
    } catch (...) { }
    // Reached with no handler set or after one threw, so the message is still logged.
    qWarning("plindocam display: %s", message.c_str());
}

const TGLBufferFunctions& ResolveGLBufferFunctions(QOpenGLContext* context)
{
    if (BufferTableResolved() || !context)
        return BufferTable();
    // Set before the lookup, so a failed attempt also counts and the problem is reported once.
    BufferTableResolved() = true;

    TGLBufferFunctions table;
    if (context->hasExtension("GL_ARB_vertex_buffer_object")) {
        table.GenBuffers = Resolve<PFNGLGENBUFFERSARBPROC>(context, "glGenBuffersARB");
        table.DeleteBuffers = Resolve<PFNGLDELETEBUFFERSARBPROC>(context, "glDeleteBuffersARB");
        table.BindBuffer = Resolve<PFNGLBINDBUFFERARBPROC>(context, "glBindBufferARB");
        table.BufferData = Resolve<PFNGLBUFFERDATAARBPROC>(context, "glBufferDataARB");
        table.IsBuffer = Resolve<PFNGLISBUFFERARBPROC>(context, "glIsBufferARB");
        table.Available
            = table.GenBuffers && table.DeleteBuffers && table.BindBuffer && table.BufferData && table.IsBuffer;
    }
    if (!table.Available) {
        // One missing entry point drops the other four too: callers see all five or none.
        table = TGLBufferFunctions{};
        ReportGLProblem("OpenGL buffer objects (GL_ARB_vertex_buffer_object) are not available; overlay quads, "
                        "triangles and lines are not drawn, texts still are");
    }
    BufferTable() = table;
    return BufferTable();
}

const TGLBufferFunctions& GLBufferFunctions()
{
    return BufferTable();
}

#if !defined(NDEBUG) || defined(PLINDO_GL_CHECKS)
void CheckGLError(const char* what, const char* file, int line)
{
    // Each glGetError call returns and clears one flag, so several may be pending.
    for (GLenum error = glGetError(); error != GL_NO_ERROR; error = glGetError()) {
        // Error 1280 becomes "0x0500"; even eight hex digits fit.
        char code[16];
        std::snprintf(code, sizeof code, "0x%04x", error);
        ReportGLProblem(
            std::string("GL error ") + code + " after " + what + " (" + file + ":" + std::to_string(line) + ")");
    }
}
#endif
