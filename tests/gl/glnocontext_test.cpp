// A view whose context lacks what it needs shows nothing, says why once, and survives every call.

#include "gltest_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWindow>

namespace {

// Relies on running where the GL context lacks GL_ARB_texture_rectangle; nothing in the body
// disables the extension.
TEST(NoUsableContext, ViewShowsNothingAndSaysWhyOnce)
{
    std::vector<std::string> problems;
    // Installed before the view is created, so that a message raised during creation is counted.
    SetGLProblemHandler([&](const std::string& message) { problems.push_back(message); });
    {
        // This inner scope destroys the host, and the view with it, before the messages are
        // counted, so one raised during destruction counts too.
        QWidget host;
        host.setFixedSize(200, 150);
        auto* placeholder = new Panel(&host);
        placeholder->setGeometry(0, 0, 200, 150);
        host.show();
        QElapsedTimer waited;
        waited.start();
        while (!host.windowHandle()->isExposed() && waited.elapsed() < 5000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);

        TGLBlitter* view = TGLBlitter::CreateFromPanel(placeholder);
        EXPECT_EQ(view->GLContext, nullptr);
        EXPECT_FALSE(placeholder->isVisible());

        auto image = MakeImage(64, 48, [](int, int) { return Rgb{10, 20, 30}; });
        TOverlaydata set;
        set.SetWidth(64);
        set.SetHeight(48);
        set.Layers[1].AddText("HH", 255, 10, 10);
        // The second round repeats every call after ReleaseGL and Reactivate; a problem reported
        // again there would make the final count exceed 1.
        for (int round = 0; round < 2; ++round) {
            view->SetLayers(set);
            view->SetImage(image->Width, image->Height, image->GetBits());
            view->UploadOverlays();
            view->SetDetail(3);
            view->FontSizes = {12, 12, 12, 12, 12, 12};
            view->ApplyFontSizes();
            view->Redraw();
            QApplication::processEvents();
            view->ReleaseGL();
            view->Reactivate();
        }
        for (int i = 1; i <= 5; ++i)
            EXPECT_FALSE(view->GetOverlay(i)->GLObjectsCreated);
        EXPECT_EQ(view->GLContext, nullptr);

        // What shows is the empty panel, never the image or the text.
        const QImage frame = ReadBack(*view);
        EXPECT_EQ(FindPixels(frame, IsRed).Count, 0);
        // The image's (10, 20, 30) is sought at 0.8 of each channel, (8, 16, 24), give or take 3;
        // the background is far brighter.
        EXPECT_EQ(FindPixels(frame, [](Rgb c) { return Near(c, Rgb{8, 16, 24}, 3); }).Count, 0);
    }
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("GL_ARB_texture_rectangle"), std::string::npos) << problems[0];
    SetGLProblemHandler(nullptr);
}

}  // namespace
