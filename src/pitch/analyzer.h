#pragma once
// The concert-pitch analyzer: estimates the A4 frequency a recording was tuned to from
// the median deviation of its pitched frames from the equal-tempered grid at 440 Hz,
// and names the nearest of ten reference tunings. Stateless: any thread may call any
// function here, several at once; each runs entirely on its caller's thread.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "pitch/frame_pitch.h"

namespace lumirel {

struct PitchAnalysis {
  double kammerton_hz = 0.0;  // 440 * 2^(offset_cents / 1200)
  double offset_cents = 0.0;  // median deviation, strictly inside +-45
  double confidence = 0.0;    // 0 to 1, from the spread of the deviations
  std::size_t n_pitches = 0;  // frames whose deviation was kept
  std::string nearest_tuning;
};

struct TuningReference {
  double hz;
  std::string_view name;
};

// The order decides ties: on equal distances the earlier row is the nearest.
inline constexpr std::array<TuningReference, 10> TUNING_REFERENCES{{
    {415.0, "Barock (415 Hz)"},
    {428.7, "Orvanta (428.7 Hz)"},
    {430.0, "Klassisch-romantisch (430 Hz)"},
    {432.0, "Verdi-Stimmung (432 Hz)"},
    {435.0, "Französisch historisch (435 Hz)"},
    {440.0, "ISO Standard (440 Hz)"},
    {441.0, "Orchester-hoch (441 Hz)"},
    {442.0, "Europäisch hoch (442 Hz)"},
    {443.0, "Berliner Philharmoniker (443 Hz)"},
    {444.0, "Brillant (444 Hz)"},
}};

inline constexpr std::string_view kAnalyzerTag = "[Analyzer]";
inline constexpr std::string_view kNotEnoughAudioText = "Not enough audio data for analysis";
inline constexpr std::string_view kNoPitchedContentText = "No pitched content detected";
inline constexpr std::string_view kCannotOpenFilePrefix = "Cannot open file: ";
inline constexpr std::string_view kProbeErrorPrefix = "Probe error: ";
inline constexpr std::string_view kNoTrackText = "No track";
inline constexpr std::string_view kDecoderErrorPrefix = "Decoder error: ";
inline constexpr std::string_view kDecodeErrorPrefix = "Decode error: ";

// Decodes up to max_seconds of the file (the middle stretch when the length is known)
// to mono and analyses it. Blocks for the decoding; fails with one of the texts above.
Result<PitchAnalysis> analyze_audio_file(const std::string& path, double max_seconds);

// Analyses mono samples (full scale 1.0) at sample_rate Hz. Prints the two progress
// lines; fails with kNotEnoughAudioText or kNoPitchedContentText. The method changes
// the speed only, never the result.
Result<PitchAnalysis> analyze_concert_pitch(std::span<const float> samples, double sample_rate,
                                            DifferenceMethod method = DifferenceMethod::fast);

// One entry per analysis frame (4096 samples, hop 2048): the frame's kept deviation in
// cents, or nothing.
std::vector<std::optional<double>> frame_deviations(std::span<const float> samples,
                                                    double sample_rate,
                                                    DifferenceMethod method = DifferenceMethod::fast);

// The statistics over kept deviations (not empty, any order): median, quartile spread,
// confidence and nearest tuning.
PitchAnalysis summarize_deviations(std::vector<double> deviations_cents);

// The row of TUNING_REFERENCES nearest to hz, the earlier one on a tie.
const TuningReference& nearest_tuning_reference(double hz) noexcept;

// 1200 * log2(target / source): the shift in cents that carries source to target.
double cents_between(double source_hz, double target_hz) noexcept;

// Appends the record as one compact JSON object, keys in field order; numbers that are
// not finite become null.
void serialize_pitch_analysis(const PitchAnalysis& analysis, std::string& out);

// The analysis command's answer text.
std::string pitch_analysis_to_json(PitchAnalysis analysis);

}  // namespace lumirel
