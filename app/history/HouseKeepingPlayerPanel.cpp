// The player panel on the left of the event-history dialog: the picture with its
// translucent bars, the play, stop, sound, speed and full-screen buttons, and the
// position label.
#include "history/HouseKeepingWidget.h"

#include "core/storage_paths.h"
#include "history/XSlider.h"
#include "history/XVideoThread.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

// Makes a flat, square button, with width used for both sides. The caller translates the tooltip
// and places the button in a layout.
QPushButton *HouseKeepingWidget::makePanelButton(QWidget *parent, const char *name, const QString &toolTip,
                                                 int width)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setFixedSize(width, width);
    button->setFlat(true);
    button->setStyleSheet(QStringLiteral("background:transparent;"));
    button->setToolTip(toolTip);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// Builds the panel as a grid of three rows with the picture spanning all of them. The bars are
// created after the picture label and share its cells, so they are stacked above it. Nothing is
// connected until all widgets exist and have their starting state.
void HouseKeepingWidget::buildPlayerArea()
{
    m_playerArea = new QWidget(m_content);
    m_playerArea->setObjectName(QStringLiteral("house_keeping_player_area_"));
    // Black behind the picture, also while it is a full-screen window of its own.
    m_playerArea->setAttribute(Qt::WA_StyledBackground);
    m_playerArea->setStyleSheet(QStringLiteral("QWidget#house_keeping_player_area_{background-color: black;}"));
    auto *grid = new QGridLayout(m_playerArea);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    m_videoLabel = new QLabel(m_playerArea);
    // The label stretches its pixmap itself, so the picture still fills the panel after a resize,
    // before a newly scaled frame arrives.
    m_videoLabel->setScaledContents(true);
    grid->addWidget(m_videoLabel, 0, 0, 3, 1);

    m_topBar = new QWidget(m_playerArea);
    m_topBar->setObjectName(QStringLiteral("playing_house_keeping_top_button_widget_"));
    m_topBar->setFixedHeight(40);
    m_topBar->setAttribute(Qt::WA_TranslucentBackground);
    auto *top = new QGridLayout(m_topBar);
    top->setContentsMargins(5, 5, 5, 5);
    top->setSpacing(0);
    m_btnDownload = makePanelButton(m_topBar, "hk_playing_download_btn_", tr("DownLoad"), 30);
    top->addWidget(m_btnDownload, 0, 0, Qt::AlignRight);
    grid->addWidget(m_topBar, 0, 0);

    m_bottomBar = new QWidget(m_playerArea);
    m_bottomBar->setObjectName(QStringLiteral("playing_house_keeping_bottom_button_widget_"));
    m_bottomBar->setFixedHeight(40);
    // A dark backing painted over the clip (a translucent-background widget would paint
    // none), so its times and speed read over a bright picture. Set here: the dialog's
    // white ground, set on its content, would win over the application's sheet.
    m_bottomBar->setAttribute(Qt::WA_StyledBackground);
    m_bottomBar->setStyleSheet(
        QStringLiteral("QWidget#playing_house_keeping_bottom_button_widget_{background-color: rgba(0, 0, 0, 180);}"));
    auto *bottom = new QGridLayout(m_bottomBar);
    bottom->setContentsMargins(0, 0, 0, 0);
    bottom->setSpacing(0);
    m_btnPlay = makePanelButton(m_bottomBar, "hk_playing_start_play_btn_", tr("Start Play"), 40);
    m_btnStop = makePanelButton(m_bottomBar, "hk_playing_stop_play_btn_", tr("Stop Play"), 40);
    m_lblPos = new QLabel(QStringLiteral("00:00:00"), m_bottomBar);
    m_lblPos->setObjectName(QStringLiteral("hk_playing_lbl_time_pos_"));
    m_lblPos->setFixedSize(75, 40);
    m_lblPos->setAttribute(Qt::WA_TranslucentBackground);
    m_lblPos->setAlignment(Qt::AlignCenter);
    m_slider = new XSlider(m_bottomBar);
    m_slider->setObjectName(QStringLiteral("hk_playing_slider_"));
    m_slider->setOrientation(Qt::Horizontal);
    m_slider->setAttribute(Qt::WA_TranslucentBackground);
    m_slider->setStyleSheet(QStringLiteral("QSlider{border:none;background-color:transparent;}"));
    // The range stays empty until onGetEventM3u8Finished sets the maximum from the playlist's
    // total.
    m_slider->setRange(0, 0);
    m_lblTotal = new QLabel(QStringLiteral("00:00:00"), m_bottomBar);
    m_lblTotal->setObjectName(QStringLiteral("hk_playing_lbl_time_total_"));
    m_lblTotal->setFixedSize(75, 40);
    m_lblTotal->setAttribute(Qt::WA_TranslucentBackground);
    m_lblTotal->setAlignment(Qt::AlignCenter);
    m_btnSound = makePanelButton(m_bottomBar, "hk_playing_sound_btn_", tr("AudioOn"), 40);
    m_btnMute = makePanelButton(m_bottomBar, "hk_playing_mute_btn_", tr("AudioOff"), 40);
    // The tooltip is left empty because showSpeed sets it together with the text.
    m_btnSpeed = makePanelButton(m_bottomBar, "hk_playing_speed_btn_", QString(), 40);
    showSpeed(1);
    m_btnFullScreen = makePanelButton(m_bottomBar, "hk_playing_full_screen_btn_", tr("FullScreen"), 40);
    m_btnNormalScreen = makePanelButton(m_bottomBar, "hk_playing_normal_screen_btn_", tr("ExitFullScreen"), 40);
    // Play and stop share one cell, as do sound and mute, and full and normal screen. Code that
    // shows one of a pair has to hide the other, or they lie on top of each other.
    bottom->addWidget(m_btnPlay, 0, 0);
    bottom->addWidget(m_btnStop, 0, 0);
    bottom->addWidget(m_lblPos, 0, 1);
    bottom->addWidget(m_slider, 0, 2);
    bottom->addWidget(m_lblTotal, 0, 3);
    bottom->addWidget(m_btnSound, 0, 4);
    bottom->addWidget(m_btnMute, 0, 4);
    bottom->addWidget(m_btnSpeed, 0, 5);
    bottom->addWidget(m_btnFullScreen, 0, 6);
    bottom->addWidget(m_btnNormalScreen, 0, 6);
    // The starting state is stopped, without sound and inside the dialog, so the buttons offering
    // the opposite actions stay visible.
    m_btnStop->hide();
    m_btnMute->hide();
    m_btnNormalScreen->hide();
    grid->addWidget(m_bottomBar, 2, 0);
    // The middle row takes all spare height, which holds the bars at the top and bottom edges.
    grid->setRowStretch(1, 1);

    connect(m_btnPlay, &QPushButton::clicked, this, &HouseKeepingWidget::onPlayBtnClicked);
    connect(m_btnStop, &QPushButton::clicked, this, &HouseKeepingWidget::onStopBtnClicked);
    connect(m_btnSound, &QPushButton::clicked, this, &HouseKeepingWidget::onSoundBtnClicked);
    connect(m_btnMute, &QPushButton::clicked, this, &HouseKeepingWidget::onMuteBtnClicked);
    connect(m_btnSpeed, &QPushButton::clicked, this, &HouseKeepingWidget::onPlayingSpeedBtnClicked);
    connect(m_btnFullScreen, &QPushButton::clicked, this, &HouseKeepingWidget::onFullScreenBtnClicked);
    connect(m_btnNormalScreen, &QPushButton::clicked, this, &HouseKeepingWidget::onNormalScreenBtnClicked);
    connect(m_btnDownload, &QPushButton::clicked, this, &HouseKeepingWidget::onDownLoadBtnClicked);
    // This also fires when code moves the slider, so the position label follows playback as well
    // as dragging.
    connect(m_slider, &QSlider::valueChanged, this, &HouseKeepingWidget::onSliderValueChanged);
    connect(m_slider, SIGNAL(sliderPressed()), this, SLOT(sliderPressed()));
    connect(m_slider, SIGNAL(sliderReleased()), this, SLOT(sliderReleased()));
}

