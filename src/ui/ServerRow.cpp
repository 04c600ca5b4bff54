/*
 * Binds one server's row widgets, found by prefixed object name, to a SettingsViewModel.
 * showStatus and showSettings copy the model's state into the widgets. connect sends field edits
 * and the test button to the caller, which is expected to call commitEdits; commitEdits writes
 * changed fields back and then shows the stored settings again. Each field tracks the person's
 * edits: the line edits through their modified flag, the spin box through its "edited" property.
 * showSettings leaves a field alone while it carries that mark. A refused port stays in
 * refusedPort_ and is explained through wording::portError until a valid port is committed.
 */
#include "ui/ServerRow.h"

#include <limits>

#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QWidget>

namespace {

QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

// "statusImage" for the main row, "backupStatusImage" for the backup's.
QString objectName(const std::string& prefix, const char* name) {
  QString result = QString::fromLatin1(name);
  if (prefix.empty()) return result;
  // The first letter is capitalised so the prefix joins in camel case. Every name passed here is a
  // non-empty literal, so result[0] exists.
  result[0] = result[0].toUpper();
  return qs(prefix) + result;
}

template <typename Widget>
QPointer<Widget> find(QWidget* view, const std::string& prefix, const char* name) {
  // With a null view every widget pointer is null, and each method skips widgets it lacks.
  return view ? view->findChild<Widget*>(objectName(prefix, name)) : nullptr;
}

}  // namespace

ServerRow::ServerRow(QWidget* view, const std::string& prefix, wording::ServerWords words)
    : words_(words),
      statusImage_(find<QLabel>(view, prefix, "statusImage")),
      statusText_(find<QLabel>(view, prefix, "statusText")),
      statusDetail_(find<QLabel>(view, prefix, "statusDetail")),
      serverVersion_(find<QLabel>(view, prefix, "serverVersion")),
      hostField_(find<QLineEdit>(view, prefix, "hostField")),
      portField_(find<QSpinBox>(view, prefix, "portField")),
      portError_(find<QLabel>(view, prefix, "portError")),
      passwordField_(find<QLineEdit>(view, prefix, "passwordField")),
      testButton_(find<QPushButton>(view, prefix, "testButton")) {
  // showStatus scales each image to this same size.
  if (statusImage_) statusImage_->setFixedSize(kStatusImageSize, kStatusImageSize);
  // The field shows whatever port is stored, valid or not; an edit outside the valid ports is
  // refused when it is committed, with the reason beside it.
  if (portField_) {
    // Without this, QSpinBox's default range of 0 to 99 would clamp a stored port such as 5000.
    portField_->setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
  }
  if (portError_) {
    portError_->setStyleSheet(QStringLiteral("color: #b00020;"));
    portError_->setWordWrap(true);
    // The error label stays hidden until showSettings finds something to say.
    portError_->hide();
  }
  if (passwordField_) passwordField_->setEchoMode(QLineEdit::Password);
}

void ServerRow::connect(QObject* context, std::function<void()> edited,
                        std::function<void()> test) {
  // Edits are committed when the field is left or Return is pressed (and before a test).
  if (hostField_) QObject::connect(hostField_, &QLineEdit::editingFinished, context, edited);
  if (portField_) {
    // Only what the person changes counts as an edit (showSettings blocks the box's signals).
    QObject::connect(portField_, &QSpinBox::valueChanged, context,
                     [field = portField_] { field->setProperty("edited", true); });
    QObject::connect(portField_, &QSpinBox::editingFinished, context, edited);
  }
  if (passwordField_) {
    QObject::connect(passwordField_, &QLineEdit::editingFinished, context, edited);
  }
  if (testButton_) QObject::connect(testButton_, &QPushButton::clicked, context, std::move(test));
}

void ServerRow::showStatus(const SettingsViewModel::Status& status, bool stoppedAfterTest,
                           const std::function<QImage(const std::string&)>& images) {
  if (statusImage_) {
    const std::string image = wording::statusImageName(status);
    statusImage_->setPixmap(QPixmap::fromImage(images(image).scaled(
        kStatusImageSize, kStatusImageSize, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    statusImage_->setToolTip(qs(wording::statusImageDescription(image)));
  }
  if (statusText_) statusText_->setText(qs(status.text));
  if (statusDetail_) {
    statusDetail_->setText(qs(wording::statusDetail(status, words_, stoppedAfterTest)));
  }
  if (serverVersion_) {
    serverVersion_->setText(QStringLiteral("CG server version %1").arg(qs(status.serverVersion)));
    // The version text is always set, but it is shown only when connected and the server reported
    // a version.
    serverVersion_->setVisible(status.connected && !status.serverVersion.empty());
  }
}

void ServerRow::showNoClient(const std::function<QImage(const std::string&)>& images) {
  SettingsViewModel::Status none;
  none.text = "Not Connected";
  // A default Status counts as configured, so the detail from statusDetail is replaced at once by
  // the no-client sentence.
  showStatus(none, false, images);
  if (statusDetail_) statusDetail_->setText(QStringLiteral("No CG server client."));
}

void ServerRow::showSettings(const SettingsViewModel::Settings& settings) {
  const QString hostName = qs(settings.hostName);
  // isModified stays true while the person types, so their text survives a refresh. The text
  // comparison also skips setText when the text is already the same.
  if (hostField_ && !hostField_->isModified() && hostField_->text() != hostName) {
    hostField_->setText(hostName);
  }
  if (portField_ && !portField_->property("edited").toBool()) {
    // The blocker keeps this programmatic value from setting the "edited" flag.
    const QSignalBlocker block(portField_);
    portField_->setValue(settings.portNumber);
  }
  if (portError_) {
    // For example, with 5000 stored and 70000 typed, commitEdits records 70000 and clears the
    // flag. This call then puts 5000 back in the field and shows why 70000 was refused.
    const QString error = qs(wording::portError(refusedPort_, settings.portNumber));
    portError_->setText(error);
    portError_->setVisible(!error.isEmpty());
  }
  const QString password = qs(settings.password);
  if (passwordField_ && !passwordField_->isModified() && passwordField_->text() != password) {
    passwordField_->setText(password);
  }
}

void ServerRow::commitEdits(SettingsViewModel& model) {
  if (hostField_ && hostField_->isModified()) {
    // The host is trimmed of surrounding whitespace before it is stored.
    model.setHostName(hostField_->text().trimmed().toStdString());
    hostField_->setModified(false);
  }
  if (portField_ && portField_->property("edited").toBool()) {
    const int port = portField_->value();
    if (port < wording::kMinimumPort || port > wording::kMaximumPort) {
      // Refused: the stored port stays, and the row says why.
      refusedPort_ = port;
    } else {
      refusedPort_.reset();
      // A port equal to the stored one is not written back.
      if (port != model.settings().portNumber) model.setPortNumber(port);
    }
  }
  // The flag is cleared whether the port was accepted or refused, so the showSettings below
  // replaces a refused value with the stored one.
  if (portField_) portField_->setProperty("edited", false);
  if (passwordField_ && passwordField_->isModified()) {
    model.setPassword(passwordField_->text().toStdString());
    passwordField_->setModified(false);
  }
  // The fields are refreshed from the model, so they show what was actually stored, along with any
  // port error.
  showSettings(model.settings());
}

void ServerRow::focusTestButton() {
  if (testButton_) testButton_->setFocus(Qt::OtherFocusReason);
}
