/*
 * Builds the clip length box, the play/pause and stop buttons, a position slider and the time
 * labels, and drives the PlaybackClock given later through setClock. The button and slider
 * handlers change the clock and the panel's own clipLoaded_ and playing_ flags, then call refresh.
 * refresh reads the clock's status dictionary back and redraws everything from it. Because a clip
 * can end on its own, refresh also notices a vanished status and clears playing_.
 */
#include "PlaybackPanel.h"

#include <cmath>
#include <optional>

#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include "PlaybackClock.h"

namespace {

// The slider's resolution: one step is a thousandth of the clip, 0.06 s for a 60 s clip.
constexpr int kSliderSteps = 1000;

// "1:05.3" for 65.3 seconds.
QString clockText(double seconds) {
  // Truncates to whole seconds and rounds the fraction to tenths. The % 10 turns a fraction that
  // rounds up to 10 into 0, so 59.97 shows 0:59.0 rather than 0:59.10.
  const int whole = static_cast<int>(seconds);
  const int tenths = static_cast<int>(std::lround((seconds - whole) * 10)) % 10;
  return QStringLiteral("%1:%2.%3")
      .arg(whole / 60)
      .arg(whole % 60, 2, 10, QLatin1Char('0'))
      .arg(tenths);
}

}  // namespace

PlaybackPanel::PlaybackPanel(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout();
  clipLength_ = new QDoubleSpinBox(this);
  // The range starts at 1 s, so a clip started from this panel never has zero length.
  clipLength_->setRange(1, 24 * 3600);
  clipLength_->setDecimals(1);
  clipLength_->setValue(60);
  clipLength_->setSuffix(QStringLiteral(" s"));
  form->addRow(QStringLiteral("&Clip length:"), clipLength_);
  layout->addLayout(form);

  auto* buttons = new QHBoxLayout();
  playButton_ = new QPushButton(QStringLiteral("&Play"), this);
  stopButton_ = new QPushButton(QStringLiteral("&Stop clip"), this);
  buttons->addWidget(playButton_);
  buttons->addWidget(stopButton_);
  buttons->addStretch(1);
  layout->addLayout(buttons);

  position_ = new QSlider(Qt::Horizontal, this);
  position_->setRange(0, kSliderSteps);
  // Disabled until a clip is running; refresh enables it.
  position_->setEnabled(false);
  layout->addWidget(position_);
  auto* times = new QHBoxLayout();
  positionText_ = new QLabel(this);
  remainingText_ = new QLabel(this);
  playbackState_ = new QLabel(this);
  times->addWidget(positionText_);
  times->addStretch(1);
  times->addWidget(playbackState_);
  times->addStretch(1);
  times->addWidget(remainingText_);
  layout->addLayout(times);
  auto* hint = new QLabel(
      QStringLiteral("The Didi's playback status (position and remaining) that the plug-in's "
                     "coming-next countdown follows."),
      this);
  hint->setWordWrap(true);
  layout->addWidget(hint);
  layout->addStretch(1);

  // The clock is thread-safe; the countdown reads it on the global queue.
  connect(playButton_, &QPushButton::clicked, this, [this] { playOrPause(); });
  connect(stopButton_, &QPushButton::clicked, this, [this] { stopClip(); });
  // sliderMoved fires only while the user drags the handle, so the slider values that refresh sets
  // never seek.
  connect(position_, &QSlider::sliderMoved, this, [this](int step) { seek(step); });
  refresh();
}

void PlaybackPanel::setClock(PlaybackClock* clock) {
  clock_ = clock;
}

void PlaybackPanel::playOrPause() {
  if (!clock_) return;
  // A fresh clip starts when none is loaded or the loaded one has ended and its status is gone.
  // Otherwise the button toggles between pause and resume.
  if (!clipLoaded_ || !clock_->statusDictionary()) {
    clock_->play(clipLength_->value());
    clipLoaded_ = true;
    playing_ = true;
  } else if (playing_) {
    clock_->pause();
    playing_ = false;
  } else {
    clock_->resume();
    playing_ = true;
  }
  refresh();
}

void PlaybackPanel::stopClip() {
  if (!clock_) return;
  clock_->clear();
  clipLoaded_ = false;
  playing_ = false;
  refresh();
}

void PlaybackPanel::seek(int step) {
  if (!clock_ || !clipLoaded_) return;
  const double length = clipLength_->value();
  // The spin box is disabled while a clip runs, so its value is the clip's length: step 500 of a
  // 60 s clip seeks to 30 s.
  clock_->seek(length * step / kSliderSteps);
  refresh();
}

void PlaybackPanel::refresh() {
  // With no clock or no status, every number read below is 0.
  const auto status = clock_ ? clock_->statusDictionary() : std::nullopt;
  const auto number = [&](const char* key) {
    const auto* v = status ? status->if_contains(key) : nullptr;
    return v && v->is_number() ? v->to_number<double>() : 0.0;
  };
  const bool running = status.has_value();
  if (!running && clipLoaded_) {
    playing_ = false;  // the clip has ended
  }
  const double position = number("position");
  const double remaining = number("remaining");
  // The length comes from the status rather than the spin box, so fixed numbers set by a script
  // place the slider too; position 15 and remaining 45 give step 250.
  const double length = position + remaining;
  clipLength_->setEnabled(!running);
  position_->setEnabled(running);
  // The slider is left alone while the user holds the handle, so a timer tick does not move it
  // under the mouse. The blocker keeps setValue from emitting any signal.
  if (!position_->isSliderDown()) {
    const QSignalBlocker block(position_);
    position_->setValue(length > 0 ? static_cast<int>(position / length * kSliderSteps) : 0);
  }
  positionText_->setText(QStringLiteral("Position %1").arg(clockText(position)));
  remainingText_->setText(QStringLiteral("Remaining %1").arg(clockText(remaining)));
  playButton_->setText(playing_ ? QStringLiteral("&Pause") : QStringLiteral("&Play"));
  playbackState_->setText(!clipLoaded_ ? QStringLiteral("Nothing playing")
                          : !running   ? QStringLiteral("Clip ended")
                          : playing_   ? QStringLiteral("Playing")
                                       : QStringLiteral("Paused"));
}
