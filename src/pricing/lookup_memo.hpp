#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tallyfern::pricing {

// Remembered answers keyed by the exact text asked for (model name -> answer).
//
// Reads take no lock: they probe an open-addressing table of pointers to entries that never
// change or move once published. Stores are serialised by the memo's mutex, held for one store;
// a store that grows the table publishes a new one, and retired tables and replaced entries are
// kept until the memo goes, so a reader never touches freed memory. There is no size limit: the
// memo lives as long as the snapshot that owns it.
template <class Value>
class LookupMemo {
  public:
    LookupMemo() {
        tables_.push_back(std::make_unique<Table>(kInitialCapacity));
        table_.store(tables_.back().get(), std::memory_order_release);
    }
    LookupMemo(const LookupMemo&) = delete;
    LookupMemo& operator=(const LookupMemo&) = delete;

    // Copies the remembered answer into `out`; false when the name is not remembered.
    bool get(std::string_view name, Value& out) const {
        const std::uint64_t hash = hash_name(name);
        const Table* table = table_.load(std::memory_order_acquire);
        for (std::size_t i = hash & table->mask;; i = (i + 1) & table->mask) {
            const Entry* entry = table->cells[i].load(std::memory_order_acquire);
            if (entry == nullptr) {
                return false;
            }
            if (entry->hash == hash && entry->name == name) {
                out = entry->value;
                return true;
            }
        }
    }

    // Remembers an answer; a later store for the same name wins.
    void store(std::string_view name, const Value& value) {
        const std::uint64_t hash = hash_name(name);
        std::lock_guard lock(store_mutex_);
        entries_.push_back(std::make_unique<Entry>(Entry{hash, std::string(name), value}));
        const Entry* fresh = entries_.back().get();
        const Table* table = table_.load(std::memory_order_relaxed);
        for (std::size_t i = hash & table->mask;; i = (i + 1) & table->mask) {
            const Entry* entry = table->cells[i].load(std::memory_order_relaxed);
            if (entry == nullptr) {
                break;
            }
            if (entry->hash == hash && entry->name == name) {
                table->cells[i].store(fresh, std::memory_order_release);
                return;
            }
        }
        if ((count_ + 1) * 2 > table->mask + 1) {
            auto grown = std::make_unique<Table>((table->mask + 1) * 2);
            for (std::size_t i = 0; i <= table->mask; ++i) {
                if (const Entry* entry = table->cells[i].load(std::memory_order_relaxed)) {
                    grown->insert(entry, std::memory_order_relaxed);
                }
            }
            tables_.push_back(std::move(grown));
            table = tables_.back().get();
            table_.store(table, std::memory_order_release);
        }
        table->insert(fresh, std::memory_order_release);
        ++count_;
    }

  private:
    static constexpr std::size_t kInitialCapacity = 64;

    struct Entry {
        std::uint64_t hash;
        std::string name;
        Value value;
    };
    struct Table {
        explicit Table(std::size_t capacity)
            : mask(capacity - 1), cells(new std::atomic<const Entry*>[capacity]) {
            for (std::size_t i = 0; i < capacity; ++i) {
                cells[i].store(nullptr, std::memory_order_relaxed);
            }
        }
        void insert(const Entry* entry, std::memory_order order) const {
            std::size_t i = entry->hash & mask;
            while (cells[i].load(std::memory_order_relaxed) != nullptr) {
                i = (i + 1) & mask;
            }
            cells[i].store(entry, order);
        }
        std::size_t mask;
        std::unique_ptr<std::atomic<const Entry*>[]> cells;
    };

    static std::uint64_t hash_name(std::string_view name) {
        return std::hash<std::string_view>{}(name);
    }

    std::atomic<const Table*> table_;
    std::mutex store_mutex_;
    std::vector<std::unique_ptr<Entry>> entries_;
    std::vector<std::unique_ptr<Table>> tables_;
    std::size_t count_ = 0;
};

}  // namespace tallyfern::pricing
