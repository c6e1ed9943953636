/*
 * Estimates the concert pitch of a recording. frame_deviations slides a frame of
 * kAnalysisFrameSamples over mono samples in half-frame hops and asks a FramePitchEstimator for
 * each frame's deviation in cents. analyze_concert_pitch keeps the frames that gave one, and
 * summarize_deviations reduces them to a median, an interquartile spread and a confidence.
 * analyze_audio_file feeds it a window read from a file, and the JSON writers render the result as
 * one object.
 */
#include "pitch/analyzer.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "common/json_number.h"
#include "common/log.h"
#include "pitch/analysis_window.h"

namespace lumirel {
namespace {

// Frames overlap by half, so each sample away from the two ends lies in two frames.
constexpr std::size_t kHopSamples = kAnalysisFrameSamples / 2;
// An interquartile spread of this many cents or more gives zero confidence.
constexpr double kFullSpreadCents = 50.0;

std::string format_fixed(const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

}  // namespace

double cents_between(double source_hz, double target_hz) noexcept {
  return 1200.0 * std::log2(target_hz / source_hz);
}

const TuningReference& nearest_tuning_reference(double hz) noexcept {
  // Row 0 is read before the loop, so the table must not be empty; on a tie the earlier row stays,
  // as only a strictly smaller distance replaces it.
  const TuningReference* nearest = &TUNING_REFERENCES[0];
  double nearest_distance = std::abs(nearest->hz - hz);
  for (const TuningReference& row : TUNING_REFERENCES) {
    const double distance = std::abs(row.hz - hz);
    if (distance < nearest_distance) {
      nearest = &row;
      nearest_distance = distance;
    }
  }
  return *nearest;
}

std::vector<std::optional<double>> frame_deviations(std::span<const float> samples,
                                                    double sample_rate,
                                                    DifferenceMethod method) {
  std::vector<std::optional<double>> deviations;
  if (samples.size() < kAnalysisFrameSamples) return deviations;
  // With a frame of F and 2F samples, this gives (2F − F)/(F/2) + 1 = 3 frames, at offsets 0, F/2
  // and F.
  deviations.reserve((samples.size() - kAnalysisFrameSamples) / kHopSamples + 1);
  FramePitchEstimator estimator(sample_rate, method);
  for (std::size_t offset = 0; offset + kAnalysisFrameSamples <= samples.size(); offset += kHopSamples) {
    deviations.push_back(estimator.deviation_cents(samples.subspan(offset, kAnalysisFrameSamples)));
  }
  return deviations;
}

PitchAnalysis summarize_deviations(std::vector<double> deviations_cents) {
  // The caller must pass at least one value; analyze_concert_pitch checks this before calling.
  assert(!deviations_cents.empty());
  std::sort(deviations_cents.begin(), deviations_cents.end());
  const std::size_t n = deviations_cents.size();
  // The upper of the two middle values when n is even.
  const double median = deviations_cents[n / 2];
  // Quartiles are taken by index, with no interpolation: for n = 5 the indices are 1, 2 (median)
  // and 3.
  const double lower_quartile = deviations_cents[n / 4];
  const double upper_quartile = deviations_cents[(3 * n) / 4];
  const double spread = upper_quartile - lower_quartile;

  PitchAnalysis analysis;
  // The median is measured against 440 Hz and converted back: +13.3 cents gives about 443.4 Hz.
  analysis.kammerton_hz = 440.0 * std::pow(2.0, median / 1200.0);
  analysis.offset_cents = median;
  analysis.n_pitches = n;
  // Confidence falls linearly with the spread: 25 cents gives 0.5, and 50 or more gives 0.
  analysis.confidence = std::max(0.0, 1.0 - std::min(std::abs(spread) / kFullSpreadCents, 1.0));
  analysis.nearest_tuning = std::string(nearest_tuning_reference(analysis.kammerton_hz).name);
  return analysis;
}

Result<PitchAnalysis> analyze_concert_pitch(std::span<const float> samples, double sample_rate,
                                            DifferenceMethod method) {
  // Fewer samples than one frame would yield no frames, so this fails before anything is logged.
  if (samples.size() < kAnalysisFrameSamples) return fail(std::string(kNotEnoughAudioText));
  log::out(std::string(kAnalyzerTag) + " Analyzing " +
           format_fixed("%.1f", static_cast<double>(samples.size()) / sample_rate) +
           "s of audio at " + format_fixed("%.0f", sample_rate) + " Hz");

  std::vector<double> kept;
  for (const std::optional<double>& deviation : frame_deviations(samples, sample_rate, method)) {
    if (deviation) kept.push_back(*deviation);
  }
  // Every frame gave no deviation, so there is nothing to summarise.
  if (kept.empty()) return fail(std::string(kNoPitchedContentText));

  PitchAnalysis analysis = summarize_deviations(std::move(kept));
  log::out(std::string(kAnalyzerTag) + " Kammerton: " + format_fixed("%.1f", analysis.kammerton_hz) +
           " Hz (" + format_fixed("%+.1f", analysis.offset_cents) + " cents from 440), confidence: " +
           format_fixed("%.0f", analysis.confidence * 100.0) + "%, " +
           std::to_string(analysis.n_pitches) + " pitches, nearest: " + analysis.nearest_tuning);
  return analysis;
}

Result<PitchAnalysis> analyze_audio_file(const std::string& path, double max_seconds) {
  Result<AnalysisWindow> window = read_analysis_window(path, max_seconds);
  // The window's failure texts pass through unchanged.
  if (!window.ok()) return fail(std::move(window).error());
  return analyze_concert_pitch(window->samples, static_cast<double>(window->sample_rate));
}

void serialize_pitch_analysis(const PitchAnalysis& analysis, std::string& out) {
  out += "{\"kammerton_hz\":";
  append_json_number(out, analysis.kammerton_hz);
  out += ",\"offset_cents\":";
  append_json_number(out, analysis.offset_cents);
  out += ",\"confidence\":";
  append_json_number(out, analysis.confidence);
  out += ",\"n_pitches\":";
  out += std::to_string(analysis.n_pitches);
  out += ",\"nearest_tuning\":";
  // Replacing invalid UTF-8 keeps the writer from throwing; the labels are valid anyway.
  out += nlohmann::json(analysis.nearest_tuning).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  out += '}';
}

std::string pitch_analysis_to_json(PitchAnalysis analysis) {
  std::string out;
  serialize_pitch_analysis(analysis, out);
  return out;
}

}  // namespace lumirel
