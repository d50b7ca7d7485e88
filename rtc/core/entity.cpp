/*
 * Delivers each object's events to the application. An emit_* call records the event under mutex_
 * and queues a task on the object's SerialQueue. The matching deliver_* then runs on the dispatch
 * pool or the hosting loop thread, reads the callback and user pointer under the lock, and calls
 * the application with the lock released. Open and closed each use an emitted/delivered pair, so
 * an event emitted before its callback was set is delivered later by the setter. Messages and
 * errors that arrive before a first callback wait in deques. Message bytes count in backlog_bytes_
 * from emit until they are delivered or dropped, which drives hold_reading_for_backlog.
 */
#include "rtc/core/entity.h"

#include "rtc/core/locked_callback.h"

#include <cstring>
#include <vector>

namespace rtc {

Entity::Entity() : queue_(dispatch::SerialQueue::create()) {}

// Drops whatever is still queued; the queued tasks hold only weak references, so they could not
// reach this object anyway.
Entity::~Entity()
{
    queue_->stop();
}

void Entity::set_user_pointer(void *ptr)
{
    std::lock_guard lock(mutex_);
    user_pointer_ = ptr;
}

void *Entity::user_pointer() const
{
    std::lock_guard lock(mutex_);
    return user_pointer_;
}

void Entity::set_open_callback(rtcOpenCallbackFunc callback)
{
    bool late_open;
    {
        std::lock_guard lock(mutex_);
        open_callback_ = callback;
        // Example: emit_open ran while no callback was set, and deliver_open returned without
        // setting open_delivered_, so setting a callback now queues a second delivery.
        // closed_emitted_ stops an open from arriving after the object has closed. If the first
        // delivery is merely still queued, open_delivered_ keeps the callback from running twice.
        late_open = callback && open_emitted_ && !open_delivered_ && !closed_emitted_;
    }
    if (late_open)
        queue_task([weak = weak_from_this()] {
            if (auto self = weak.lock())
                self->deliver_open();
        });
}

void Entity::set_closed_callback(rtcClosedCallbackFunc callback)
{
    bool late_closed;
    {
        std::lock_guard lock(mutex_);
        closed_callback_ = callback;
        // closed_delivered_ inside deliver_closed makes a repeated late delivery harmless.
        late_closed = callback && closed_emitted_ && !closed_delivered_;
    }
    // A connection can fail before its owner has set the callback (a refused dial);
    // without this the owner would never learn it.
    if (late_closed)
        queue_task([weak = weak_from_this()] {
            if (auto self = weak.lock())
                self->deliver_closed();
        });
}

void Entity::set_error_callback(rtcErrorCallbackFunc callback)
{
    bool waiting;
    {
        std::lock_guard lock(mutex_);
        error_callback_ = callback;
        // Stays true once any non-null callback has been set, even if it is later cleared, so
        // later errors no longer go to waiting_errors_.
        error_callback_was_set_ = error_callback_was_set_ || callback;
        waiting = callback && !waiting_errors_.empty();
    }
    if (waiting)
        queue_task([weak = weak_from_this()] {
            if (auto self = weak.lock())
                self->release_waiting_errors();
        });
}

void Entity::set_message_callback(rtcMessageCallbackFunc callback)
{
    bool waiting;
    {
        std::lock_guard lock(mutex_);
        message_callback_ = callback;
        message_callback_was_set_ = message_callback_was_set_ || callback;
        waiting = callback && !waiting_messages_.empty();
    }
    if (waiting)
        queue_task([weak = weak_from_this()] {
            if (auto self = weak.lock())
                self->release_waiting_messages(false);
        });
}

// The base class rejects every send; transports override this.
int Entity::send(const char *, int)
{
    return RTC_ERR_INVALID;
}

void Entity::disable_callbacks()
{
    {
        std::lock_guard lock(mutex_);
        // disabled_ is set before the queue is stopped, so a task already taken off the queue
        // still sees it under the lock and skips its callback.
        disabled_ = true;
    }
    queue_->stop();
}

bool Entity::callbacks_disabled() const
{
    std::lock_guard lock(mutex_);
    return disabled_;
}

void Entity::emit_open()
{
    {
        std::lock_guard lock(mutex_);
        // Only the first emit queues a delivery.
        if (open_emitted_ || disabled_)
            return;
        open_emitted_ = true;
    }
    queue_task([weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->deliver_open();
    });
}

void Entity::deliver_open()
{
    rtcOpenCallbackFunc callback;
    void *ptr;
    {
        std::lock_guard lock(mutex_);
        // Returns without marking open delivered when no callback is set, so a later
        // set_open_callback can still deliver it.
        if (disabled_ || open_delivered_ || !open_callback_)
            return;
        open_delivered_ = true;
        callback = open_callback_;
        ptr = user_pointer_;
    }
    callback(id_, ptr);
}

void Entity::emit_closed()
{
    {
        std::lock_guard lock(mutex_);
        if (closed_emitted_ || disabled_)
            return;
        closed_emitted_ = true;
    }
    queue_task([weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->deliver_closed();
    });
}

void Entity::deliver_closed()
{
    rtcClosedCallbackFunc callback;
    void *ptr;
    bool drop_waiting;
    {
        std::lock_guard lock(mutex_);
        if (disabled_ || closed_delivered_ || !closed_callback_)
            return;
        closed_delivered_ = true;
        callback = closed_callback_;
        ptr = user_pointer_;
        // With no message callback set, waiting messages are dropped; with one set, they are
        // delivered. Either way they come before closed, so no message follows it.
        drop_waiting = !message_callback_;
    }
    release_waiting_messages(drop_waiting); // messages come before closed, or not at all
    release_waiting_errors();
    callback(id_, ptr);
}

void Entity::emit_error(std::string text)
{
    // Every error is queued; deliver_error decides whether it waits or runs.
    queue_task([weak = weak_from_this(), text = std::move(text)]() mutable {
        if (auto self = weak.lock())
            self->deliver_error(std::move(text));
    });
}

void Entity::deliver_error(std::string text)
{
    {
        std::lock_guard lock(mutex_);
        if (disabled_)
            return;
        // Errors wait until set_error_callback or deliver_closed releases them.
        if (!error_callback_was_set_) {
            waiting_errors_.push_back(std::move(text));
            return;
        }
    }
    // Errors held earlier go first, keeping emit order.
    release_waiting_errors();
    void *ptr = user_pointer();
    call_unlocked(mutex_, error_callback_, id_, text.c_str(), ptr);
}

void Entity::release_waiting_errors()
{
    for (;;) {
        std::string text;
        void *ptr;
        {
            std::lock_guard lock(mutex_);
            // Stops on a cleared callback or once disabled; any remaining errors stay queued.
            if (waiting_errors_.empty() || disabled_ || !error_callback_)
                return;
            text = std::move(waiting_errors_.front());
            waiting_errors_.pop_front();
            ptr = user_pointer_;
        }
        call_unlocked(mutex_, error_callback_, id_, text.c_str(), ptr);
    }
}

void Entity::emit_message(const char *data, size_t size, bool is_text)
{
    // One allocation, one byte longer than the message: a text gets its terminating
    // NUL, and an empty binary message still gets a valid pointer.
    Message message{std::vector<char>(size + 1, '\0'), size, is_text};
    if (size > 0)
        std::memcpy(message.bytes.data(), data, size);
    {
        std::lock_guard lock(mutex_);
        // Counted at emit, before the task runs, so hold_reading_for_backlog sees the bytes at
        // once.
        backlog_bytes_ += size;
    }
    // Queued directly, not through emit(): the backlog must shrink even when the
    // callback is skipped.
    auto task = [weak = weak_from_this(), message = std::move(message)]() mutable {
        if (auto self = weak.lock())
            self->deliver_message(std::move(message));
    };
    // Marked as a message so that OnLoop::Messages objects may run it on the loop thread.
    queue_task(std::move(task), true);
}

void Entity::deliver_message(Message message)
{
    {
        std::lock_guard lock(mutex_);
        // A disabled object keeps nothing: the message passes to call_message_callback, which
        // skips the callback but still lowers the backlog.
        if (!disabled_ && !message_callback_was_set_) {
            waiting_messages_.push_back(std::move(message)); // still counted in the backlog
            return;
        }
    }
    release_waiting_messages(false);
    call_message_callback(message);
}

void Entity::release_waiting_messages(bool drop)
{
    for (;;) {
        Message message;
        {
            std::lock_guard lock(mutex_);
            // When dropping, or once disabled, the list drains whatever callback is set; otherwise
            // draining stops at a cleared callback.
            if (waiting_messages_.empty() || (!drop && !disabled_ && !message_callback_))
                return;
            message = std::move(waiting_messages_.front());
            waiting_messages_.pop_front();
        }
        if (drop)
            delivered_message(message.size);
        else
            call_message_callback(message);
    }
}

void Entity::call_message_callback(const Message &message)
{
    void *ptr;
    bool disabled;
    {
        std::lock_guard lock(mutex_);
        disabled = disabled_;
        ptr = user_pointer_;
    }
    if (!disabled) {
        int length = static_cast<int>(message.size);
        // "hello" as text is passed with size -6, and as binary with size 5; an empty binary
        // message has size 0 with a valid pointer.
        call_unlocked(mutex_, message_callback_, id_, message.bytes.data(), message.is_text ? -(length + 1) : length,
                      ptr);
    }
    // Runs even when disabled, so every emitted byte is subtracted exactly once.
    delivered_message(message.size);
}

void Entity::delivered_message(size_t size)
{
    bool drained = false;
    {
        std::lock_guard lock(mutex_);
        backlog_bytes_ -= size;
        // Hysteresis: the hold starts at 4194304 bytes (4 << 20), and the drained notice fires
        // once at or below 2097152.
        if (backlog_waiting_ && backlog_bytes_ <= message_backlog_limit / 2) {
            backlog_waiting_ = false;
            drained = true;
        }
    }
    if (drained)
        on_message_backlog_drained();
}

bool Entity::hold_reading_for_backlog()
{
    std::lock_guard lock(mutex_);
    if (backlog_bytes_ < message_backlog_limit)
        return false;
    // Arms the one-shot drained notice checked in delivered_message.
    backlog_waiting_ = true;
    return true;
}

// Queued tasks hold the object weakly: the queue belongs to the object, so a strong
// reference would keep an object with undelivered events alive forever. An object
// nobody holds any more has no one left to call back.
void Entity::emit(Delivery deliver)
{
    queue_task([weak = weak_from_this(), deliver = std::move(deliver)] {
        auto self = weak.lock();
        if (!self)
            return;
        void *ptr;
        {
            std::lock_guard lock(self->mutex_);
            if (self->disabled_)
                return;
            ptr = self->user_pointer_;
        }
        deliver(ptr);
    });
}

void Entity::queue_task(dispatch::Task task, bool is_message)
{
    // OnLoop::All sends every task through push_here, while OnLoop::Messages does so only for
    // message tasks. push_here still uses the pool when this thread hosts no queues.
    if (on_loop_ == OnLoop::All || (is_message && on_loop_ == OnLoop::Messages))
        queue_->push_here(std::move(task));
    else
        queue_->push(std::move(task));
}

void Entity::resume_callbacks()
{
    // An object delivering all callbacks on the loop runs its held tasks on the hosting thread as
    // well.
    if (on_loop_ == OnLoop::All)
        queue_->resume_here();
    else
        queue_->resume();
}

} // namespace rtc
