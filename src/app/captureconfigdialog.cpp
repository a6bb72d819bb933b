/*
 * Lets the user pick a video source in a modal dialog and closes on it only once that source is
 * known, shown or agreed to be acceptable. Each list row carries its source and traits in item
 * data, and selectedSource reads them, or the text field for the free-text row. OK and Test both
 * go through runnableSelection; a trial runs in the probe while the controls are locked, and
 * trialFinished then shows the verdict and carries on an OK that was waiting. Results are kept by
 * source text for the dialog's life, and signals let the caller update the recent list at once.
 */
#include "app/captureconfigdialog.h"

#include "capture/capturetypes.h"
#include "settings/settingsmodel.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {

// Rows carry the source they stand for; the free-text row carries none and reads the field.
constexpr int kSourceRole = Qt::UserRole;
// Set on the last row alone, whose source is whatever the text field holds.
constexpr int kFreeTextRole = Qt::UserRole + 1;
constexpr int kDevicePathRole = Qt::UserRole + 2;  // a camera's node now, for settings that name it
// Rows whose choice OK tries before it takes it: typed or recent descriptions, which may not run
// here and now. The automatic choice, the cameras found and the demo scene are known to be there.
constexpr int kTriedOnOkRole = Qt::UserRole + 3;
// Marks rows that may be taken off the list and whose text is copied into the field for editing.
constexpr int kRecentRole = Qt::UserRole + 4;

// A quarter of 640 x 480 each way, so scaling without regard to the aspect ratio distorts nothing.
constexpr QSize kPreviewSize(160, 120);

QListWidgetItem* addRow(QListWidget* list, const QString& text, const QString& source, const QString& tip = QString())
{
    // Giving the list to the constructor appends the row and makes the list its owner.
    auto* item = new QListWidgetItem(text, list);
    item->setData(kSourceRole, source);
    item->setToolTip(tip.isEmpty() ? source : tip);
    return item;
}

