#pragma once
// What the main-window suites share: camera frames handed over as a capture window does, and a fixture
// that runs each test in a temporary working folder with the settings file there and every report
// collected.

#include "app/AviCap32.h"
#include "app/errorreporter.h"
#include "app/plindoform.h"
#include "pipeline/framepipeline.h"
#include "image/baseimage.h"
#include "support/testpictures.h"

#include <QDir>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

// The frame as a capture window hands it on.
inline FrameHeader headerOf(const CameraFrame& frame)
{
    return FrameHeader{frame.bytes.data(), static_cast<uint32_t>(frame.bytes.size())};
}

class InWorkingFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        previousFolder = QDir::currentPath();
        QDir::setCurrent(folder.path());
        previousReporter = SetErrorReporter([this](const QString& message) { messages << message; });
    }

    void TearDown() override
    {
        window.reset();
        SetErrorReporter(previousReporter);
        QDir::setCurrent(previousFolder);
    }

    QString settingsPath() const { return folder.filePath("plindocam.ini"); }

    // The frame as the camera would deliver it to the open window.
    // A frame through the window, with what its work handed to the writer on the disk.
    void feed(const CameraFrame& frame)
    {
        FrameCallback(window->CaptureWnd, headerOf(frame));
        window->Pipeline->writer().drain();
    }

    QTemporaryDir folder;
    QString previousFolder;
    TErrorReporter previousReporter;
    QStringList messages;
    std::unique_ptr<TPlindofrm> window;
};
