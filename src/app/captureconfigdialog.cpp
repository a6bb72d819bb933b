#include "app/captureconfigdialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Rows carry the source they stand for; the free-text row carries none and reads the field.
constexpr int kSourceRole = Qt::UserRole;
constexpr int kFreeTextRole = Qt::UserRole + 1;
constexpr int kDevicePathRole = Qt::UserRole + 2;  // a camera's node now, for settings that name it

QListWidgetItem* addRow(QListWidget* list, const QString& text, const QString& source, const QString& tip = QString())
{
    auto* item = new QListWidgetItem(text, list);
    item->setData(kSourceRole, source);
    item->setToolTip(tip.isEmpty() ? source : tip);
    return item;
}

}  // namespace

CaptureConfigDialog::CaptureConfigDialog(const QList<CaptureDevice>& devices, const QString& current, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle("Video source");
    setModal(true);

    m_list = new QListWidget(this);
    m_list->setObjectName("sources");
    addRow(m_list, "Automatic: the first camera found, otherwise the demo scene", kAutoSource);
    for (const CaptureDevice& device : devices) {
        const QString tip
            = device.path.isEmpty() ? device.source : QString("%1, now at %2").arg(device.source, device.path);
        addRow(m_list, QString("%1 (%2)").arg(device.name, device.formats), device.source, tip)
            ->setData(kDevicePathRole, device.path);
    }
    addRow(m_list, "Demo scene: a white ball moving over a brick-red backdrop, 640 x 480 BGR 30 fps", kDemoSource);
    QListWidgetItem* other = addRow(m_list, "Other: the camera device path or GStreamer source description below",
        QString(), "For example: /dev/video2, or filesrc location=maze.mp4 ! decodebin");
    other->setData(kFreeTextRole, true);

    m_description = new QLineEdit(this);
    m_description->setObjectName("description");
    m_description->setPlaceholderText("/dev/video2, or filesrc location=maze.mp4 ! decodebin");

    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(
        new QLabel("Frames are taken at 640 x 480 and scaled when the source offers no such size.", this));
    layout->addWidget(m_list);
    layout->addWidget(m_description);
    layout->addWidget(m_buttons);
    resize(560, 320);

    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_list, &QListWidget::currentRowChanged, this, &CaptureConfigDialog::updateOkButton);
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this] {
        if (m_buttons->button(QDialogButtonBox::Ok)->isEnabled())
            accept();
    });
    // Typing a source means choosing it.
    connect(m_description, &QLineEdit::textEdited, this, [this, other] { m_list->setCurrentItem(other); });
    connect(m_description, &QLineEdit::textChanged, this, &CaptureConfigDialog::updateOkButton);

    selectSource(current);
}

QString CaptureConfigDialog::selectedSource() const
{
    const QListWidgetItem* item = m_list->currentItem();
    if (!item)
        return kAutoSource;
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
    m_list->setCurrentRow(m_list->count() - 1);
}

void CaptureConfigDialog::updateOkButton()
{
    m_buttons->button(QDialogButtonBox::Ok)->setEnabled(!selectedSource().isEmpty());
}

std::optional<QString> chooseCaptureSource(QWidget* parent, const QString& current)
{
    CaptureConfigDialog dialog(findCaptureDevices(), current, parent);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.selectedSource();
}
