/*
 * Measures the concert pitch of a local file chosen by extension. Lossy names are refused, m4a and
 * aac are decoded by the native reader and mixed to mono here, and every other name goes to the
 * analyzer's file path. analyze_local_file_within runs the same work on its own thread and polls a
 * shared SourceReads so that a stuck read ends the wait. Its promise and SourceReads sit in shared
 * pointers the thread also holds.
 */
#include "local/local_analysis.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <future>
#include <limits>
#include <memory>
#include <vector>

#include "audio/mf_decoder.h"
#include "common/log.h"
#include "common/source_reads.h"
#include "common/utf8_text.h"
#include "local/file_extension.h"
#include "local/folder_scan.h"
#include "platform/threads/task.h"
#include "platform/threads/thread.h"

namespace lumirel {

namespace {

// Turns a duration into a sample count: NaN, zero and negatives give 0, values at or past the
// size_t range saturate, and 10 s at 44100 Hz gives 441000.
std::size_t window_samples(double seconds, std::uint32_t rate) {
  double r = seconds * rate;
  if (!(r > 0)) return 0;
  if (r >= static_cast<double>(std::numeric_limits<std::size_t>::max())) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(r);
}

Result<PitchAnalysis> analyze_native(const std::string& path) {
  if (has_embedded_nul(path)) return fail(std::string(kMfCannotOpenFile) + std::strerror(ENOENT));
  Result<MfDecoder> opened = open_mf_decoder(path);
  if (!opened.ok()) return fail(std::move(opened).error());
  MfDecoder decoder = std::move(opened).value();
  const std::size_t wanted = window_samples(kLocalAnalysisSeconds, decoder.sample_rate);
  const std::size_t channels = decoder.channels;

  std::vector<float> mono;
  while (mono.size() < wanted && channels > 0) {
    std::optional<std::vector<float>> block = read_mf_samples(decoder);
    if (!block) break;
    // Each frame's channels are averaged into one sample, so a stereo frame of 0.5 and -0.1 gives
    // 0.2. A partial frame at the end of a block is dropped, and reading stops mid-block once
    // `wanted` samples are held.
    for (std::size_t f = 0; f + channels <= block->size() && mono.size() < wanted; f += channels) {
      float sum = 0.0f;
      for (std::size_t c = 0; c < channels; ++c) sum += (*block)[f + c];
      mono.push_back(sum / static_cast<float>(channels));
    }
  }
  char line[128];
  std::snprintf(line, sizeof line, "[Analyzer/Native] Collected %.1fs mono @ %.0fHz",
                static_cast<double>(mono.size()) / decoder.sample_rate, static_cast<double>(decoder.sample_rate));
  log::out(line);
  return analyze_concert_pitch(mono, decoder.sample_rate);
}

}  // namespace

Result<PitchAnalysis> analyze_local_file(const std::string& path) {
  std::optional<std::string_view> ext = file_name_extension(final_component(path));
  // The extension is lowered only for matching; the lossy text keeps it as written, so "A.MP3"
  // reports MP3.
  const std::string lowered = ext ? ascii_lowercase(*ext) : std::string();
  if (ext && is_lossy_extension(lowered)) return fail(lossy_format_text(*ext));
  if (ext && is_native_extension(lowered)) return analyze_native(path);

  Result<PitchAnalysis> analysis = has_embedded_nul(path)
                                       ? Result<PitchAnalysis>(fail(std::string(kCannotOpenFilePrefix) +
                                                                    std::strerror(ENOENT)))
                                       : analyze_audio_file(path, kLocalAnalysisSeconds);
  // Only this path logs its failure; the lossy refusal and the native path return theirs unlogged.
  if (!analysis.ok()) log::err(std::string(kLocalTag) + " Analyzer failed: " + analysis.error());
  return analysis;
}

std::string local_analysis_not_answering_text(std::chrono::milliseconds read_wait) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(read_wait).count();
  return "Die Datei antwortet nicht: ein Lesen wartet seit " + std::to_string(seconds) + " s";
}

Result<PitchAnalysis> analyze_local_file_within(const std::string& path, std::chrono::milliseconds read_wait) {
  // Shared with the thread, which may outlive this call.
  auto reads = std::make_shared<SourceReads>();
  auto answer = std::make_shared<std::promise<Result<PitchAnalysis>>>();
  std::future<Result<PitchAnalysis>> answered = answer->get_future();
  // The lambda copies path and both shared pointers, so they stay alive after an early return
  // here. The watch ties this thread's file reads to `reads`, whose current() the loop below
  // compares with read_wait.
  Result<ThreadHandle> thread = spawn_thread("analyze_local_file", [reads, answer, path] {
    const SourceReads::OnThisThread watch(reads.get());
    try {
      answer->set_value(analyze_local_file(path));
    } catch (...) {
      answer->set_value(fail("Task: " + detail::describe_failed_job("analyze_local_file", std::current_exception())));
    }
  });
  if (!thread.ok()) return fail("Task: job analyze_local_file could not start: " + thread.error());
  constexpr std::chrono::milliseconds kLook{50};
  // Looks every 50 ms, so a stuck read is noticed within about 50 ms of reaching read_wait. An
  // analysis whose reads each return in time is waited for however long it runs.
  while (answered.wait_for(kLook) != std::future_status::ready) {
    if (reads->current() >= read_wait) {
      // Detached rather than joined: the thread stays in its read, and its later set_value lands
      // in the shared promise that nobody reads any more.
      thread->detach();
      log::err(std::string(kLocalTag) + " Analyzer: a read of the file waits for " +
               std::to_string(read_wait.count()) + " ms — left to end by itself");
      return fail(local_analysis_not_answering_text(read_wait));
    }
  }
  thread->join();
  return answered.get();
}

}  // namespace lumirel