// Treats both buttons of each pair alike, so after a call with true the caller must hide the ones
// that do not apply, as onGetEventM3u8Finished does. The picture label is switched along with the
// controls.
void HouseKeepingWidget::setPlayerControlsVisible(bool visible)
{
    const QList<QWidget *> widgets{m_topBar,  m_bottomBar, m_videoLabel, m_btnDownload, m_btnPlay,
                                   m_btnStop, m_lblPos,    m_slider,     m_lblTotal,    m_btnSound,
                                   m_btnMute, m_btnSpeed,  m_btnFullScreen, m_btnNormalScreen};
    for (QWidget *w : widgets)
        w->setVisible(visible);
}

// Resumes from the slider's position by asking for the playlist again, with m_replay telling the
// later steps to seek instead of starting the event over. At 25 seconds, loadSegments looks up the
// segment holding 25 and starts inside it.
void HouseKeepingWidget::onPlayBtnClicked()
{
    if (m_closing || m_download || m_current.fileId.isEmpty())
        return;
    if (m_decoder)
        m_decoder->stopPlay();
    m_replay = true;
    // Ends a run that is still waiting further down the call stack, so its segments do not mix
    // with those of the replay.
    m_stop = true;
    ++m_runNumber;
    m_btnPlay->hide();
    m_btnStop->show();
    m_savedPosition = m_slider->value();
    requestCurrentPlaylist();
}