// The frame as the picture it holds: its rows come bottom-up.
QPixmap previewOf(const CaptureFrame& frame)
{
    // QImage reads full rows straight from the buffer, so a shorter frame gives a null pixmap
    // instead.
    if (frame.size() < kCaptureFrameBytes)
        return QPixmap();
    // This only wraps the frame's bytes; the mirrored copy below is made while frame still holds
    // them.
    const QImage picture(frame.data(), kCaptureWidth, kCaptureHeight, kCaptureRowBytes, QImage::Format_BGR888);
    return QPixmap::fromImage(
        picture.mirrored(false, true).scaled(kPreviewSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

// The file a description made by videoFileSource plays, to start the file chooser beside it.
std::optional<QString> videoFileOf(const QString& source)
{
    static const QString start = QStringLiteral("filesrc location=\"");
    static const QString end = QStringLiteral("\" ! decodebin");
    // A description written another way, such as filesrc location=maze.mp4 ! decodebin without
    // quotes, names no file here.
    if (!source.startsWith(start) || !source.endsWith(end))
        return std::nullopt;
    QString file;
    const QString quoted = source.mid(start.size(), source.size() - start.size() - end.size());
    for (qsizetype i = 0; i < quoted.size(); ++i) {
        // Undoes the escaping: a backslash is dropped and the character after it taken as it is,
        // so a\"b reads a"b. A backslash at the very end has nothing to escape and stays.
        if (quoted[i] == '\\' && i + 1 < quoted.size())
            ++i;
        file += quoted[i];
    }
    return file;
}

}  // namespace

QString videoFileSource(const QString& path)
{
    // Inside double quotes GStreamer's parser takes a backslash as "the next character as it is".
    QString quoted;
    // The path /v/a"b.mp4 becomes filesrc location="/v/a\"b.mp4" ! decodebin. videoFileOf relies
    // on exactly this form, so the two must change together.
    for (const QChar c : path) {
        if (c == '\\' || c == '"')
            quoted += '\\';
        quoted += c;
    }
    return QString("filesrc location=\"%1\" ! decodebin").arg(quoted);
}

// A blank current counts as the automatic choice, in m_current as well as in selectSource, so that
// wantsTrialOnOk compares like with like.
CaptureConfigDialog::CaptureConfigDialog(const QList<CaptureDevice>& devices, const QString& current,
    const QStringList& recent, const CaptureSession* running, QWidget* parent)
    : QDialog(parent),
      m_current(current.trimmed().isEmpty() ? QString(kAutoSource) : current.trimmed()),
      m_running(running),
      m_ask([this](const QString& text) {
          // No is the default button, so a hasty Enter does not store a source that gave no frame.
          return QMessageBox::question(this, windowTitle(), text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
              == QMessageBox::Yes;
      })
{
    setWindowTitle("Video source");
    setModal(true);

    m_list = new QListWidget(this);
    m_list->setObjectName("sources");
    addRow(m_list, "Automatic: the first camera found, otherwise the demo scene", kAutoSource);
    if (devices.isEmpty()) {
        auto* none = new QListWidgetItem("No camera found", m_list);
        // Without flags the row can be neither selected nor activated; it only informs.
        none->setFlags(Qt::NoItemFlags);
    }
    for (const CaptureDevice& device : devices) {
        const QString tip
            = device.path.isEmpty() ? device.source : QString("%1, now at %2").arg(device.source, device.path);
        addRow(m_list, QString("%1 (%2)").arg(device.name, device.formats), device.source, tip)
            ->setData(kDevicePathRole, device.path);
    }
    addRow(m_list, "Demo scene: a white ball moving over a brick-red backdrop, 640 x 480 BGR 30 fps", kDemoSource);
    // Collects the sources already shown, so that a recent entry equal to one of them, or to an
    // earlier recent one, gets no second row.
    QStringList listed;
    for (int row = 0; row < m_list->count(); ++row)
        listed.append(m_list->item(row)->data(kSourceRole).toString());
    for (const QString& source : recent) {
        if (source.trimmed().isEmpty() || listed.contains(source.trimmed()))
            continue;
        QListWidgetItem* item = addRow(m_list, QString("Recent: %1").arg(source.trimmed()), source.trimmed());
        item->setData(kTriedOnOkRole, true);
        item->setData(kRecentRole, true);
        listed.append(source.trimmed());
    }
    // This row must stay last: selectSource and openVideoFile reach it as count() - 1.
    QListWidgetItem* other = addRow(m_list, "Other: the camera device path or GStreamer source description below",
        QString(), "For example: /dev/video2, or filesrc location=maze.mp4 ! decodebin");
    other->setData(kFreeTextRole, true);
    other->setData(kTriedOnOkRole, true);

    m_description = new QLineEdit(this);
    m_description->setObjectName("description");
    m_description->setPlaceholderText("/dev/video2, or filesrc location=maze.mp4 ! decodebin");

    m_openFile = new QPushButton("Open a video file...", this);
    m_openFile->setObjectName("openfile");
    m_openFile->setToolTip("Choose a video file on disk; the description that plays it is written below");
    // Push buttons in a QDialog are auto-default; without this, Enter could open the file chooser.
    m_openFile->setAutoDefault(false);

    m_removeRecent = new QAction("Remove from the recent list", m_list);
    m_removeRecent->setObjectName("removerecent");
    m_removeRecent->setShortcut(QKeySequence::Delete);
    // The shortcut works only while the list has the focus, so Delete in the text field still
    // erases text.
    m_removeRecent->setShortcutContext(Qt::WidgetShortcut);
    m_list->addAction(m_removeRecent);
    m_list->setContextMenuPolicy(Qt::ActionsContextMenu);

    m_test = new QPushButton("Test", this);
    m_test->setObjectName("test");
    m_test->setToolTip(
        QString("Starts the chosen source for up to %1 s and shows its first frame").arg(kSourceTrialMs / 1000.0));
    m_preview = new QLabel(this);
    m_preview->setObjectName("preview");
    m_preview->setFixedSize(kPreviewSize);
    m_preview->setFrameShape(QFrame::StyledPanel);
    m_preview->setAlignment(Qt::AlignCenter);
    m_verdict = new QLabel(this);
    m_verdict->setObjectName("verdict");
    m_verdict->setWordWrap(true);
    // Messages and descriptions are shown literally, even where they hold something that looks
    // like markup.
    m_verdict->setTextFormat(Qt::PlainText);
    m_verdict->setTextInteractionFlags(Qt::TextSelectableByMouse);

    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);

    m_probe = new SourceProbe(this);

    auto* trial = new QHBoxLayout;
    trial->addWidget(m_test, 0, Qt::AlignTop);
    trial->addWidget(m_preview, 0, Qt::AlignTop);
    trial->addWidget(m_verdict, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(
        new QLabel("Frames are taken at 640 x 480 and scaled when the source offers no such size.", this));
    layout->addWidget(m_list);
    auto* descriptionRow = new QHBoxLayout;
    descriptionRow->addWidget(m_description, 1);
    descriptionRow->addWidget(m_openFile);
    layout->addLayout(descriptionRow);
    layout->addLayout(trial);
    layout->addWidget(m_buttons);
    resize(560, 460);

    connect(m_buttons, &QDialogButtonBox::accepted, this, &CaptureConfigDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &CaptureConfigDialog::reject);
    connect(m_test, &QPushButton::clicked, this, &CaptureConfigDialog::testSelected);
    connect(m_openFile, &QPushButton::clicked, this, &CaptureConfigDialog::chooseVideoFile);
    connect(m_removeRecent, &QAction::triggered, this, &CaptureConfigDialog::removeSelectedRecent);
    connect(m_probe, &SourceProbe::finished, this, &CaptureConfigDialog::trialFinished);
    connect(m_list, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        // A recent description is there to be edited as well as taken again.
        if (item && item->data(kRecentRole).toBool())
            m_description->setText(item->data(kSourceRole).toString());
        selectionChanged();
    });
    // A double click does not pass through the OK button, so the button's state is checked here to
    // keep the same rule.
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this] {
        if (m_buttons->button(QDialogButtonBox::Ok)->isEnabled())
            accept();
    });
    // Typing a source means choosing it.
    connect(m_description, &QLineEdit::textEdited, this, [this, other] { m_list->setCurrentItem(other); });
    // Unlike textEdited, textChanged also fires for setText. Text put in by the program thus
    // refreshes verdict and buttons without moving the selection to the free-text row.
    connect(m_description, &QLineEdit::textChanged, this, &CaptureConfigDialog::selectionChanged);

    // Comes after the connections, so that the first selection already runs selectionChanged and
    // sets the state of OK and Test.
    selectSource(current);
}

