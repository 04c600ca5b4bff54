#pragma once
// What the settings page and the reference host show of a main and backup pair, free of any
// toolkit type and of the CG server client: the backup's connection as a server row shows one,
// whether the two servers are in step and what differs, and the step that copies the main
// server's states and texts to the backup. The plug-in gives its own (ServerPairViewModel); the
// page's tests give a scripted one.
//
// Threads: any. The owner of the pair tells the page when any of it changed
// (SettingsViewController::backupStatusDidChange).
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "ui/SettingsViewModel.h"

class PairViewModel {
 public:
  struct Step {
    // Both servers are connected with their project lists loaded, and have been compared since:
    // the differences below are that comparison's finding. Until then nothing is claimed.
    bool compared = false;
    // What the last comparison found, one line each; none while in step.
    std::vector<std::string> differences;
  };

  virtual ~PairViewModel() = default;

  // The backup's connection and settings, as a server row shows them: the same object for as
  // long as the settings name the same backup (or none; its status is then not configured, and
  // an address entered names one).
  virtual std::shared_ptr<SettingsViewModel> backup() const = 0;
  // True while the attribute table follows the backup (the main server is down, the backup up).
  virtual bool tableFollowsBackup() const = 0;
  virtual Step step() const = 0;
  // Sends the backup, on its own queue, the states and texts in which it differs from the main
  // server; how many commands went out (none unless compared). Never waits for them.
  virtual std::size_t bringBackupIntoStep() = 0;
};
