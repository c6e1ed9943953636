/*
 * EventHub carries events from any thread to the UI thread. emit and send_to_channel check the
 * JSON, copy post_ under the mutex and queue a closure that holds only a weak pointer, so work
 * still queued when the hub is gone is dropped. On the UI thread, an emit reaches every listener
 * of its event name. A channel message is delivered only while the document number, which clear()
 * raises, still matches. Until attach runs, every post fails.
 */
#include "platform/shell/event_hub.h"

#include <vector>

#include <nlohmann/json.hpp>

namespace lumirel::shell {

void EventHub::attach(Post post, Deliver deliver) {
  std::lock_guard lock(mutex_);
  post_ = std::move(post);
  deliver_ = std::move(deliver);
}

Result<void> EventHub::emit(std::string_view event, std::string_view payload_json) {
  // The event name is copied because the string_view may no longer point at live text by the time
  // the closure runs.
  return post(payload_json, [event = std::string(event)](EventHub& hub, const std::string& payload) {
    hub.deliver_now(event, payload);
  });
}

// The current document is captured here; a later clear() makes channel_open false for this
// channel.
Channel EventHub::open_channel(std::int64_t callback_id) const { return Channel{callback_id, document_.load()}; }

bool EventHub::channel_open(const Channel& channel) const { return channel.document == document_.load(); }

Result<void> EventHub::send_to_channel(const Channel& channel, std::string_view payload_json) {
  return post(payload_json, [channel](EventHub& hub, const std::string& payload) {
    // Checked again here: the document may have been replaced while this was queued.
    if (!hub.channel_open(channel)) return;
    Deliver deliver;
    {
      std::lock_guard lock(hub.mutex_);
      deliver = hub.deliver_;
    }
    if (deliver) deliver(channel.callback_id, payload);
  });
}

Result<void> EventHub::post(std::string_view payload_json, std::function<void(EventHub&, const std::string&)> work) {
  // The whole text must be one JSON value: "" or "{" is refused before anything is queued.
  if (!nlohmann::json::accept(payload_json)) return fail("event payload is not JSON");
  Post post;
  {
    std::lock_guard lock(mutex_);
    // post_ is copied under the lock but called outside it. Called on the UI thread, post runs the
    // closure at once, and that closure takes mutex_ again; a std::mutex cannot be locked twice.
    post = post_;
  }
  if (!post) return fail("no window to deliver events to");
  post([weak = weak_from_this(), work = std::move(work), payload = std::string(payload_json)] {
    if (auto hub = weak.lock()) work(*hub, payload);
  });
  return ok();
}

void EventHub::deliver_now(const std::string& event, const std::string& payload) {
  Deliver deliver;
  {
    std::lock_guard lock(mutex_);
    deliver = deliver_;
  }
  if (!deliver) return;
  // A delivery may make the page listen or unlisten; walk a copy.
  std::vector<std::int64_t> callbacks;
  for (const auto& [id, listener] : listeners_)
    if (listener.event == event) callbacks.push_back(listener.callback_id);
  for (std::int64_t callback : callbacks) deliver(callback, payload);
}

std::uint32_t EventHub::listen(std::string event, std::int64_t callback_id) {
  // Event ids count up from 1 and are not reused after an unlisten.
  std::uint32_t id = next_id_++;
  listeners_.emplace(id, Listener{std::move(event), callback_id});
  return id;
}

bool EventHub::unlisten(std::string_view event, std::uint32_t event_id) {
  auto it = listeners_.find(event_id);
  // The event name must match as well, so a valid id given with another event's name removes
  // nothing.
  if (it == listeners_.end() || it->second.event != event) return false;
  listeners_.erase(it);
  return true;
}

void EventHub::clear() {
  listeners_.clear();
  // Raising the number closes every channel opened for an earlier document.
  ++document_;
}

std::size_t EventHub::listener_count(std::string_view event) const {
  std::size_t n = 0;
  for (const auto& [id, listener] : listeners_)
    if (listener.event == event) ++n;
  return n;
}

}  // namespace lumirel::shell
