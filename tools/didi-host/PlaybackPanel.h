#pragma once
// The host window's playback simulator, for the plug-in's coming-next countdown: the clip's
// length, play/pause and stop, a position slider, the position and the remaining time. It drives
// the host's PlaybackClock, whose status (position and remaining) the countdown follows. GUI
// thread.
#include <QWidget>

class PlaybackClock;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QSlider;

class PlaybackPanel final : public QWidget {
 public:
  explicit PlaybackPanel(QWidget* parent);

  // The clock to drive: the host's, which the window holds for as long as it lives; null while
  // no host is attached (the buttons then do nothing).
  void setClock(PlaybackClock* clock);
  // Shows the clock's status; the window calls this on every tick of its timer, since a playing
  // clip advances on its own.
  void refresh();

 private:
  void playOrPause();
  void stopClip();
  void seek(int step);

  PlaybackClock* clock_ = nullptr;
  QDoubleSpinBox* clipLength_;
  QPushButton* playButton_;
  QPushButton* stopButton_;
  QSlider* position_;
  QLabel* positionText_;
  QLabel* remainingText_;
  QLabel* playbackState_;
  bool clipLoaded_ = false;
  bool playing_ = false;
};
