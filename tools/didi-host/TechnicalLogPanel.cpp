/*
 * Builds the technical log panel: a bold title and a clear button above a three-column tree of
 * time, level and message, to which append adds one row per plug-in log line. append turns the
 * level into a label and a problem flag through levelLook, colours the row by that flag or by
 * level 2, marks notify lines with a warning icon, then trims the oldest rows beyond kMaxLines.
 * The clear button is wired straight to the tree's own clear, so the panel keeps no state of its
 * own besides the tree.
 */
#include "TechnicalLogPanel.h"

#include <QBrush>
#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Row cap: adding the 5001st row deletes row 0, so the tree never holds more than 5000 rows.
constexpr int kMaxLines = 5000;

struct LevelLook {
  const char* name;
  bool problem;
};
// Only levels 0 and 1 are problems; any value other than 0, 1 or 2, negative ones included, falls
// to "Info", so level 7 shows as "7 Info" in grey.
LevelLook levelLook(int level) {
  switch (level) {
    case 0:
      return {"Unsupported", true};
    case 1:
      return {"Failure", true};
    case 2:
      return {"Connection", false};
    default:
      return {"Info", false};
  }
}

}  // namespace

TechnicalLogPanel::TechnicalLogPanel(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* header = new QHBoxLayout();
  auto* title = new QLabel(QStringLiteral("Technical log"), this);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  auto* clear = new QPushButton(QStringLiteral("C&lear log"), this);
  header->addWidget(title, 1);
  header->addWidget(clear);
  layout->addLayout(header);
  log_ = new QTreeWidget(this);
  log_->setColumnCount(3);
  log_->setHeaderLabels(
      {QStringLiteral("Time"), QStringLiteral("Level"), QStringLiteral("Message")});
  log_->setRootIsDecorated(false);
  log_->setUniformRowHeights(true);
  log_->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  log_->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  log_->header()->setStretchLastSection(true);
  layout->addWidget(log_, 1);
  connect(clear, &QPushButton::clicked, log_, &QTreeWidget::clear);
}

void TechnicalLogPanel::append(const std::string& line, int level, bool notify) {
  const auto look = levelLook(level);
  const QString text = QString::fromStdString(line);
  auto* item =
      new QTreeWidgetItem({QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss.zzz")),
                           QStringLiteral("%1 %2").arg(level).arg(QLatin1String(look.name)), text});
  // Problem rows get dark red, bold text on a pale red background in all three columns; level 2 is
  // checked by number and only recoloured blue, and every other level is grey.
  if (look.problem) {
    const QColor problem(0xb0, 0x1e, 0x1e);
    QFont font = item->font(2);
    font.setBold(true);
    for (int c = 0; c < 3; ++c) {
      item->setForeground(c, problem);
      item->setBackground(c, QColor(0xfd, 0xe8, 0xe6));
      item->setFont(c, font);
    }
  } else if (level == 2) {
    for (int c = 0; c < 3; ++c) item->setForeground(c, QColor(0x1d, 0x4e, 0x89));
  } else {
    for (int c = 0; c < 3; ++c) item->setForeground(c, QColor(0x55, 0x55, 0x55));
  }
  if (notify) {
    item->setIcon(1, style()->standardIcon(QStyle::SP_MessageBoxWarning));
    item->setToolTip(1, QStringLiteral("The plug-in asks that the operator be told."));
  }
  // The full message also goes in the tooltip, since the stretched last column may cut a long line
  // short.
  item->setToolTip(2, text);
  log_->addTopLevelItem(item);
  while (log_->topLevelItemCount() > kMaxLines) delete log_->takeTopLevelItem(0);
  // Scrolling comes after trimming so that the new row, which is never the one removed, is the one
  // shown.
  log_->scrollToItem(item);
}
