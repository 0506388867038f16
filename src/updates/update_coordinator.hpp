#pragma once

// One update operation at a time: a single permit taken without waiting and held until the
// operation ends, whatever its outcome. Shared by the update commands for the life of the
// process.

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

namespace tallyfern::updates {

class UpdateCoordinator {
  public:
    // Returns the permit to the coordinator when destroyed.
    class Permit {
      public:
        Permit(Permit&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
        Permit& operator=(Permit&& other) noexcept {
            if (this != &other) {
                release();
                owner_ = std::exchange(other.owner_, nullptr);
            }
            return *this;
        }
        Permit(const Permit&) = delete;
        Permit& operator=(const Permit&) = delete;
        ~Permit() { release(); }

      private:
        friend class UpdateCoordinator;
        explicit Permit(std::shared_ptr<UpdateCoordinator> owner) : owner_(std::move(owner)) {}
        void release() {
            if (owner_) {
                owner_->busy_.store(false, std::memory_order_release);
                owner_ = nullptr;
            }
        }
        std::shared_ptr<UpdateCoordinator> owner_;
    };

    static std::shared_ptr<UpdateCoordinator> create() {
        return std::shared_ptr<UpdateCoordinator>(new UpdateCoordinator());
    }

    // The permit, or none when another operation holds it. Never waits.
    static std::optional<Permit> try_acquire(const std::shared_ptr<UpdateCoordinator>& self) {
        bool expected = false;
        if (!self->busy_.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
            return std::nullopt;
        }
        return Permit(self);
    }

    bool busy() const { return busy_.load(std::memory_order_acquire); }

  private:
    UpdateCoordinator() = default;
    std::atomic<bool> busy_{false};
};

}  // namespace tallyfern::updates
