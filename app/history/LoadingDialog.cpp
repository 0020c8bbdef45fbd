/*
 * Builds a fixed-size frameless card from child widgets placed by coordinates, with no layout, and
 * lets the caller restyle, reword and place it through small setters. The hint and the cancel
 * button start hidden and show only on request. The animation starts in the constructor and runs
 * on whether or not the dialog is visible, so showing the dialog again needs no restart.
 */
#include "history/LoadingDialog.h"

#include <QFrame>
#include <QLabel>
#include <QMovie>
#include <QPainter>
#include <QPushButton>

namespace {
constexpr int kSide = 250;
const char kTipStyle[] = "QLabel{font-size: 15px;color: #000000;}";
const char kCancelStyle[] =
    "QPushButton#cancelBtn{background-color: #edeef6;border-radius: 4px;"
    "font-family: \"Microsoft YaHei\";font-size: 14px;color: #333333;}"
    "QPushButton#cancelBtn::hover{background-color: #dcdeea;}";
} // namespace

LoadingDialog::LoadingDialog(QWidget *parent)
    : QDialog(parent, Qt::FramelessWindowHint | Qt::Tool | Qt::WindowStaysOnTopHint)
{
    // The window itself has to be see-through, or the corners outside the rounded card drawn in
    // paintEvent would be filled.
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(kSide, kSide);

    m_frame = new QFrame(this);
    m_frame->setGeometry(0, 0, kSide, kSide);

    m_movie = new QMovie(QStringLiteral(":/res/imgs/dot_waiting.gif"), QByteArray());
    m_movie->setScaledSize(QSize(140, 140));

    m_image = new QLabel(m_frame);
    // Centred across the card: (250 - 140) / 2 = 55.
    m_image->setGeometry(55, 20, 140, 140);
    m_image->setScaledContents(true);
    m_image->setMovie(m_movie);
    m_movie->start();

    m_tip = new QLabel(m_frame);
    m_tip->setGeometry(0, 180, kSide, 40);
    m_tip->setAlignment(Qt::AlignCenter);
    m_tip->setObjectName(QStringLiteral("loading_dialog_tip"));
    m_tip->setText(tr("loading_dialog_tip"));
    m_tip->setStyleSheet(QString::fromLatin1(kTipStyle));

    m_hint = new QLabel(m_frame);
    m_hint->setObjectName(QStringLiteral("loading_dialog_hint"));
    m_hint->setGeometry(8, 214, kSide - 16, 32);
    m_hint->setAlignment(Qt::AlignCenter);
    m_hint->setWordWrap(true);
    m_hint->setStyleSheet(QStringLiteral("QLabel{font-size: 12px;color: #333333;}"));
    m_hint->hide();

    m_cancel = new QPushButton(m_frame);
    m_cancel->setObjectName(QStringLiteral("cancelBtn"));
    m_cancel->setText(tr("loading_dialog_cancel"));
    m_cancel->setGeometry(10, 195, 220, 35);
    m_cancel->setEnabled(false);
    m_cancel->setVisible(false);
    m_cancel->setStyleSheet(QString::fromLatin1(kCancelStyle));

    connect(m_cancel, &QPushButton::clicked, this, &LoadingDialog::cancelBtnClicked);
}

LoadingDialog::~LoadingDialog()
{
    // The movie has no parent; the label must not point at it once it is gone.
    m_image->setMovie(nullptr);
    delete m_movie;
    // The children go before the frame that holds them. Each one takes itself off its parent's
    // list as it is destroyed, so deleting the frame last frees nothing twice.
    delete m_image;
    delete m_tip;
    delete m_hint;
    delete m_cancel;
    delete m_frame;
}

void LoadingDialog::setTipStyleSheet(const QString &styleSheet)
{
    if (styleSheet.isEmpty())
        return;
    m_tip->setStyleSheet(styleSheet);
}

void LoadingDialog::setTipText(const QString &text)
{
    m_tip->setText(text);
    m_tip->repaint();
}

void LoadingDialog::setHintText(const QString &text)
{
    m_hint->setText(text);
    m_hint->setVisible(!text.isEmpty());
}

void LoadingDialog::setCancelEnabled(bool enabled)
{
    m_cancel->setEnabled(enabled);
}

void LoadingDialog::setCancelVisible(bool visible)
{
    m_cancel->setVisible(visible);
}

void LoadingDialog::centerOn(QWidget *widget)
{
    if (!widget)
        return;
    const QPoint origin = widget->mapToGlobal(widget->pos());
    move(origin.x() + (widget->width() - width()) / 2, origin.y() + (widget->height() - height()) / 2);
}

void LoadingDialog::cancelBtnClicked()
{
    emit cancelWaiting();
    // -1 is neither Accepted nor Rejected, so done() emits finished(-1) but not rejected(). Code
    // that has to notice this button must listen to cancelWaiting.
    done(-1);
}

void LoadingDialog::paintEvent(QPaintEvent *event)
{
    // A light card under the picture and the tip: the dialog lies over the black player,
    // where the dark tip would vanish on a composited desktop, and where no compositor
    // runs the see-through window shows black. Nearly opaque, the card looks the same
    // in both.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(245, 245, 245, 240));
    painter.drawRoundedRect(QRectF(rect()), 8.0, 8.0);
    // Ended by hand before the base class's handler runs, because a widget takes only one active
    // painter at a time.
    painter.end();
    QWidget::paintEvent(event);
}
