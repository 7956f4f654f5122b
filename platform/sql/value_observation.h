// Re-running a read after each committed write and delivering its changed values on a serial executor.
#pragma once

#include <atomic>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/sql/connection.h"
#include "platform/sql/database_reader.h"
#include "platform/sql/sql_error.h"
#include "platform/tasks/serial_executor.h"

namespace nuvaro::platform {

namespace sql_detail {
// The part of a running observation that does not depend on its value type.
struct ObservationControl {
  SerialExecutor executor;
  std::mutex turn;  // held while a read and its delivery run, so that cancelling can wait for them
  std::atomic<bool> cancelled{false};
  std::atomic<bool> scheduled{false};
  std::shared_ptr<CommitNotifier> notifier;
  CommitNotifier::Subscription subscription = 0;

  void cancel();
};
}  // namespace sql_detail

// Keeps an observation running; destroying it (or `cancel()`) stops it.
class ObservationToken {
 public:
  ObservationToken() = default;
  explicit ObservationToken(std::shared_ptr<sql_detail::ObservationControl> control) : control_(std::move(control)) {}
  ObservationToken(ObservationToken&&) noexcept = default;
  ObservationToken& operator=(ObservationToken&& other) noexcept {
    if (this != &other) {
      cancel();
      control_ = std::move(other.control_);
    }
    return *this;
  }
  ObservationToken(const ObservationToken&) = delete;
  ObservationToken& operator=(const ObservationToken&) = delete;
  ~ObservationToken() { cancel(); }

  // Stops the observation: no read or delivery starts afterwards. Unless
  // called from the observation's own delivery, it returns only after a read
  // or delivery in progress has finished.
  void cancel() {
    if (control_) {
      control_->cancel();
      control_.reset();
    }
  }

 private:
  std::shared_ptr<sql_detail::ObservationControl> control_;
};

// A read whose value is watched: `start` reads it at once and again after each
// committed write made through the database object, and delivers each value
// that differs from the last one delivered. Reads and deliveries run one at a
// time, in order, on the observation's own serial executor (one thread per
// running observation).
template <class T>
class ValueObservation {
 public:
  using Fetch = std::function<std::expected<T, SqlError>(Connection&)>;
  using Equal = std::function<bool(const T&, const T&)>;

  explicit ValueObservation(Fetch fetch, Equal equal = std::equal_to<T>{})
      : fetch_(std::move(fetch)), equal_(std::move(equal)) {}

  // Starts observing `database`: `onChange` receives the first value and every
  // changed one. When a read fails (or throws), `onError` receives the error
  // once and the observation stops. `database` must outlive the observation.
  [[nodiscard]] ObservationToken start(DatabaseReader& database, std::function<void(const T&)> onChange,
                                       std::function<void(const SqlError&)> onError = {}) const {
    struct State {
      Fetch fetch;
      Equal equal;
      std::function<void(const T&)> onChange;
      std::function<void(const SqlError&)> onError;
      DatabaseReader* database;
      std::optional<T> last;
    };
    auto state = std::make_shared<State>(State{fetch_, equal_, std::move(onChange), std::move(onError), &database, {}});
    auto control = std::make_shared<sql_detail::ObservationControl>();
    std::weak_ptr<sql_detail::ObservationControl> weakControl = control;

    auto refresh = [weakControl, state] {
      auto control = weakControl.lock();
      if (!control) return;
      std::lock_guard turn(control->turn);
      control->scheduled = false;
      if (control->cancelled) return;
      std::expected<T, SqlError> value = [&]() -> std::expected<T, SqlError> {
        try {
          return state->database->read(state->fetch);
        } catch (const std::exception& e) {
          return std::unexpected(layerError(SqlErrorKind::other, e.what()));
        } catch (...) {
          return std::unexpected(layerError(SqlErrorKind::other, "the observed read threw"));
        }
      }();
      if (control->cancelled) return;
      if (!value) {
        control->cancelled = true;
        control->notifier->unsubscribe(control->subscription);
        if (state->onError) state->onError(value.error());
        return;
      }
      if (state->last && state->equal(*state->last, *value)) return;
      state->last = std::move(*value);
      state->onChange(*state->last);
    };
    auto schedule = [weakControl, refresh] {
      auto control = weakControl.lock();
      if (!control || control->cancelled || control->scheduled.exchange(true)) return;
      control->executor.async(refresh);
    };

    control->notifier = database.commitNotifier();
    control->subscription = control->notifier->subscribe(schedule);
    schedule();
    return ObservationToken(std::move(control));
  }

 private:
  Fetch fetch_;
  Equal equal_;
};

}  // namespace nuvaro::platform