// The slider is left where it is, since onPlayBtnClicked takes the resume position from it.
// Setting m_stop also ends a running segment run and cuts its wait short.
void HouseKeepingWidget::onStopBtnClicked()
{
    if (m_decoder)
        m_decoder->stopPlay();
    m_stop = true;
    m_btnPlay->show();
    m_btnStop->hide();
}

// The visible button names the action, not the state: after switching sound on, the mute button
// shows. m_soundOn lets onGetEventM3u8Finished pick the right button for the next event.
void HouseKeepingWidget::onSoundBtnClicked()
{
    m_btnSound->hide();
    m_btnMute->show();
    m_soundOn = true;
    if (m_decoder)
        m_decoder->soundOn();
}

void HouseKeepingWidget::onMuteBtnClicked()
{
    m_btnSound->show();
    m_btnMute->hide();
    m_soundOn = false;
    if (m_decoder)
        m_decoder->soundOff();
}

// Toggles between speeds 1 and 2. Double speed plays without sound and blocks the sound button;
// going back to 1 enables the button again but leaves the sound off until the user clicks it.
void HouseKeepingWidget::onPlayingSpeedBtnClicked()
{
    const int speed = m_speed == 1 ? 2 : 1;
    showSpeed(speed);
    // click() runs onMuteBtnClicked before it returns, and works while the mute button is hidden,
    // because Qt tests for enabled and not for visible.
    if (speed == 2)
        m_btnMute->click();
    m_btnSound->setEnabled(speed == 1);
    if (m_decoder)
        m_decoder->setSpeed(speed);
}

// Updates just the field and the button; callers pass the speed to the decoder themselves. A value
// other than 2 is shown as x1.
void HouseKeepingWidget::showSpeed(int speed)
{
    m_speed = speed;
    // Written as the tiles' speed chooser writes its speeds.
    const QString text = speed == 2 ? tr("x2") : tr("x1");
    m_btnSpeed->setText(text);
    m_btnSpeed->setToolTip(text);
}

// Turns the panel into a top-level window while the dialog stays its parent. Changing the window
// flags hides a widget in Qt, so it has to be shown again afterwards.
void HouseKeepingWidget::onFullScreenBtnClicked()
{
    m_playerArea->setWindowFlags(Qt::Window);
    // The whole screen also where no window manager applies the full-screen state.
    if (QScreen *screen = this->screen())
        m_playerArea->setGeometry(screen->geometry());
    m_playerArea->showFullScreen();
    m_btnFullScreen->hide();
    m_btnNormalScreen->show();
}

// Qt::SubWindow makes the panel a child inside the dialog again. The explicit show() is needed
// because the flag change has hidden it.
void HouseKeepingWidget::onNormalScreenBtnClicked()
{
    m_playerArea->setWindowFlags(Qt::SubWindow);
    m_playerArea->show();
    m_btnFullScreen->show();
    m_btnNormalScreen->hide();
}

// Turns the slider's whole seconds into the label's text, with the same formatter as the total so
// that both read alike.
void HouseKeepingWidget::onSliderValueChanged(int value)
{
    m_lblPos->setText(formatDuration(value));
}
