/*
 * Lays the panel out as a vertical stack whose only first row is the note beside the Apply button.
 * showPage later inserts the plug-in's page, or a placeholder, above that row.
 */
#include "PluginSettingsPanel.h"

#include <utility>

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

PluginSettingsPanel::PluginSettingsPanel(std::function<void()> apply, QWidget* parent)
    : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  auto* buttons = new QHBoxLayout();
  auto* note = new QLabel(
      QStringLiteral("Apply hands the page's settings to the plug-in, which reconnects with "
                     "them, and saves them."),
      this);
  note->setWordWrap(true);
  auto* applyButton = new QPushButton(QStringLiteral("Appl&y"), this);
  buttons->addWidget(note, 1);
  buttons->addWidget(applyButton);
  layout->addLayout(buttons);
  // The callback is moved into the lambda, which keeps it for as long as the connection lives.
  connect(applyButton, &QPushButton::clicked, this, [apply = std::move(apply)] { apply(); });
}

void PluginSettingsPanel::showPage(QWidget* page) {
  auto* layout = static_cast<QVBoxLayout*>(this->layout());
  if (page) {
    // Index 0 puts the page above the buttons, and stretch 1 gives it the spare height.
    layout->insertWidget(0, page, 1);
  } else {
    auto* none = new QLabel(QStringLiteral("The plug-in offers no settings page."), this);
    none->setAlignment(Qt::AlignCenter);
    layout->insertWidget(0, none, 1);
  }
}
