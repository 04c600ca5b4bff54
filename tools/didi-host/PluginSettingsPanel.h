#pragma once
// The host window's tab for the plug-in's settings page, with the host's Apply button under a
// note of what it does. The page comes from the plug-in; Apply is the host's: the window hands
// the page's settings to the plug-in, which reconnects with them, and saves them. GUI thread.
#include <functional>

#include <QWidget>

class PluginSettingsPanel final : public QWidget {
 public:
  // `apply`: the person pressed Apply.
  PluginSettingsPanel(std::function<void()> apply, QWidget* parent);

  // Shows the plug-in's settings page above the button, or, for null, a note that the plug-in
  // offers none. The panel becomes the page's parent.
  void showPage(QWidget* page);
};
