#pragma once
// Whole lines to one stream from many threads: each line is written and flushed under one
// mutex, so replies and events never interleave within a line.
#include <cstdio>
#include <mutex>
#include <string>

class LineWriter {
 public:
  explicit LineWriter(std::FILE* stream) : stream_(stream) {}
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // Writes `text` followed by a newline (text may itself hold several lines).
  void writeLine(const std::string& text);

 private:
  std::FILE* stream_;
  std::mutex mutex_;
};
