#pragma once
// One CG server's row on the settings page: its status (image, text, the detail under it and,
// where the page has one, the server's version), its connection settings (address, port,
// password, and why a port was refused) and its test button. The page has one for the main
// server and one for the backup; each reads one SettingsViewModel.
//
// The widgets come from the page's view by object name, the row's prefix in front: "" finds
// statusImage, statusText, statusDetail, serverVersion, hostField, portField, portError,
// passwordField, testButton; "backup" finds backupStatusImage, backupStatusText, and so on. A
// missing widget is left out. Main thread only.
#include <functional>
#include <optional>
#include <string>

#include <QImage>
#include <QPointer>

#include "ui/OperatorWording.h"
#include "ui/SettingsViewModel.h"

class QLabel;
class QLineEdit;
class QObject;
class QPushButton;
class QSpinBox;
class QWidget;

class ServerRow {
 public:
  static constexpr int kStatusImageSize = 32;

  ServerRow(QWidget* view, const std::string& prefix, wording::ServerWords words);

  const wording::ServerWords& words() const { return words_; }
  QPushButton* testButton() const { return testButton_.data(); }

  // `edited` runs when the person leaves a field or presses Return in it; `test` when the test
  // button is pushed. Both while `context` lives.
  void connect(QObject* context, std::function<void()> edited, std::function<void()> test);

  // Shows `status`: the image (by name, from `images`), the status text, the detail (see
  // wording::statusDetail) and the server's version while connected.
  void showStatus(const SettingsViewModel::Status& status, bool stoppedAfterTest,
                  const std::function<QImage(const std::string&)>& images);
  // Shows that the page has nothing to show of this server (no view-model).
  void showNoClient(const std::function<QImage(const std::string&)>& images);
  // Shows the settings in the fields; a field the person is editing keeps its text until it is
  // committed.
  void showSettings(const SettingsViewModel::Settings& settings);
  // Writes what the person changed to `model`; fields left as they were are not written back.
  // A port outside 1..65535 is refused: the stored one stays, and the row says why until the
  // next edit.
  void commitEdits(SettingsViewModel& model);
  // Moves the keyboard focus to the test button, which commits an edit in progress.
  void focusTestButton();

 private:
  const wording::ServerWords words_;
  QPointer<QLabel> statusImage_;
  QPointer<QLabel> statusText_;
  QPointer<QLabel> statusDetail_;
  QPointer<QLabel> serverVersion_;
  QPointer<QLineEdit> hostField_;
  QPointer<QSpinBox> portField_;
  QPointer<QLabel> portError_;
  QPointer<QLineEdit> passwordField_;
  QPointer<QPushButton> testButton_;
  std::optional<int> refusedPort_;
};
