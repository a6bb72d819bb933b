#pragma once
// Configure: the modal dialog in which the user picks the video source of the next Connect. It
// stores nothing that cannot run: a choice that cannot start at all is refused with the reason, and
// a new description is tried before OK takes it; one that gives no frame is taken only when the user
// says so (a network camera whose server is down for a moment is watched until it comes back).

#include <QDialog>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "capture/capturesources.h"
#include "capture/sourcecheck.h"

class CaptureSession;
class QAction;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class SettingsModel;

class CaptureConfigDialog : public QDialog {
    Q_OBJECT

public:
    // Lists "auto", the given cameras (or that none was found), the demo scene, the recent sources
    // and a free-text source; current is selected. A trial of what running has open is judged by
    // running's frames, without opening it again; running must outlive the dialog.
    CaptureConfigDialog(const QList<CaptureDevice>& devices, const QString& current,
        const QStringList& recent = {}, const CaptureSession* running = nullptr, QWidget* parent = nullptr);

    // The source the dialog stands at: a source word, a device path or the free text.
    QString selectedSource() const;
    // The chosen source when it can run at all; otherwise the dialog says why, and there is none.
    std::optional<QString> runnableSelection();
    // Selects the row of that source, or puts it into the free-text field.
    void selectSource(const QString& source);

    // Asks whether to store a source that gave no frame; true stores it. A message box unless set.
    void setQuestion(std::function<bool(const QString& text)> ask);
    // How long a trial waits for the first frame.
    void setTrialTimeoutMs(int ms);

    // Open a video file...: the description that plays file becomes the free-text choice.
    void openVideoFile(const QString& file);
    // Takes the selected recent source off the list; other rows stay.
    void removeSelectedRecent();

    // The Test button: tries the choice and shows its first frame, or why none came.
    void testSelected();
    // OK: refuses a choice that cannot run, tries a new description first, and asks about one that
    // gave no frame.
    void accept() override;
    void reject() override;

signals:
    // The choice gave a frame in the dialog.
    void sourceWorked(const QString& source);
    // The user took source off the recent list.
    void recentRemoved(const QString& source);

private:
    struct Tried {
        bool gaveFrame = false;
        bool cannotRun = false;
        QString message;
    };

    void chooseVideoFile();
    void startTrial(const QString& source, bool thenAccept);
    void trialFinished(const SourceTrial& trial);
    void acceptTried(const Tried& tried);
    bool wantsTrialOnOk() const;
    void showVerdict(const QString& source, const QString& text);
    void selectionChanged();
    void setBusy(bool busy);
    void updateButtons();

    QListWidget* m_list = nullptr;
    QLineEdit* m_description = nullptr;
    QPushButton* m_test = nullptr;
    QPushButton* m_openFile = nullptr;
    QAction* m_removeRecent = nullptr;
    QLabel* m_preview = nullptr;
    QLabel* m_verdict = nullptr;
    QDialogButtonBox* m_buttons = nullptr;
    SourceProbe* m_probe = nullptr;

    QString m_current;  // the stored choice, which OK takes again without a trial
    const CaptureSession* m_running = nullptr;
    std::function<bool(const QString&)> m_ask;
    int m_trialMs = kSourceTrialMs;
    bool m_busy = false;  // a trial runs
    bool m_acceptAfterTrial = false;
    QString m_verdictFor;  // the source that the verdict and the preview are about
    QHash<QString, Tried> m_tried;
};

// Runs Configure over the cameras present now, starting from current; the source chosen, or nothing
// when the user cancelled. With settings, the recent sources are offered and each choice that gives
// a frame in the dialog joins them; with running, what the running capture has open is judged by it.
std::optional<QString> chooseCaptureSource(QWidget* parent, const QString& current, SettingsModel* settings = nullptr,
    const CaptureSession* running = nullptr);

// The source description that plays the video file at path: the file's name is quoted, so that no
// character of it changes what the description does.
QString videoFileSource(const QString& path);

// A source that gave a frame goes first among the recent ones. The automatic choice, the demo scene
// and cameras by identity are always in the list and stay out.
void rememberWorkingSource(SettingsModel& settings, const QString& source);
