#pragma once
// The host window's technical log: every line the plug-in writes to it, with its time and
// level. Problems (levels 0 and 1) stand out, connection lines are told apart from the rest, and
// a line the plug-in asks the operator be told of carries a warning sign. It keeps the most
// recent lines only, so that a long session does not grow without bound. GUI thread.
#include <string>

#include <QWidget>

class QTreeWidget;

class TechnicalLogPanel final : public QWidget {
 public:
  explicit TechnicalLogPanel(QWidget* parent);

  // A line of the plug-in's technical log (level: 0 unsupported, 1 failure, 2 connection, 3
  // info); scrolls to it.
  void append(const std::string& line, int level, bool notify);
  QTreeWidget* view() const { return log_; }

 private:
  QTreeWidget* log_;
};
