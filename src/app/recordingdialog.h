#pragma once
// Alarm and recording: the page of settings for what starts and ends an alarm event, what it sounds,
// and what is recorded around it and through the watch. Every control is bound to the settings
// model both ways and a change applies at once; the window saves the file, the page never does.

#include <QDialog>

class QLineEdit;
class SettingsModel;

class RecordingDialog : public QDialog {
    Q_OBJECT

public:
    // settings must outlive the page.
    explicit RecordingDialog(SettingsModel& settings, QWidget* parent = nullptr);

private:
    // Browse...: an audio file from disk becomes the alarm sound.
    void chooseSoundFile();

    SettingsModel& m_settings;
    QLineEdit* m_soundFile = nullptr;
};
