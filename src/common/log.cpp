/*
 * Routes diagnostic lines through one process-wide sink that can be swapped at run time; by
 * default it writes to standard output and standard error. out and err copy the current sink
 * pointer under sink_mutex and write outside that lock, so a sink replaced mid-write stays alive
 * until its write returns. RecordingSink keeps lines for tests, and ScopedCapture installs one and
 * restores the previous sink.
 */
#include "common/log.h"

#include <algorithm>
#include <cstdio>

namespace lumirel::log {
namespace {

class StandardStreamsSink : public Sink {
 public:
  void write(Stream stream, std::string_view line) override {
    std::FILE* f = stream == Stream::out ? stdout : stderr;
    // The lock keeps a line and its newline together when threads log at once.
    std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), f);
    std::fputc('\n', f);
    std::fflush(f);
  }

 private:
  std::mutex mutex_;
};

std::mutex sink_mutex;

std::shared_ptr<Sink>& current_sink() {
  static std::shared_ptr<Sink> sink = std::make_shared<StandardStreamsSink>();
  return sink;
}

// The copy holds the sink alive while writing, even if set_sink swaps it meanwhile.
std::shared_ptr<Sink> sink_snapshot() {
  std::lock_guard lock(sink_mutex);
  return current_sink();
}

}  // namespace

void out(std::string_view line) { sink_snapshot()->write(Stream::out, line); }
void err(std::string_view line) { sink_snapshot()->write(Stream::err, line); }

std::shared_ptr<Sink> set_sink(std::shared_ptr<Sink> sink) {
  if (!sink) sink = std::make_shared<StandardStreamsSink>();
  std::lock_guard lock(sink_mutex);
  // After the swap, `sink` holds the previous sink, which is returned.
  std::swap(current_sink(), sink);
  return sink;
}

void RecordingSink::write(Stream stream, std::string_view line) {
  std::lock_guard lock(mutex_);
  lines_.push_back({stream, std::string(line)});
}

std::vector<Line> RecordingSink::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<std::string> RecordingSink::out_lines() const {
  std::vector<std::string> result;
  // lines() copies under the lock, so filtering runs on a snapshot without holding mutex_.
  for (const Line& l : lines())
    if (l.stream == Stream::out) result.push_back(l.text);
  return result;
}

std::vector<std::string> RecordingSink::err_lines() const {
  std::vector<std::string> result;
  for (const Line& l : lines())
    if (l.stream == Stream::err) result.push_back(l.text);
  return result;
}

bool RecordingSink::contains(std::string_view text) const {
  auto all = lines();
  return std::any_of(all.begin(), all.end(), [&](const Line& l) { return l.text == text; });
}

void RecordingSink::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

// recorder_ is declared before previous_, so it exists before set_sink receives it.
ScopedCapture::ScopedCapture()
    : recorder_(std::make_shared<RecordingSink>()), previous_(set_sink(recorder_)) {}

// Nested captures must end in reverse order, or a later restore reinstates a finished recorder.
ScopedCapture::~ScopedCapture() { set_sink(previous_); }

}  // namespace lumirel::log
