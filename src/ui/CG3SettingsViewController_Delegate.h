#pragma once
// What the settings page asks of its owner, the plug-in: its connection tests. Called on the
// main thread only. Free of any toolkit type, so that the plug-in's logic builds without one.
#include "client/ConnectionAttempt.h"

class CG3SettingsViewController_Delegate {
 public:
  virtual ~CG3SettingsViewController_Delegate() = default;

  // Stop, then start communication with the CG server (the connection test); `onOutcome` hears,
  // once and on any thread, how the attempt that the start makes ends.
  virtual void reconnectToCGServer(ConnectionAttemptHandler onOutcome) = 0;
  virtual void stopCommunication() = 0;

  // The backup CG server of a main and backup pair; an owner without one keeps this.
  // Stop, then start communication with the backup alone (its own test); `onOutcome` as above.
  virtual void reconnectToBackupServer(ConnectionAttemptHandler onOutcome) {
    if (onOutcome) onOutcome(ConnectionAttemptOutcome::NoAddress);
  }
};