QString CaptureConfigDialog::selectedSource() const
{
    const QListWidgetItem* item = m_list->currentItem();
    if (!item)
        return kAutoSource;
    // May be empty, which updateButtons and runnableSelection treat as no choice at all.
    if (item->data(kFreeTextRole).toBool())
        return m_description->text().trimmed();
    return item->data(kSourceRole).toString();
}

void CaptureConfigDialog::selectSource(const QString& source)
{
    const QString wanted = source.trimmed().isEmpty() ? QString(kAutoSource) : source.trimmed();
    // The row of that very setting; otherwise the camera it names, found as Connect finds it: by its
    // identity, or by the node that a setting of an earlier version names. OK then stores the camera's
    // identity in its place.
    const std::optional<CameraIdentity> camera = parseCameraSource(wanted);
    // An exact match ends the search and wins over a camera match, even one in an earlier row.
    // Among camera matches the first is kept.
    QListWidgetItem* same = nullptr;
    QListWidgetItem* sameCamera = nullptr;
    for (int row = 0; row < m_list->count() && !same; ++row) {
        QListWidgetItem* item = m_list->item(row);
        if (item->data(kFreeTextRole).toBool())
            continue;
        const QString rowSource = item->data(kSourceRole).toString();
        if (rowSource == wanted) {
            same = item;
        } else if (!sameCamera) {
            const std::optional<CameraIdentity> rowCamera = parseCameraSource(rowSource);
            const QString path = item->data(kDevicePathRole).toString();
            if ((camera && rowCamera && isWantedCamera(*camera, *rowCamera)) || (!path.isEmpty() && path == wanted))
                sameCamera = item;
        }
    }
    if (QListWidgetItem* item = same ? same : sameCamera) {
        m_list->setCurrentItem(item);
        return;
    }
    // A description, or a camera that is not plugged in now.
    m_description->setText(wanted);
    // The text is set before the row, so the selection handler already sees the new source. If the
    // row was current before, the change of text alone does the refresh.
    m_list->setCurrentRow(m_list->count() - 1);
}

