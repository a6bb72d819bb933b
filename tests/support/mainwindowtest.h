#pragma once
// What the main-window suites share: camera frames handed over as a capture window does, and a fixture
// that runs each test in a temporary working folder with the settings file there and every report
// collected.

#include "app/AviCap32.h"
#include "app/errorreporter.h"
#include "app/plindoform.h"
#include "app/statusline.h"
#include "image/baseimage.h"
#include "support/testpictures.h"

#include <QDir>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>

// A control of the window by its object name, which is its component name; a control not found fails
// the test with its name.
template <typename Control>
Control* control(const QWidget& window, const char* name)
{
    auto* found = window.findChild<Control*>(QString::fromLatin1(name));
    if (!found)
        throw std::runtime_error(std::string("no control named ") + name + " of the kind asked for");
    return found;
}

// Controls of one kind by their names, in the order given.
template <typename Control>
QList<Control*> namedControls(const QWidget& window, std::initializer_list<const char*> names)
{
    QList<Control*> found;
    for (const char* name : names)
        found << control<Control>(window, name);
    return found;
}

// The status line under the window, as the user reads it.
inline QString statusText(const QWidget& window)
{
    return control<StatusLine>(window, "Status")->currentText();
}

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
        FrameCallback(window->captureWindow(), headerOf(frame));
        window->drainWrites();
    }

    QTemporaryDir folder;
    QString previousFolder;
    TErrorReporter previousReporter;
    QStringList messages;
    std::unique_ptr<TPlindofrm> window;
};
