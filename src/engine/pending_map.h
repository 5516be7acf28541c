#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <unordered_map>
#include <utility>

#include "shared_limits.h"

// Map from raw device timestamp to a waiting value that remembers insertion
// order. take() removes the entry it finds; storing an existing key replaces
// the value but keeps its first place; a store that leaves more than
// `capacity` entries drops the earliest-inserted one. Every operation is O(1)
// on average.
template <typename V>
class PendingMap {
public:
    static constexpr std::size_t DEFAULT_CAPACITY = PENDING_PAIR_CAPACITY;

    explicit PendingMap(std::size_t capacity = DEFAULT_CAPACITY) : _capacity(capacity) {
        _index.reserve(capacity + 1);
    }

    void store(std::uint64_t key, const V& value) {
        const auto found = _index.find(key);
        if (found != _index.end()) {
            found->second->second = value;
            return;
        }
        _order.emplace_back(key, value);
        _index.emplace(key, std::prev(_order.end()));
        if (_order.size() > _capacity) {
            _index.erase(_order.front().first);
            _order.pop_front();
        }
    }

    std::optional<V> take(std::uint64_t key) {
        const auto found = _index.find(key);
        if (found == _index.end()) return std::nullopt;
        V value = std::move(found->second->second);
        _order.erase(found->second);
        _index.erase(found);
        return value;
    }

    bool contains(std::uint64_t key) const { return _index.count(key) != 0; }
    std::size_t size() const { return _order.size(); }
    bool empty() const { return _order.empty(); }
    void clear() {
        _order.clear();
        _index.clear();
    }
    // Earliest-inserted key still waiting, if any.
    std::optional<std::uint64_t> oldest_key() const {
        if (_order.empty()) return std::nullopt;
        return _order.front().first;
    }

private:
    using Entry = std::pair<std::uint64_t, V>;
    std::size_t _capacity;
    std::list<Entry> _order;
    std::unordered_map<std::uint64_t, typename std::list<Entry>::iterator> _index;
};
