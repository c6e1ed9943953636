#include "ondemand/ondemand_decode_thread.h"

#include <optional>
#include <utility>

#include "audio/audio_decoder.h"
#include "audio/media_source_stream.h"
#include "common/log.h"
#include "ondemand/ondemand_download.h"
#include "playback/decode_loop.h"
#include "playback/playback_chain.h"

namespace lumirel {

namespace {

Result<void> decode(std::optional<ChunkSender>& sender, std::shared_ptr<const DownloadBuffer> data,
                    std::shared_ptr<const DownloadDone> done, PlaybackControl& control,
                    std::shared_ptr<const PlaybackControl> reader_control, double cents,
                    std::uint32_t output_rate, Clock& clock, DecodeStartReport* report) {
  auto reader = std::make_unique<DownloadReader>(std::move(data), std::move(done), std::move(reader_control), clock);
  Result<MediaSourceStream> stream = MediaSourceStream::create(std::move(reader));
  if (!stream.ok()) return fail(std::move(stream).error());
  // The address carries no reliable extension; the probe weighs the hint, it does not
  // force the format.
  Result<DecoderHandle> decoder = open_audio_decoder(std::move(stream).value(), "flac");
  if (!decoder.ok()) return fail(std::move(decoder).error());

  DecodeLoopParams params{cents, output_rate, playback_day_of_year(clock), report};
  DecodeLoopTexts texts{kOnDemandTag, DurationStyle::milliseconds};
  ChunkSender taken = std::move(*sender);
  sender.reset();
  return run_decode_loop(decoder.value(), std::move(taken), control, params, texts, clock);
}

}  // namespace

Result<void> decode_ondemand_track(ChunkSender sender, std::shared_ptr<const DownloadBuffer> data,
                                   std::shared_ptr<const DownloadDone> done,
                                   std::shared_ptr<PlaybackControl> control, double cents,
                                   std::uint32_t output_rate, Clock& clock,
                                   std::shared_ptr<DecodeStartReport> report) {
  std::optional<ChunkSender> held(std::move(sender));
  Result<void> result =
      decode(held, std::move(data), std::move(done), *control, control, cents, output_rate, clock, report.get());
  // An opening failure must not leave the playback reading as playing: the output
  // drains once the sending end is gone, then the playback reads as over.
  held.reset();
  // Printed before the playback reads as over, so whoever sees it end can read why.
  if (!result.ok()) log::err(std::string(kOnDemandEndedPrefix) + result.error());
  if (report) report->ended(result);
  control->finish();
  return result;
}

}  // namespace lumirel
