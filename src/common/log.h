#pragma once
// The system's diagnostic lines: progress on standard output, failures on standard
// error, each a whole line beginning with its component tag. No levels, no files.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace lumirel::log {

enum class Stream { out, err };

// Receives whole lines (without the newline). Must be thread-safe: any thread logs.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(Stream stream, std::string_view line) = 0;
};

// Writes a progress line to standard output, flushed at once. Thread-safe.
void out(std::string_view line);
// Writes a failure line to standard error, flushed at once. Thread-safe.
void err(std::string_view line);

// Replaces the process-wide sink; returns the previous one. nullptr restores the
// standard streams.
std::shared_ptr<Sink> set_sink(std::shared_ptr<Sink> sink);

struct Line {
  Stream stream;
  std::string text;
  bool operator==(const Line&) const = default;
};

// Keeps every line it receives, for tests.
class RecordingSink : public Sink {
 public:
  void write(Stream stream, std::string_view line) override;
  std::vector<Line> lines() const;
  std::vector<std::string> out_lines() const;
  std::vector<std::string> err_lines() const;
  bool contains(std::string_view text) const;  // some line equals text exactly
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

// Swaps a recorder in for its lifetime and restores the previous sink afterwards.
class ScopedCapture {
 public:
  ScopedCapture();
  ~ScopedCapture();
  ScopedCapture(const ScopedCapture&) = delete;
  ScopedCapture& operator=(const ScopedCapture&) = delete;

  RecordingSink& sink() { return *recorder_; }
  std::vector<Line> lines() const { return recorder_->lines(); }
  std::vector<std::string> out_lines() const { return recorder_->out_lines(); }
  std::vector<std::string> err_lines() const { return recorder_->err_lines(); }
  bool contains(std::string_view text) const { return recorder_->contains(text); }

 private:
  std::shared_ptr<RecordingSink> recorder_;
  std::shared_ptr<Sink> previous_;
};

}  // namespace lumirel::log
