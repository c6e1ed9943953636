#pragma once
// Events from the native side to the page. The page subscribes with
// "plugin:event|listen" (an event name and a callback id of its own) and gets an event
// id; every emit of that event then calls the page's deliver function once per
// listener, on the UI thread, with the callback id and the payload as arguments.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/events/event_sink.h"

namespace lumirel::shell {

// A channel of one page document to one of its callbacks (a download's progress). The
// page numbers its callbacks afresh in every document, so a channel names its document
// too: once another document is shown, its messages are dropped.
struct Channel {
  std::int64_t callback_id = 0;
  std::uint64_t document = 0;
};

class EventHub : public EventSink, public std::enable_shared_from_this<EventHub> {
 public:
  // Runs a closure on the UI thread (now, when called there; later from elsewhere).
  using Post = std::function<void(std::function<void()>)>;
  // Calls the page's deliver function; UI thread only.
  using Deliver = std::function<void(std::int64_t callback_id, const std::string& payload_json)>;

  // Connects the hub to the window once it exists; until then emits are refused. Any thread.
  void attach(Post post, Deliver deliver);

  // Any thread. Posts the delivery to the UI thread and returns at once. Fails when no
  // window is attached or the payload is not one JSON value. The hub must be owned by a
  // shared_ptr: a delivery still queued when it goes is dropped.
  Result<void> emit(std::string_view event, std::string_view payload_json) override;

  // UI thread only: a channel of the document shown now to its callback `callback_id`.
  Channel open_channel(std::int64_t callback_id) const;
  // Any thread: false once the channel's document has been replaced, for work done for
  // it to stop.
  bool channel_open(const Channel& channel) const;
  // Any thread. Hands one message of a channel to its callback on the UI thread, after
  // everything posted before it, unless its document has gone by then; returns at once.
  // Fails like emit.
  Result<void> send_to_channel(const Channel& channel, std::string_view payload_json);
  // Any thread: the number of the document shown now; every clear() starts a new one.
  std::uint64_t document() const { return document_.load(); }

  // UI thread only. Returns the new event id (counting from 1).
  std::uint32_t listen(std::string event, std::int64_t callback_id);
  // UI thread only. False when no such listener exists.
  bool unlisten(std::string_view event, std::uint32_t event_id);
  // UI thread only: a new page document starts with no listeners, and the channels of
  // the earlier ones are closed.
  void clear();
  std::size_t listener_count(std::string_view event) const;

 private:
  void deliver_now(const std::string& event, const std::string& payload);
  Result<void> post(std::string_view payload_json, std::function<void(EventHub&, const std::string&)> work);

  struct Listener {
    std::string event;
    std::int64_t callback_id;
  };
  std::mutex mutex_;  // guards post_ and deliver_ (emit runs on any thread)
  Post post_;
  Deliver deliver_;
  // UI thread only.
  std::map<std::uint32_t, Listener> listeners_;
  std::uint32_t next_id_ = 1;
  std::atomic<std::uint64_t> document_{1};
};

}  // namespace lumirel::shell