// An empty function counts as a no: acceptTried then leaves the dialog open.
void CaptureConfigDialog::setQuestion(std::function<bool(const QString&)> ask)
{
    m_ask = std::move(ask);
}

// Read when a trial starts; one under way keeps the time it was given.
void CaptureConfigDialog::setTrialTimeoutMs(int ms)
{
    m_trialMs = ms;
}

std::optional<QString> CaptureConfigDialog::runnableSelection()
{
    // Nothing while a trial is under way: it ends in the same decision.
    if (m_busy)
        return std::nullopt;
    const QString source = selectedSource();
    if (source.isEmpty())
        return std::nullopt;
    // A source that fails this check gets its reason as the verdict and reaches neither the probe
    // nor OK.
    if (const std::optional<QString> problem = validateSource(source)) {
        showVerdict(source, *problem);
        return std::nullopt;
    }
    return source;
}

void CaptureConfigDialog::testSelected()
{
    // Test tries again even a source with a known result, and the new result replaces the old one.
    if (const std::optional<QString> source = runnableSelection())
        startTrial(*source, false);
}

void CaptureConfigDialog::accept()
{
    const std::optional<QString> chosen = runnableSelection();
    if (!chosen)
        return;
    const QString& source = *chosen;
    // Such a choice closes the dialog without a trial, though runnableSelection has still checked
    // it.
    if (!wantsTrialOnOk()) {
        QDialog::accept();
        return;
    }
    // A source already tried here is not tried again: after a good Test, OK closes at once, and
    // after one without a frame it goes straight to the refusal or the question.
    if (const auto tried = m_tried.constFind(source); tried != m_tried.cend()) {
        acceptTried(*tried);
        return;
    }
    // Returns with the dialog still open; trialFinished completes the OK.
    startTrial(source, true);
}

void CaptureConfigDialog::reject()
{
    // Cancel stays enabled during a trial, so the probe is stopped and the waiting OK forgotten
    // before the dialog closes.
    m_probe->cancel();
    m_acceptAfterTrial = false;
    setBusy(false);
    QDialog::reject();
}

bool CaptureConfigDialog::wantsTrialOnOk() const
{
    // The stored choice is taken again as it is: OK on it stores nothing new.
    const QListWidgetItem* item = m_list->currentItem();
    return item && item->data(kTriedOnOkRole).toBool() && selectedSource() != m_current;
}

void CaptureConfigDialog::chooseVideoFile()
{
    // This works for a recent row too, so the chooser opens in the folder of the video that row
    // plays.
    const std::optional<QString> file = videoFileOf(selectedSource());
    const QString chosen = QFileDialog::getOpenFileName(this, "Open a video file",
        file ? QFileInfo(*file).absolutePath() : QString(),
        "Video files (*.mkv *.mp4 *.m4v *.avi *.mov *.webm *.ogv *.mpg *.mpeg *.ts);;All files (*)");
    if (!chosen.isEmpty())
        openVideoFile(chosen);
}

void CaptureConfigDialog::openVideoFile(const QString& file)
{
    if (m_busy || file.isEmpty())
        return;
    // The absolute path keeps the description pointing at the same file when the program later
    // runs in another folder.
    m_description->setText(videoFileSource(QFileInfo(file).absoluteFilePath()));
    m_list->setCurrentRow(m_list->count() - 1);
}

void CaptureConfigDialog::removeSelectedRecent()
{
    QListWidgetItem* item = m_list->currentItem();
    if (m_busy || !item || !item->data(kRecentRole).toBool())
        return;
    // Copied before the item is deleted, since the signal below needs it.
    const QString source = item->data(kSourceRole).toString();
    const int row = m_list->row(item);
    delete item;
    // The row that took its place, as a list's Delete does.
    m_list->setCurrentRow(std::min(row, m_list->count() - 1));
    // Only the row is gone so far; whoever holds the stored list must drop the source on this
    // signal.
    emit recentRemoved(source);
}

