#pragma once

#include <QTimer>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace orvane::browser {

/**
 * A one-shot result that a coroutine can `co_await`: settled once by its producer (a reply, an
 * event, a deadline or a close), awaited by at most one coroutine.
 *
 * The awaiting coroutine is resumed from the event loop, never from inside `resolve`/`reject`: the
 * producers are the message dispatcher and the close paths, and running caller code re-entrantly
 * there (which may close the page or drop the browser) would pull objects out from under them. As
 * a consequence every event that arrived before a reply has been handled before the caller of that
 * call continues.
 *
 * Copies share one state, so the producer and the awaiting side each hold one. A result nobody
 * awaits is simply dropped, which makes fire-and-forget commands free.
 *
 * Coroutines of this layer only ever `co_await` named objects (`auto reply = session->call(...);
 * co_await reply;`): GCC 12 rejects initializer lists inside co_await expressions and destroys some
 * temporaries there twice.
 */
template <typename T>
class Deferred {
public:
    Deferred() : state_(std::make_shared<State>()) {}

    bool is_settled() const { return state_->settled; }

    void resolve(T value) const
    {
        if (state_->settled) {
            return;
        }
        state_->value.emplace(std::move(value));
        settle();
    }

    void reject(std::exception_ptr error) const
    {
        if (state_->settled) {
            return;
        }
        state_->error = std::move(error);
        settle();
    }

    template <typename E>
    void reject(const E& error) const
    {
        reject(std::make_exception_ptr(error));
    }

    bool await_ready() const noexcept { return state_->settled; }
    void await_suspend(std::coroutine_handle<> waiter) noexcept { state_->waiter = waiter; }
    T await_resume()
    {
        if (state_->error) {
            std::rethrow_exception(state_->error);
        }
        return std::move(*state_->value);
    }

private:
    struct State {
        bool settled = false;
        std::optional<T> value;
        std::exception_ptr error;
        std::coroutine_handle<> waiter;
    };

    void settle() const
    {
        state_->settled = true;
        if (auto waiter = std::exchange(state_->waiter, nullptr)) {
            QTimer::singleShot(0, [waiter] { waiter.resume(); });
        }
    }

    std::shared_ptr<State> state_;
};

} // namespace orvane::browser
