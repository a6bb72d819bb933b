#pragma once
// Alarm and recording: the page of settings for what starts and ends an alarm event, what it sounds,
// and what is recorded around it and through the watch. Every control is bound to the settings
// model both ways and a change applies at once; the window saves the file, the page never does.

#include <QDialog>

class AlarmSound;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class SettingsModel;

class RecordingDialog : public QDialog {
    Q_OBJECT

public:
    // settings must outlive the page.
    explicit RecordingDialog(SettingsModel& settings, QWidget* parent = nullptr);

    // Test: plays the alarm sound through the output in the field, and says how it went.
    void testSound();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Browse...: an audio file from disk becomes the alarm sound.
    void chooseSoundFile();
    // The output in the field is stored when it can be built; otherwise the page says why and the
    // setting keeps the output it had.
    void takeSoundSink();
    void say(const QString& text);

    SettingsModel& m_settings;
    QLineEdit* m_soundFile = nullptr;
    QLineEdit* m_soundSink = nullptr;
    QPushButton* m_testSound = nullptr;
    QLabel* m_soundVerdict = nullptr;
    QScrollArea* m_scroller = nullptr;
    AlarmSound* m_sound = nullptr;  // the Test's own, made again for each Test
};
