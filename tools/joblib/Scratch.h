#pragma once
// Working buffers that calls on many threads reuse instead of allocating
// them again each time: a compressor, the rows of a strip, the sums of a
// reduced row.
//
// A buffer is lent for a scope and given back at its end, to be lent again
// to the next call on any thread; there are as many as calls run at once.
// Not thread_local objects with destructors: MinGW-w64's emulated thread
// storage may free such an object before its destructor runs at the
// thread's end, which then reads freed memory (GCC bug 80816).

#include <memory>
#include <new>
#include <mutex>
#include <vector>

namespace ovra::job {

// A T for the use `Tag` (two uses of one type that may be live at once in
// one call get a tag each), made when none is free.
template <typename Tag, typename T>
class Scratch {
public:
    Scratch() : m_Item(take()) {}
    ~Scratch() { giveBack(std::move(m_Item)); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    T& operator*() const { return *m_Item; }
    T* operator->() const { return m_Item.get(); }

private:
    struct Store {
        std::mutex mutex;
        std::vector<std::unique_ptr<T>> free;
    };
    static Store& store() {
        static Store s;
        return s;
    }
    static std::unique_ptr<T> take() {
        Store& s = store();
        {
            const std::lock_guard<std::mutex> hold(s.mutex);
            if (!s.free.empty()) {
                std::unique_ptr<T> item = std::move(s.free.back());
                s.free.pop_back();
                return item;
            }
        }
        return std::make_unique<T>();
    }
    static void giveBack(std::unique_ptr<T> item) noexcept {
        Store& s = store();
        const std::lock_guard<std::mutex> hold(s.mutex);
        try {
            s.free.push_back(std::move(item));
        } catch (const std::bad_alloc&) {
            // Not kept: the next call makes another.
        }
    }
    std::unique_ptr<T> m_Item;
};

}  // namespace ovra::job
