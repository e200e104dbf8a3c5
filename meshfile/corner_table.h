// SPDX-License-Identifier: Apache-2.0
// A table of values per polygon corner, laid out flat: the values of every polygon one after
// another in one array, and the start of each polygon (plus the end of the last) in another.
// A polygon costs its values and one offset, not a vector of its own with its heap block: on
// a mesh of millions of triangles that is most of what the mesh's tables weigh.
//
// Polygons are added at the end only (push_back of a whole polygon, or emplace_back of an
// empty one and appendCorner to it); a polygon's values can be changed in place through its
// view (a std::span), not its length: whatever changes lengths builds a new table.
#pragma once

#include <algorithm>  // std::equal
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace meshfile {

/// The corners of one polygon in a CornerTable: a span, comparable by value with another
/// polygon's corners or a vector of them.
template <class T>
class CornerSpan : public std::span<T> {
  public:
    using std::span<T>::span;
    CornerSpan(std::span<T> corners) : std::span<T>(corners) {}  // NOLINT: a span is one

    // A copy of the corners, for code that keeps a polygon apart.
    std::vector<std::remove_const_t<T>> toVector() const { return {this->begin(), this->end()}; }

    template <class U>
    friend bool operator==(CornerSpan a, CornerSpan<U> b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }
    friend bool operator==(CornerSpan a, const std::vector<std::remove_const_t<T>>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }
};

template <class T>
class CornerTable {
  public:
    using value_type = CornerSpan<T>;
    using size_type = std::size_t;

    template <bool CONST>
    class Iterator {
      public:
        using Table = std::conditional_t<CONST, const CornerTable, CornerTable>;
        using value_type = CornerSpan<std::conditional_t<CONST, const T, T>>;
        using difference_type = std::ptrdiff_t;
        using iterator_category = std::random_access_iterator_tag;
        using reference = value_type;
        using pointer = void;

        Iterator() = default;
        Iterator(Table* table, std::size_t polygon) : table_(table), polygon_(polygon) {}
        value_type operator*() const { return (*table_)[polygon_]; }
        value_type operator[](difference_type n) const { return (*table_)[polygon_ + n]; }
        Iterator& operator++() {
            ++polygon_;
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++polygon_;
            return before;
        }
        Iterator& operator--() {
            --polygon_;
            return *this;
        }
        Iterator operator--(int) {
            Iterator before = *this;
            --polygon_;
            return before;
        }
        Iterator& operator+=(difference_type n) {
            polygon_ += n;
            return *this;
        }
        Iterator& operator-=(difference_type n) {
            polygon_ -= n;
            return *this;
        }
        friend Iterator operator+(Iterator i, difference_type n) { return i += n; }
        friend Iterator operator+(difference_type n, Iterator i) { return i += n; }
        friend Iterator operator-(Iterator i, difference_type n) { return i -= n; }
        friend difference_type operator-(const Iterator& a, const Iterator& b) {
            return difference_type(a.polygon_) - difference_type(b.polygon_);
        }
        bool operator==(const Iterator& other) const { return polygon_ == other.polygon_; }
        auto operator<=>(const Iterator& other) const { return polygon_ <=> other.polygon_; }

      private:
        Table* table_ = nullptr;
        std::size_t polygon_ = 0;
    };
    using iterator = Iterator<false>;
    using const_iterator = Iterator<true>;

    CornerTable() = default;
    CornerTable(std::initializer_list<std::initializer_list<T>> polygons) {
        for (const auto& polygon : polygons) push_back(polygon);
    }
    // From a table of one vector per polygon, as meshes made in code and tests write them;
    // implicit, so that such a table can be assigned.
    CornerTable(  // NOLINT(google-explicit-constructor)
        const std::vector<std::vector<T>>& polygons) {
        std::size_t corners = 0;
        for (const auto& polygon : polygons) corners += polygon.size();
        reserve(polygons.size(), corners);
        for (const auto& polygon : polygons) push_back(polygon);
    }

    std::size_t size() const { return offsets_.empty() ? 0 : offsets_.size() - 1; }
    bool empty() const { return offsets_.size() <= 1; }
    // Corners of every polygon together.
    std::size_t cornerCount() const { return values_.size(); }

    CornerSpan<T> operator[](std::size_t polygon) {
        return {values_.data() + offsets_[polygon], values_.data() + offsets_[polygon + 1]};
    }
    CornerSpan<const T> operator[](std::size_t polygon) const {
        return {values_.data() + offsets_[polygon], values_.data() + offsets_[polygon + 1]};
    }
    CornerSpan<T> front() { return (*this)[0]; }
    CornerSpan<const T> front() const { return (*this)[0]; }
    CornerSpan<T> back() { return (*this)[size() - 1]; }
    CornerSpan<const T> back() const { return (*this)[size() - 1]; }
    // The first corner of `polygon` among all corners (its values are values()[start..]);
    // start(size()) is the number of corners.
    std::uint64_t start(std::size_t polygon) const { return offsets_[polygon]; }
    std::span<T> values() { return values_; }
    std::span<const T> values() const { return values_; }

    iterator begin() { return {this, 0}; }
    iterator end() { return {this, size()}; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

    void reserve(std::size_t polygons, std::size_t corners) {
        offsets_.reserve(polygons + 1);
        values_.reserve(corners);
    }
    void push_back(std::span<const T> polygon) {
        emplace_back();
        values_.insert(values_.end(), polygon.begin(), polygon.end());
        offsets_.back() = values_.size();
    }
    void push_back(std::initializer_list<T> polygon) {
        push_back(std::span<const T>(polygon.begin(), polygon.size()));
    }
    void push_back(const std::vector<T>& polygon) { push_back(std::span<const T>(polygon)); }
    // A polygon of `count` corners of `value` at the end.
    void emplace_back(std::size_t count, const T& value) {
        emplace_back();
        values_.insert(values_.end(), count, value);
        offsets_.back() = values_.size();
    }
    // Drops the last polygon.
    void pop_back() {
        values_.resize(offsets_[offsets_.size() - 2]);
        offsets_.pop_back();
        if (offsets_.size() == 1) offsets_.clear();
    }
    // A polygon without corners at the end; appendCorner gives it its corners.
    void emplace_back() {
        if (offsets_.empty()) offsets_.push_back(0);
        offsets_.push_back(values_.size());
    }
    // A corner at the end of the last polygon.
    void appendCorner(const T& value) {
        values_.push_back(value);
        ++offsets_.back();
    }
    // A polygon of `corners` value-initialised corners at the end, to be written through its
    // view.
    void appendSized(std::size_t corners) {
        emplace_back();
        values_.resize(values_.size() + corners);
        offsets_.back() = values_.size();
    }
    // The polygons of `other` at the end.
    void append(const CornerTable& other) {
        if (other.empty()) return;
        if (offsets_.empty()) offsets_.push_back(0);
        const std::uint64_t base = values_.size();
        values_.insert(values_.end(), other.values_.begin(), other.values_.end());
        for (std::size_t p = 1; p < other.offsets_.size(); ++p) {
            offsets_.push_back(base + other.offsets_[p]);
        }
    }
    // `count` polygons without corners at the end.
    void appendEmpty(std::size_t count) {
        if (count == 0) return;
        if (offsets_.empty()) offsets_.push_back(0);
        offsets_.insert(offsets_.end(), count, values_.size());
    }
    // Keeps the polygons for which keep(p) is true, in order; keep is asked of every polygon,
    // in order of p. In place: a kept polygon only moves to earlier places.
    template <class Keep>
    void keepPolygons(Keep&& keep) {
        const std::size_t count = size();
        std::size_t kept = 0;
        std::uint64_t to = 0;
        for (std::size_t p = 0; p < count; ++p) {
            const std::uint64_t from = offsets_[p];
            const std::uint64_t fromEnd = offsets_[p + 1];
            if (!keep(p)) continue;
            for (std::uint64_t k = from; k < fromEnd; ++k) values_[to++] = std::move(values_[k]);
            offsets_[++kept] = to;
        }
        values_.resize(to);
        offsets_.resize(kept == 0 ? 0 : kept + 1);
    }
    void clear() {
        offsets_.clear();
        values_.clear();
    }
    // Frees the memory as well as the polygons.
    void release() {
        std::vector<std::uint64_t>().swap(offsets_);
        std::vector<T>().swap(values_);
    }
    void shrink_to_fit() {
        offsets_.shrink_to_fit();
        values_.shrink_to_fit();
    }
    void swap(CornerTable& other) noexcept {
        offsets_.swap(other.offsets_);
        values_.swap(other.values_);
    }
    // The bytes the table holds on the heap.
    std::size_t capacityBytes() const {
        return offsets_.capacity() * sizeof(std::uint64_t) + values_.capacity() * sizeof(T);
    }

    friend bool operator==(const CornerTable& a, const CornerTable& b) {
        if (a.size() != b.size() || a.values_ != b.values_) return false;
        for (std::size_t p = 0; p < a.size(); ++p) {
            if (a.offsets_[p + 1] != b.offsets_[p + 1]) return false;
        }
        return true;
    }
    friend bool operator==(const CornerTable& a, const std::vector<std::vector<T>>& b) {
        if (a.size() != b.size()) return false;
        for (std::size_t p = 0; p < b.size(); ++p) {
            const std::span<const T> polygon = a[p];
            if (polygon.size() != b[p].size()) return false;
            for (std::size_t k = 0; k < polygon.size(); ++k) {
                if (!(polygon[k] == b[p][k])) return false;
            }
        }
        return true;
    }
    // Back to one vector per polygon, for tests and small meshes.
    std::vector<std::vector<T>> toVectors() const {
        std::vector<std::vector<T>> out;
        out.reserve(size());
        for (std::span<const T> polygon : *this) out.emplace_back(polygon.begin(), polygon.end());
        return out;
    }

  private:
    // Empty with no polygon; else offsets_[p] is polygon p's first corner and offsets_.back()
    // the number of corners.
    std::vector<std::uint64_t> offsets_;
    std::vector<T> values_;
};

}  // namespace meshfile