void CaptureConfigDialog::startTrial(const QString& source, bool thenAccept)
{
    // Flag, lock and verdict are set before the probe starts, so that its result finds them in
    // place however soon it comes.
    m_acceptAfterTrial = thenAccept;
    setBusy(true);
    showVerdict(source, QString("Trying it for up to %1 s ...").arg(m_trialMs / 1000.0));
    m_probe->start(source, m_trialMs, m_running);
}

void CaptureConfigDialog::trialFinished(const SourceTrial& trial)
{
    setBusy(false);
    const Tried tried{bool(trial.frame), trial.cannotRun, trial.message};
    // Failures are recorded as well, so a second OK on the same source need not wait for another
    // trial.
    m_tried.insert(trial.source, tried);
    showVerdict(trial.source,
        trial.frame && trial.fromRunning ? trial.message + " The running capture shows it now." : trial.message);
    // Must follow showVerdict, which clears the preview.
    if (trial.frame) {
        m_preview->setPixmap(previewOf(trial.frame));
        emit sourceWorked(trial.source);
    }
    // The flag is taken and reset in one step, so a later Test cannot close the dialog on the
    // strength of an old OK. The result counts only if its source is still the selected one.
    if (std::exchange(m_acceptAfterTrial, false) && trial.source == selectedSource())
        acceptTried(tried);
}

void CaptureConfigDialog::acceptTried(const Tried& tried)
{
    if (tried.gaveFrame) {
        // The base class's accept is called on purpose: this class's own would find the recorded
        // result and come back here without end.
        QDialog::accept();
        return;
    }
    // What cannot start at all is never stored; the verdict says why.
    if (tried.cannotRun)
        return;
    const QString question = QString("%1\n\nOnce chosen, a stream that is away is tried again until its frames "
                                     "come back. Store it anyway?")
                                 .arg(tried.message);
    if (m_ask && m_ask(question))
        QDialog::accept();
}

void CaptureConfigDialog::showVerdict(const QString& source, const QString& text)
{
    // Remembers whose verdict this is, so that selectionChanged can tell when it no longer
    // applies.
    m_verdictFor = source;
    m_verdict->setText(text);
    m_preview->clear();
}

// What counts is the source, not the row: going from a recent row to the free-text row holding the
// same text leaves the verdict standing.
void CaptureConfigDialog::selectionChanged()
{
    // The verdict and the preview speak of one choice; another one clears them.
    if (!m_verdictFor.isEmpty() && m_verdictFor != selectedSource()) {
        m_verdictFor.clear();
        m_verdict->clear();
        m_preview->clear();
    }
    updateButtons();
}

// Locks all that could change the choice during a trial, but not Cancel.
void CaptureConfigDialog::setBusy(bool busy)
{
    m_busy = busy;
    m_list->setEnabled(!busy);
    m_description->setEnabled(!busy);
    m_openFile->setEnabled(!busy);
    updateButtons();
}

void CaptureConfigDialog::updateButtons()
{
    const bool ready = !m_busy && !selectedSource().isEmpty();
    m_buttons->button(QDialogButtonBox::Ok)->setEnabled(ready);
    m_test->setEnabled(ready);
}

// Without settings the dialog offers no recent sources and remembers none.
std::optional<QString> chooseCaptureSource(
    QWidget* parent, const QString& current, SettingsModel* settings, const CaptureSession* running)
{
    CaptureConfigDialog dialog(
        findCaptureDevices(), current, settings ? settings->recentSources() : QStringList(), running, parent);
    if (settings) {
        // Both handlers change the settings while the dialog is open, so a source that worked is
        // remembered, and a removed one forgotten, even if the user then cancels.
        QObject::connect(&dialog, &CaptureConfigDialog::sourceWorked, settings,
            [settings](const QString& source) { rememberWorkingSource(*settings, source); });
        QObject::connect(&dialog, &CaptureConfigDialog::recentRemoved, settings, [settings](const QString& source) {
            QStringList recent = settings->recentSources();
            recent.removeAll(source);
            settings->setRecentSources(recent);
        });
    }
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.selectedSource();
}

void rememberWorkingSource(SettingsModel& settings, const QString& source)
{
    const QString trimmed = source.trimmed();
    if (trimmed.isEmpty() || trimmed == kAutoSource || trimmed == kDemoSource || parseCameraSource(trimmed))
        return;
    settings.addRecentSource(trimmed);
}
