// Base of every object the C interface hands out as an id (WebSocket, WebSocket
// server, peer connection, data channel). It holds the user pointer and the
// callbacks, and delivers events to the application through its own serial queue
// on the dispatch pool.
//
// Guarantees (the transport above relies on them):
// - One object's callbacks run one at a time and in the order emitted: open before
//   messages before closed. Different objects' callbacks may run at the same time.
// - No callback runs with a lock of this library held; a callback may call any rtc*
//   function, including deleting its own object.
// - An open or closed emitted before its callback was set is delivered once, when one
//   is set (an open only while the object has not closed since).
// - After disable_callbacks() returns (rtcDelete*), no callback of the object starts.
// - Callback pointers are read when a callback is due to run; an event due while
//   none is set is dropped (open and closed excepted, see above; messages see below).
// - Messages and errors that come before their callback was ever set wait for one, in
//   order: an object the application has just created may hear from its peer, or fail,
//   before the application could set it. A closed delivered while messages still wait
//   drops them, so set the message callback before the closed one; an error still
//   waiting then comes after the closed.
// - A text message reaches the application NUL-terminated with size -(length + 1), an
//   empty binary one with size 0 and a valid pointer.
// - An object may let its message callback, or all of its callbacks, run on the I/O
//   thread itself, between two of the loop's work items with no lock held, whenever
//   its queue is idle (see deliver_messages_on_loop); the guarantees above hold all
//   the same.
// - Messages waiting for the callback are counted, so that a transport can stop reading
//   while the application is behind (see hold_reading_for_backlog).
#pragma once

#include "rtc/core/dispatch.h"
#include "rtc/rtc.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rtc {

// Message bytes queued for one object's callback before its transport stops reading;
// reading resumes once half of them have been delivered.
constexpr size_t message_backlog_limit = 4 << 20;

class Entity : public std::enable_shared_from_this<Entity> {
public:
    Entity();
    virtual ~Entity();
    Entity(const Entity &) = delete;
    Entity &operator=(const Entity &) = delete;

    int id() const { return id_; }
    void set_id(int id) { id_ = id; } // by the registry, before the object is shared

    void set_user_pointer(void *ptr);
    void *user_pointer() const;

    void set_open_callback(rtcOpenCallbackFunc callback);
    void set_closed_callback(rtcClosedCallbackFunc callback);
    void set_error_callback(rtcErrorCallbackFunc callback);
    void set_message_callback(rtcMessageCallbackFunc callback);

    // rtcSendMessage: size >= 0 binary of that many bytes, size < 0 a NUL-terminated
    // text. Returns RTC_ERR_SUCCESS or a negative RTC_ERR_* code.
    virtual int send(const char *data, int size);
    virtual bool is_open() const { return false; }
    // Begins closing the transport; called by rtcDelete* (after disable_callbacks) and
    // by rtcCleanup. Must not block on the I/O loop; may be called more than once.
    virtual void close() {}

    // No callback starts after this returns; queued ones are dropped.
    void disable_callbacks();
    // See SerialQueue::pause: hold delivery while the object is being handed out.
    void pause_callbacks() { queue_->pause(); }
    void resume_callbacks();

protected:
    // For subclasses, from any thread. Each queues one delivery.
    void emit_open();
    void emit_closed(); // at most once per object
    void emit_error(std::string text);
    void emit_message(const char *data, size_t size, bool is_text);
    // Queue any other callback (e.g. a peer connection's) in this object's order.
    // `deliver` gets the user pointer; it is skipped once callbacks are disabled.
    // Read the subclass's callback pointer inside `deliver`, under the subclass's lock.
    using Delivery = std::function<void(void *user_pointer)>;
    void emit(Delivery deliver);
    // True once disable_callbacks ran; an emit-side shortcut, not a guarantee.
    bool callbacks_disabled() const;
    // True when message_backlog_limit bytes wait for the message callback: the caller
    // stops reading, and on_message_backlog_drained() runs once the backlog is down to
    // half (on a dispatch thread, no lock held).
    bool hold_reading_for_backlog();
    virtual void on_message_backlog_drained() {}
    // From the constructor: messages emitted on the loop thread are delivered there
    // while nothing else of this object waits, instead of on the pool.
    void deliver_messages_on_loop() { on_loop_ = OnLoop::Messages; }
    // The same for every callback: for objects whose callbacks lie on a connection's
    // way up, where each hand-off to the pool costs a thread wake-up.
    void deliver_callbacks_on_loop() { on_loop_ = OnLoop::All; }

private:
    enum class OnLoop : uint8_t {
        None,
        Messages,
        All
    };

    struct Message {
        std::vector<char> bytes; // one byte longer than the message: a NUL, or room for an empty one
        size_t size = 0;
        bool is_text = false;
    };

    void deliver_open();
    void deliver_closed();
    void deliver_message(Message message);
    void call_message_callback(const Message &message);
    // Passes on the messages that waited for a first message callback, or drops them.
    void release_waiting_messages(bool drop);
    void delivered_message(size_t size);
    void deliver_error(std::string text);
    void release_waiting_errors();
    void queue_task(dispatch::Task task, bool is_message = false);

    int id_ = -1;
    OnLoop on_loop_ = OnLoop::None;
    std::shared_ptr<dispatch::SerialQueue> queue_;

    mutable std::mutex mutex_; // guards the fields below
    void *user_pointer_ = nullptr;
    rtcOpenCallbackFunc open_callback_ = nullptr;
    rtcClosedCallbackFunc closed_callback_ = nullptr;
    rtcErrorCallbackFunc error_callback_ = nullptr;
    rtcMessageCallbackFunc message_callback_ = nullptr;
    bool disabled_ = false;
    bool open_emitted_ = false;
    bool open_delivered_ = false;
    bool closed_emitted_ = false;
    bool closed_delivered_ = false;
    bool message_callback_was_set_ = false;
    std::deque<Message> waiting_messages_; // arrived before any message callback was set
    bool error_callback_was_set_ = false;
    std::deque<std::string> waiting_errors_; // the same for errors
    size_t backlog_bytes_ = 0;               // message bytes emitted and not yet delivered
    bool backlog_waiting_ = false;           // a transport stopped reading for the backlog
};

} // namespace rtc
