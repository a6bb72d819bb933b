#pragma once
// What the main-window suites share: a camera frame of their own making, and a fixture that runs each
// test in a temporary working folder with the settings file there and every report collected.

#include "app/AviCap32.h"
#include "app/errorreporter.h"
#include "app/plindoform.h"
#include "image/baseimage.h"

#include <QDir>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

// A camera frame: 640 x 480, bottom row first, 1920 bytes a row.
struct CameraFrame {
    static constexpr int kWidth = 640, kHeight = 480;
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kWidth * kHeight * pixellayout::kBytesPerPixel, 0);
    uint8_t* at(int x, int y) { return bytes.data() + ((kHeight - 1 - y) * kWidth + x) * pixellayout::kBytesPerPixel; }
    void set(int x, int y, uint8_t r, uint8_t g, uint8_t b)
    {
        at(x, y)[pixellayout::kRed] = r;
        at(x, y)[pixellayout::kGreen] = g;
        at(x, y)[pixellayout::kBlue] = b;
    }
    FrameHeader header() const { return FrameHeader{bytes.data(), static_cast<uint32_t>(bytes.size())}; }
};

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
    void feed(const CameraFrame& frame) { FrameCallback(window->CaptureWnd, frame.header()); }

    QTemporaryDir folder;
    QString previousFolder;
    TErrorReporter previousReporter;
    QStringList messages;
    std::unique_ptr<TPlindofrm> window;
};
