#pragma once
// Records the console lines written while it lives (a console sink), for tests that check what
// the code under test logged. Lines are recorded from any thread.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class ConsoleCapture {
 public:
  ConsoleCapture();
  ~ConsoleCapture();
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  std::vector<std::string> lines() const;
  bool contains(std::string_view substring) const;
  // How many lines contain `substring`.
  std::size_t count(std::string_view substring) const;
  // Waits until a line containing `substring` has been recorded, or the timeout passes.
  bool waitFor(std::string_view substring,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  void clear();

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::uint64_t sinkId_ = 0;
};
