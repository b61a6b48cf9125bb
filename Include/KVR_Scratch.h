// Lists a deletion keeps while it frees what they name (the things it took, the databases it
// holds), handed on from one deletion to the next rather than freed. Freeing a large block
// right after the many small ones of the elements it named makes the allocator merge all of
// those there and then, inside the deletion, at a cost per element that grows with their
// number once the heap is larger than the caches.
//
// Like everything of the engine, scratch lists belong to the thread that runs the engine.
#pragma once

#include <utility>
#include <vector>

template <typename T>
class KVR_ScratchList {
public:
    // Empty, with the room a finished deletion left.
    KVR_ScratchList()
    {
        std::vector<std::vector<T>>& spares = Spares();
        if (spares.empty()) return;
        m_list = std::move(spares.back());
        spares.pop_back();
    }
    ~KVR_ScratchList()
    {
        m_list.clear();
        Spares().push_back(std::move(m_list));
    }
    KVR_ScratchList(const KVR_ScratchList&) = delete;
    KVR_ScratchList& operator=(const KVR_ScratchList&) = delete;

    std::vector<T>& operator*() { return m_list; }

private:
    // One spare for each deletion that ran inside another at once; never destroyed, since
    // deletions run at exit too.
    static std::vector<std::vector<T>>& Spares()
    {
        static auto* spares = new std::vector<std::vector<T>>;
        return *spares;
    }

    std::vector<T> m_list;
};
