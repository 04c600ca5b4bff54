#pragma once
// The settings page's tests see each connection-test alert the page shows: recorded, then
// answered with its first button from inside its own modal loop (a click queued now runs once
// the loop is up), as a person would dismiss it.
#include <vector>

#include <QAbstractButton>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>

#include "ui/CG3SettingsViewController.h"

struct Alert {
  QString title;
  QString text;
  QString informativeText;
  QStringList buttons;
};

// The hook that records into `alerts` (which must outlive the page's alerts) and dismisses.
inline CG3SettingsViewController::AlertHook recordAndDismissAlerts(std::vector<Alert>& alerts) {
  return [&alerts](QMessageBox& alert) {
    Alert seen{alert.windowTitle(), alert.text(), alert.informativeText(), {}};
    for (auto* button : alert.buttons()) seen.buttons << button->text();
    alerts.push_back(seen);
    QPointer<QMessageBox> box(&alert);
    QMetaObject::invokeMethod(
        &alert,
        [box] {
          if (box && !box->buttons().isEmpty()) box->buttons().front()->click();
        },
        Qt::QueuedConnection);
  };
}
